#include "plugins/unrar32/RarFamily.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>

#include "plugins/common/CommandText.h"
#include "plugins/common/ExpansionLimit.h"
#include "plugins/common/FileSystem.h"
#include "plugins/common/SafePath.h"
#include "plugins/libarchive/CurrentMember.h"
#include "plugins/unrar32/RarData.h"
#include "plugins/unrar32/RarHeaders.h"

namespace mizuru::unrar32 {

using plugin::ArchiverError;
using plugin::SwitchValue;

namespace {

constexpr uint64_t kProgressStep = 1 << 20;  // an INPROCESS report per MiB
constexpr uint64_t kLongestLinkTarget = 64 * 1024;

const plugin::CommandSyntax &rarSyntax() {
    static const plugin::CommandSyntax syntax{
        {},
        {
            {"x", SwitchValue::None, true},    // extract with paths
            {"e", SwitchValue::None, true},    // extract without paths
            {"u", SwitchValue::None},          // only members newer than the file, or missing
            {"y", SwitchValue::None},          // replace existing files without asking
            {"s", SwitchValue::None},          // strict names: whole paths, '*' within a component
            plugin::noExpansionLimitSwitch(),  // lift the expansion limit
        },
    };
    return syntax;
}

bool isError(int32_t code) { return code >= 0x8000; }

// The first error wins; an error replaces a warning.
void note(int32_t &result, int32_t code) {
    if (code == MZ_OK || isError(result)) return;
    if (result == MZ_OK || isError(code)) result = code;
}

std::string withoutTrailingSlash(std::string name) {
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    return name;
}

// A directory member that stands for the destination itself: "", ".", "./", "/".
bool namesTheDestination(std::string_view name) {
    while (name.starts_with("./")) name.remove_prefix(2);
    return name.find_first_not_of("/") == std::string_view::npos || name == ".";
}

// An archive as this library reads it: its parts and their headers.
class RarSet {
public:
    explicit RarSet(const std::string &archive)
        : volumes_(volumeSetOf(archive)),
          headers_(volumes_.headers ? std::move(*volumes_.headers) : readRarHeaders(volumes_.parts)) {
        if (headers_.headersEncrypted)
            throw ArchiverError(MZ_ERROR_PASSWORD_FILE,
                                archive + ": its headers are encrypted, and this library cannot decrypt RAR archives");
    }

    const std::vector<std::string> &volumes() const { return volumes_.parts; }
    const RarArchive &headers() const { return headers_; }

    // What is wrong with the archive as a whole: damaged headers and a missing part, each with
    // its code, in the order met.
    std::vector<RarDamage> problems() const {
        std::vector<RarDamage> all;
        for (const RarDamage &damage : headers_.damage) all.push_back({damage.code, "damaged: " + damage.message});
        if (!volumes_.missing.empty())
            all.push_back({MZ_ERROR_EOF, "the set continues in " + volumes_.missing +
                                             ", which is not there: the members in it and after it are not read"});
        return all;
    }

private:
    VolumeSet volumes_;
    RarArchive headers_;
};

// The listing name: directories end with '/'.
std::string shownName(const RarMember &member) { return member.directory ? member.name + "/" : member.name; }

plugin::MemberInfo memberInfoOf(const RarMember &member, int version) {
    plugin::MemberInfo info;
    info.name = shownName(member);
    info.originalSize = member.size;
    info.compressedSize = member.packedSize;
    info.crc = member.crc;
    info.flag = static_cast<uint32_t>(undecodableReason(member, version).code);
    if (info.flag == 0 && member.damage) info.flag = static_cast<uint32_t>(member.damage->code);
    if (info.flag == 0 && !member.nameConverted) info.flag = MZ_WARNING_NAME_CONVERSION;
    info.osType = member.hostOs;
    info.modified = member.modified;
    info.dosAttributes = member.dosAttributes;
    info.method = member.method;
    return info;
}

// The permission bits a member is written with: a Unix-made member's own, read-only for a
// read-only one from elsewhere, else the default.
std::optional<mode_t> modeOf(const RarMember &member) {
    if (member.unixMode) return static_cast<mode_t>(*member.unixMode & 0777);
    if (member.dosAttributes & plugin::kDosReadOnly) return member.directory ? 0555 : 0444;
    return std::nullopt;
}

enum class Replace { Always, Never, WhenNewer };

struct ExtractOptions {
    std::string destination;
    plugin::WildcardSet patterns;
    bool withPaths = true;
    bool matchFileNames = false;
    Replace replace = Replace::Always;
    plugin::ExpansionLimit expansionLimit;
};

// One extraction: every selected member in archive order, each one's failure costing only
// that member (a cancel, the expansion limit or a full disk end it all); links after the
// files, directory times last, then the archive's own damage.
class Extraction {
public:
    Extraction(const RarSet &set, const ExtractOptions &options, const plugin::ProgressSender &progress,
               plugin::OutputBuffer &messages)
        : set_(set),
          options_(options),
          progress_(progress),
          messages_(messages),
          destination_(withoutTrailingSlash(options.destination)),
          guard_(set.volumes(), options.expansionLimit),
          data_(set.volumes(), set.headers()) {}

