#include "plugins/unrar32/RarFamily.h"

#include <map>

#include "plugins/common/CommandText.h"
#include "plugins/common/ExpansionLimit.h"
#include "plugins/libarchive/Extraction.h"
#include "plugins/unrar32/RarHeaders.h"

namespace mizuru::unrar32 {

using plugin::ArchiverError;
using plugin::SwitchValue;

namespace {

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

// An archive as this library reads it: its parts, their headers, and libarchive for the data.
class RarSet {
public:
    explicit RarSet(const std::string &archive)
        : volumes_(volumeSetOf(archive)), headers_(readRarHeaders(volumes_.parts)) {
        if (headers_.headersEncrypted)
            throw ArchiverError(MZ_ERROR_PASSWORD_FILE,
                                archive + ": its headers are encrypted, and this library cannot decrypt RAR archives");
        for (std::size_t i = 0; i < headers_.members.size(); ++i) byName_.emplace(headers_.members[i].name, i);
    }

    const std::vector<std::string> &volumes() const { return volumes_.parts; }
    // What to say when the set lacks a part: its members from there on cannot be read.
    std::string missingPart() const {
        if (volumes_.missing.empty()) return "";
        return "the set continues in " + volumes_.missing +
               ", which is not there: the members in it and after it are not read";
    }
    const RarArchive &headers() const { return headers_; }

    std::vector<std::string> memberNames() const {
        std::vector<std::string> names;
        for (const RarMember &member : headers_.members) names.push_back(member.name);
        return names;
    }

    // The reason not to decode the reader's current member, from its header (found at the same
    // place in the list, else by name) and from libarchive's own encryption flag.
    libarchive::Refusal refusal() const {
        return [this](const libarchive::ArchiveReader &reader) -> std::optional<ArchiverError> {
            std::string name = reader.name();
            while (name.size() > 1 && name.back() == '/') name.pop_back();
            const RarMember *member = nullptr;
            const std::size_t index = reader.count() - 1;
            if (index < headers_.members.size() && headers_.members[index].name == name) {
                member = &headers_.members[index];
            } else if (auto found = byName_.find(name); found != byName_.end()) {
                member = &headers_.members[found->second];
            }
            Undecodable why = member ? undecodableReason(*member, headers_.version) : Undecodable{};
            if (why.code == 0 && archive_entry_is_data_encrypted(reader.entry()))
                why = {MZ_ERROR_PASSWORD_FILE, "it is encrypted, and this library cannot decrypt RAR archives"};
            if (why.code == 0) return std::nullopt;
            return ArchiverError(why.code, "not extracted: " + name + ": " + why.reason);
        };
    }

private:
    VolumeSet volumes_;
    RarArchive headers_;
    std::multimap<std::string, std::size_t> byName_;
};

plugin::MemberInfo memberInfoOf(const RarMember &member, int version) {
    plugin::MemberInfo info;
    info.name = member.directory ? member.name + "/" : member.name;
    info.originalSize = member.size;
    info.compressedSize = member.packedSize;
    info.crc = member.crc;
    info.flag = static_cast<uint32_t>(undecodableReason(member, version).code);
    if (info.flag == 0 && !member.nameConverted) info.flag = MZ_WARNING_NAME_CONVERSION;
    info.osType = member.hostOs;
    info.modified = member.modified;
    info.dosAttributes = member.dosAttributes;
    info.method = member.method;
    return info;
}

}  // namespace

int32_t UnrarFamily::runCommand(std::string_view text, const plugin::ProgressSender &progress,
                                plugin::OutputBuffer &messages) {
    const plugin::ParsedCommand command = plugin::parseCommand(text, rarSyntax());
    if (command.command != "x" && command.command != "e")
        throw ArchiverError(MZ_ERROR_COMMAND_NAME, "no command: the text must begin with -x or -e");
    const RarSet set(command.archive);
    libarchive::ArchiveReader reader(set.volumes(), libarchive::ReadFormats::Rar);
    reader.nameMembers(set.memberNames());

    const bool strict = command.has("s");
    libarchive::ExtractOptions options;
    options.destination = command.baseDirectory;
    options.patterns = plugin::WildcardSet(command.names, plugin::WildcardOptions{false, !strict});
    options.withPaths = command.command == "x";
    options.matchFileNames = !strict;
    options.replace = command.has("u")   ? libarchive::Replace::WhenNewer
                      : command.has("y") ? libarchive::Replace::Always
                                         : libarchive::Replace::Never;
    options.refuse = set.refusal();
    options.expansionLimit = plugin::expansionLimitOf(command);
    int32_t result = libarchive::extractMembers(reader, options, progress, messages);
    if (!set.missingPart().empty()) {
        messages.add(set.missingPart());
        if (result < 0x8000) result = MZ_ERROR_EOF;
    }
    return result;
}

int32_t UnrarFamily::extractToMemory(std::string_view text, const plugin::ProgressSender &progress, void *buffer,
                                     uint32_t size, uint32_t &written) {
    const plugin::ParsedCommand command = plugin::parseCommand(text, rarSyntax());
    if (!command.command.empty()) throw ArchiverError(MZ_ERROR_COMMAND_NAME, "ExtractMem takes no -x or -e");
    if (command.names.size() != 1)
        throw ArchiverError(MZ_ERROR_NOT_FILENAME, "ExtractMem needs exactly one member name");
    const RarSet set(command.archive);
    return libarchive::extractToMemory(set.volumes(), libarchive::ReadFormats::Rar, command.names.front(),
                                       set.refusal(), progress, buffer, size, written,
                                       plugin::expansionLimitOf(command));
}

plugin::MemberListing UnrarFamily::listMembers(const std::string &archive) {
    const RarSet set(archive);
    std::vector<plugin::MemberInfo> members;
    for (const RarMember &member : set.headers().members)
        members.push_back(memberInfoOf(member, set.headers().version));
    return members;
}

// Mode 0 (rapid) reads the headers; every other mode decodes every member through its checksum.
bool UnrarFamily::checkArchive(const std::string &archive, int32_t mode) {
    try {
        const RarSet set(archive);
        if (!set.missingPart().empty()) return false;
        if ((mode & 7) == MZ_CHECKARCHIVE_RAPID && !(mode & MZ_CHECKARCHIVE_ALL)) return true;
        libarchive::readEverything(set.volumes(), libarchive::ReadFormats::Rar, set.refusal());
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace mizuru::unrar32