    int32_t run() {
        progress_.reportOrStop(MZ_ARCEXTRACT_OPEN, set_.volumes().front(), destination_.path(), 0, 0);
        bool anySelected = false;
        const std::vector<RarMember> &members = set_.headers().members;
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (!libarchive::selects(options_.patterns, shownName(members[i]), options_.matchFileNames)) continue;
            anySelected = true;
            try {
                extract(i);
            } catch (const ArchiverError &error) {
                if (error.code() == MZ_ERROR_USER_CANCEL || error.code() == MZ_ERROR_EXPANSION_LIMIT ||
                    error.storageFull())
                    throw;
                messages_.add(error.what());
                note(result_, error.code());
            }
        }
        finish();
        for (const RarDamage &problem : set_.problems()) {
            messages_.add(problem.message);
            note(result_, problem.code);
        }
        progress_.reportOrStop(MZ_ARCEXTRACT_END, set_.volumes().front(), destination_.path(), 0, 0);
        if (!anySelected && !options_.patterns.empty()) {
            messages_.add("no member matches the names given: nothing extracted");
            return isError(result_) ? result_ : MZ_WARNING_NOTHING_DONE;
        }
        std::string summary = std::to_string(extracted_) + " member(s) extracted to " + destination_.path();
        if (kept_) summary += ", " + std::to_string(kept_) + " left as they were (not newer)";
        messages_.add(summary);
        return result_;
    }

private:
    void extract(std::size_t index) {
        const RarMember &member = set_.headers().members[index];
        if (member.kind == RarKind::Directory && !options_.withPaths) return;
        const std::optional<std::string> relative =
            plugin::safeRelativePath(options_.withPaths ? member.name : plugin::lastComponent(member.name));
        if (!relative) {
            if (member.kind == RarKind::Directory && namesTheDestination(member.name)) return;
            throw ArchiverError(MZ_ERROR_UNSAFE_PATH,
                                member.name.empty()
                                    ? std::string("skipped a member without a name")
                                    : "skipped, it would be written outside the destination: " + member.name);
        }
        if (!member.nameConverted) note(result_, MZ_WARNING_NAME_CONVERSION);
        if (member.kind == RarKind::Directory) {
            destination_.makeDirectory(*relative);
            directories_.push_back({*relative, modeOf(member), member.modified});
            ++extracted_;
            return;
        }
        if (const Undecodable why = undecodableReason(member, set_.headers().version); why.code != 0)
            throw ArchiverError(why.code, "not extracted: " + member.name + ": " + why.reason);
        if (!mayReplace(*relative, member)) return;

        if (member.kind == RarKind::Symlink) {
            destination_.addSymlink(*relative, linkTargetOf(index));
        } else if (member.kind != RarKind::HardLink || !linkToWritten(index, *relative)) {
            writeFile(index, *relative);
        }
        ++extracted_;
    }

    // Whether the member may take `relative`. An existing file is replaced with -y, by a newer
    // member with -u, never without either; a file this extraction wrote for an earlier member
    // of the same name follows the same rule, and a replacement is reported.
    bool mayReplace(const std::string &relative, const RarMember &member) {
        const std::string shown = destination_.path() + "/" + relative;
        const std::optional<struct stat> existing = destination_.statEntry(relative);
        if (existing && !S_ISDIR(existing->st_mode)) {
            if (options_.replace == Replace::Never)
                throw ArchiverError(MZ_ERROR_ALREADY_EXIST, "exists, not replaced: " + shown);
            if (options_.replace == Replace::WhenNewer && member.modified <= existing->st_mtime) {
                ++kept_;
                return false;
            }
        }
        if (const auto earlier = claimed_.find(relative); earlier != claimed_.end()) {
            messages_.add("replaced: " + shown + ", written before from " + earlier->second + ", by " + member.name);
            earlier->second = member.name;
            return true;
        }
        if (std::optional<ArchiverError> problem =
                destination_.claimFile(relative, member.name, plugin::Overwrite::Always, member.modified))
            throw *problem;
        claimed_.emplace(relative, member.name);
        return true;
    }

    // A RAR 5 link names its target in its header; a RAR 4 one keeps it as its data.
    std::string linkTargetOf(std::size_t index) {
        const RarMember &member = set_.headers().members[index];
        if (set_.headers().version == 5) return member.linkTarget;
        if (member.size > kLongestLinkTarget)
            throw ArchiverError(MZ_ERROR_HEADER_BROKEN,
                                "not extracted: " + member.name + ": its link target is too long");
        std::string target;
        data_.read(index, [&target](const void *data, std::size_t size) {
            target.append(static_cast<const char *>(data), size);
        });
        return target;
    }

    // A hard link to the file this extraction wrote for its target; false when there is none
    // or the file system has no hard links (the data is then written again).
    bool linkToWritten(std::size_t index, const std::string &relative) {
        const int source = data_.sourceOf(index);
        const auto written = source < 0 ? written_.end() : written_.find(static_cast<std::size_t>(source));
        if (written == written_.end()) return false;
        const std::string from = destination_.path() + "/" + written->second;
        const std::string to = destination_.path() + "/" + relative;
        if (const std::optional<struct stat> existing = destination_.statEntry(relative))
            if (!S_ISDIR(existing->st_mode)) ::unlink(to.c_str());
        if (plugin::directoryOf(relative) != ".") destination_.makeDirectory(plugin::directoryOf(relative));
        return ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0;
    }

    void writeFile(std::size_t index, const std::string &relative) {
        const RarMember &member = set_.headers().members[index];
        const plugin::MemberInfo info = memberInfoOf(member, set_.headers().version);
        const std::string shown = destination_.path() + "/" + relative;
        guard_.admit(member.name, member.size);
        progress_.reportOrStop(MZ_ARCEXTRACT_BEGIN, member.name, shown, member.size, 0, &info);
        plugin::ExtractedFile file = destination_.createFile(relative);
        uint64_t position = 0, reported = 0;
        data_.read(index, [&](const void *data, std::size_t size) {
            guard_.count(member.name, size);
            file.write(data, size);
            position += size;
            if (progress_.hasOwner() && position - reported >= kProgressStep) {
                reported = position;
                progress_.reportOrStop(MZ_ARCEXTRACT_INPROCESS, member.name, shown, member.size, position, &info);
            }
        });
        file.commit(modeOf(member), member.modified);
        written_.emplace(index, relative);
    }

    void finish() {
        // Directory times last, in reverse archive order, so that writing their contents does
        // not change them.
        for (auto it = directories_.rbegin(); it != directories_.rend(); ++it) {
            try {
                destination_.setDirectoryAttributes(it->relative, it->mode, it->modified);
            } catch (const ArchiverError &error) {
                messages_.add(error.what());
                note(result_, error.code());
            }
        }
        for (const std::string &problem : destination_.createSymlinks()) {
            messages_.add(problem);
            note(result_, MZ_ERROR_UNSAFE_PATH);
            if (extracted_ > 0) --extracted_;  // counted when it was remembered
        }
    }

    const RarSet &set_;
    const ExtractOptions &options_;
    const plugin::ProgressSender &progress_;
    plugin::OutputBuffer &messages_;
    plugin::Destination destination_;
    plugin::ExpansionGuard guard_;
    RarDataReader data_;
    int32_t result_ = MZ_OK;
    std::size_t extracted_ = 0;
    std::size_t kept_ = 0;
    std::map<std::size_t, std::string> written_;  // member index -> where its file went
    std::map<std::string, std::string> claimed_;  // where this extraction wrote -> the member
    struct DirectoryTimes {
        std::string relative;
        std::optional<mode_t> mode;
        std::time_t modified;
    };
    std::vector<DirectoryTimes> directories_;
};

// The members that have data of their own to verify (a file, a file copy, a RAR 4 link).
bool carriesData(const RarMember &member, int version) {
    return member.kind == RarKind::File || member.kind == RarKind::FileCopy ||
           (member.kind == RarKind::Symlink && version == 4);
}

}  // namespace

int32_t UnrarFamily::runCommand(std::string_view text, const plugin::ProgressSender &progress,
                                plugin::OutputBuffer &messages) {
    const plugin::ParsedCommand command = plugin::parseCommand(text, rarSyntax());
    if (command.command != "x" && command.command != "e")
        throw ArchiverError(MZ_ERROR_COMMAND_NAME, "no command: the text must begin with -x or -e");
    const RarSet set(command.archive);
    const bool strict = command.has("s");
    ExtractOptions options;
    options.destination = command.baseDirectory;
    options.patterns = plugin::WildcardSet(command.names, plugin::WildcardOptions{false, !strict});
    options.withPaths = command.command == "x";
    options.matchFileNames = !strict;
    options.replace = command.has("u") ? Replace::WhenNewer : command.has("y") ? Replace::Always : Replace::Never;
    options.expansionLimit = plugin::expansionLimitOf(command);
    Extraction extraction(set, options, progress, messages);
    return extraction.run();
}

int32_t UnrarFamily::extractToMemory(std::string_view text, const plugin::ProgressSender &progress, void *buffer,
                                     uint32_t size, uint32_t &written) {
    written = 0;
    const plugin::ParsedCommand command = plugin::parseCommand(text, rarSyntax());
    if (!command.command.empty()) throw ArchiverError(MZ_ERROR_COMMAND_NAME, "ExtractMem takes no -x or -e");
    if (command.names.size() != 1)
        throw ArchiverError(MZ_ERROR_NOT_FILENAME, "ExtractMem needs exactly one member name");
    const RarSet set(command.archive);
    const RarArchive &headers = set.headers();
    const std::string &wanted = command.names.front();

    // The file member named exactly, else the first the name matches as a pattern.
    std::optional<std::size_t> found;
    const plugin::WildcardSet pattern({wanted});
    for (int pass = 0; pass < 2 && !found; ++pass)
        for (std::size_t i = 0; i < headers.members.size() && !found; ++i) {
            const RarMember &member = headers.members[i];
            if (member.kind != RarKind::File && member.kind != RarKind::FileCopy && member.kind != RarKind::HardLink)
                continue;
            if (pass == 0 ? member.name == wanted : pattern.matches(member.name)) found = i;
        }
    if (!found) throw ArchiverError(MZ_ERROR_NOT_FIND_FILE, "no file member " + wanted + " in " + command.archive);
    const RarMember &member = headers.members[*found];
    const plugin::MemberInfo info = memberInfoOf(member, headers.version);
    plugin::ExpansionGuard guard(set.volumes(), plugin::expansionLimitOf(command));
    guard.admit(member.name, std::min<uint64_t>(member.size, size));
    progress.reportOrStop(MZ_ARCEXTRACT_BEGIN, member.name, "", member.size, 0, &info);

    // The buffer is filled in order, never beyond its size; a member that does not fit stops
    // there, its checksum unchecked.
    struct Full {};
    auto *out = static_cast<uint8_t *>(buffer);
    RarDataReader data(set.volumes(), headers);
    bool tooSmall = false;
    try {
        data.read(*found, [&](const void *bytes, std::size_t length) {
            guard.count(member.name, length);
            const std::size_t room = size - written;
            const std::size_t copy = std::min(room, length);
            if (copy) std::memcpy(out + written, bytes, copy);
            written += static_cast<uint32_t>(copy);
            if (copy < length) throw Full{};
        });
    } catch (const Full &) {
        tooSmall = true;
    }
    progress.report(MZ_ARCEXTRACT_END, member.name, "", member.size, written, &info);
    return tooSmall ? MZ_ERROR_BUFFER_TOO_SMALL : MZ_OK;
}

plugin::MemberListing UnrarFamily::listMembers(const std::string &archive) {
    const RarSet set(archive);
    std::vector<plugin::MemberInfo> members;
    for (const RarMember &member : set.headers().members)
        members.push_back(memberInfoOf(member, set.headers().version));
    const std::vector<RarDamage> problems = set.problems();
    return plugin::MemberListing(std::move(members), problems.empty() ? -1 : problems.front().code);
}

// Mode 0 (rapid) reads the headers; every other mode decodes every member through its checksum.
bool UnrarFamily::checkArchive(const std::string &archive, int32_t mode) {
    try {
        const RarSet set(archive);
        const std::vector<RarMember> &members = set.headers().members;
        if (!set.problems().empty() ||
            std::any_of(members.begin(), members.end(), [](const RarMember &member) { return member.damage; }))
            return false;
        if ((mode & 7) == MZ_CHECKARCHIVE_RAPID && !(mode & MZ_CHECKARCHIVE_ALL)) return true;
        RarDataReader data(set.volumes(), set.headers());
        for (std::size_t i = 0; i < members.size(); ++i)
            if (carriesData(members[i], set.headers().version)) data.read(i, [](const void *, std::size_t) {});
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace mizuru::unrar32
