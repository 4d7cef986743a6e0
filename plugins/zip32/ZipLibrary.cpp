/*
 * Turns the command texts of the Zip and UnZip entries into calls of the engine in mizuru::zip,
 * and the engine's results into message lines and return codes. A Zip command is tried as -A
 * first, then parsed, has a stub removed if -J asks for it, and is handed to deletion, freshening
 * or packing; the last two build a list of entries and share packEntries. The extracting side
 * parses its own syntax and chooses members by name patterns, and its listing converts engine
 * records to those of the plugin layer. Unusable commands raise ArchiverError.
 */
#include "plugins/zip32/ZipLibrary.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "plugins/common/ArchiverError.h"
#include "plugins/common/CommandText.h"
#include "plugins/common/ExpansionLimit.h"
#include "plugins/common/FileCollector.h"
#include "plugins/common/FileSystem.h"
#include "plugins/common/MemberRecord.h"
#include "plugins/common/PackingRules.h"
#include "plugins/common/TemporaryFile.h"
#include "plugins/zip/ZipEngine.h"

namespace mizuru::zip32 {

namespace z = mizuru::zip;
using plugin::ArchiverError;
using plugin::OutputBuffer;
using plugin::ParsedCommand;

namespace {

// Different hosts can share a type, so the number can't be recovered from the result; a host not
// listed gives MZ_OSTYPE_OTHER and no error.
uint32_t osTypeOf(uint8_t host) {
    switch (host) {
        case 0: return MZ_OSTYPE_MSDOS;
        case 1: return MZ_OSTYPE_AMIGA;
        case 2: return MZ_OSTYPE_VAX;
        case 3: return MZ_OSTYPE_UNIX;
        case 5: return MZ_OSTYPE_ATARI;
        case 6: return MZ_OSTYPE_OS2;
        case 7:
        case 19: return MZ_OSTYPE_MACOS;
        case 10:
        case 11:
        case 14: return MZ_OSTYPE_WINDOWS;
        default: return MZ_OSTYPE_OTHER;
    }
}

std::string methodName(uint16_t method) {
    switch (method) {
        case 0: return "stored";
        case 8: return "deflate";
        case 9: return "defl64";
        case 12: return "bzip2";
        case 14: return "lzma";
        case 93: return "zstd";
        case 95: return "xz";
        // An unlisted method stays identifiable by its number: 99 gives m99.
        default: return "m" + std::to_string(method);
    }
}

uint32_t dosAttributesOf(uint8_t host, uint32_t external, bool directory) {
    uint32_t dos = external & 0xFF;
    // For host 3 the owner's write bit in the upper half decides read-only, whatever the DOS byte
    // says; a mode of 0 counts as none stored and gives writable. External 0x81240000 has mode
    // 0100444, so a file gets read-only and, below, the archive bit.
    if (host == 3) {
        uint32_t mode = external >> 16;
        dos = (dos & ~plugin::kDosReadOnly) |
              ((mode != 0 && (mode & 0200) == 0) ? static_cast<uint32_t>(plugin::kDosReadOnly) : 0u);
    }
    // An entry whose own DOS byte says directory keeps that bit and gets no archive bit, even if
    // `directory` is false.
    if (directory)
        dos |= plugin::kDosDirectory;
    else if ((dos & plugin::kDosDirectory) == 0)
        dos |= plugin::kDosArchive;
    return dos;
}

plugin::MemberInfo recordOf(const z::MemberInfo &m) {
    plugin::MemberInfo r;
    r.name = m.name;
    r.originalSize = m.size;
    r.compressedSize = m.compressedSize;
    r.crc = m.crc;
    // A member whose name was not converted is still listed, with the warning in its flag.
    r.flag = m.nameConverted ? 0 : MZ_WARNING_NAME_CONVERSION;
    r.osType = osTypeOf(m.hostSystem);
    r.modified = m.mtime;
    r.dosAttributes = dosAttributesOf(m.hostSystem, m.externalAttributes, m.isDirectory);
    r.method = methodName(m.method);
    // The target of a link is its data, which the listing does not read.
    if (m.isSymlink) r.kind = MZ_MEMBERKIND_SYMLINK;
    return r;
}

// The engine's progress, relayed to the owner window; false (stop) when the owner answers non-zero.
z::ProgressFn relay(const plugin::ProgressSender &sender) {
    // Without an owner window the engine gets an empty function. Otherwise the lambda refers to
    // `sender`, which must outlive it, so the result may not be kept past the command.
    if (!sender.hasOwner()) return {};
    return [&sender](const z::ProgressEvent &e) {
        plugin::MemberInfo member;
        member.name = e.source;
        member.originalSize = e.size;
        member.compressedSize = e.compressedSize;
        member.crc = e.crc;
        member.osType = osTypeOf(e.hostSystem);
        member.modified = e.mtime;
        member.dosAttributes = dosAttributesOf(e.hostSystem, e.externalAttributes, false);
        member.method = e.method;
        return !sender.report(plugin::arcExtractState(e.stage), e.source, e.destination, e.size, e.done, &member);
    };
}

enum class Verbosity { Quiet, Normal, Verbose };

// Problems always; every file's line only when verbose.
void reportResult(const z::OperationResult &result, Verbosity verbosity, OutputBuffer &out,
                  const std::string &summary) {
    for (const auto &line : result.problems) out.add(line);
    if (verbosity == Verbosity::Verbose) {
        for (const auto &line : result.done) out.add(line);
    }
    if (verbosity != Verbosity::Quiet) out.add(summary);
}

// The files a pack or freshen command names, as engine entries. A file named outright (no
// wildcard) must exist and is taken even when hidden, unless it is one of our temporary files;
// patterns and recursion go through the shared file collector.
std::vector<z::PackEntry> collectEntries(const ParsedCommand &cmd, bool literalNames, bool recurse, bool junk) {
    plugin::CollectOptions options;
    options.baseDirectory = cmd.baseDirectory;
    options.recursion = recurse ? 1 : -1;
    options.includeHidden = cmd.has("S") || literalNames;
    // Keeps a pattern or a recursion from packing the archive into itself when it lies in the tree
    // being read.
    options.skipFiles = {cmd.archive};

    std::vector<std::string> found;  // in the order named, each once
    std::set<std::string> seen;
    // Overlapping names such as `*.txt a.txt` yield a.txt once, at its first place.
    auto take = [&](const std::string &relative) {
        if (seen.insert(relative).second) found.push_back(relative);
    };
    for (const auto &name : cmd.names) {
        if (name.empty()) continue;
        bool literal = literalNames || isLiteralPattern(name);
        std::string file = literalNames ? name : literalName(name);
        if (literal && plugin::isTemporaryName(plugin::lastComponent(file))) continue;  // as collectFiles does
        struct stat st {};
        bool exists = literal && stat(plugin::joinPath(cmd.baseDirectory, file).c_str(), &st) == 0;
        if (literal && !exists) {
            // Better an error than an archive that silently lacks the file.
            throw ArchiverError(MZ_ERROR_NOT_EXIST, "file not found: " + plugin::joinPath(cmd.baseDirectory, file));
        }
        // With recursion even a plain file name goes on to the collector, which looks for it in
        // the subdirectories too.
        if (literal && !S_ISDIR(st.st_mode) && !recurse) {
            take(file);
            continue;
        }
        // A copy for each name, so that the deeper recursion set for a directory doesn't carry
        // over to the next name.
        plugin::CollectOptions these = options;
        // A directory named outright is packed with everything in it.
        if (literal && S_ISDIR(st.st_mode)) these.recursion = 2;
        // The mask may match too much: `[ab]*.c` becomes `?*.c`, which also finds x1.c, and the
        // check against the original pattern drops it. Literal names skip that check, since what
        // is found inside a directory docs, such as docs/a.txt, does not match the pattern docs.
        std::string mask = literalNames ? name : collectorMask(name);
        for (const auto &relative : plugin::collectFiles({mask}, these)) {
            if (literal || zipPatternMatches(name, relative)) take(relative);
        }
    }

    std::vector<z::PackEntry> entries;
    std::vector<plugin::FileAndMember> named;
    for (const auto &relative : found) {
        // The member name can differ from the disk path: `./src/a.c` is stored as src/a.c, or as
        // a.c with junk. Distinct files may so end up with one name, which is why the check comes
        // after this loop.
        std::string member = junk ? plugin::lastComponent(relative) : relative;
        while (member.rfind("./", 0) == 0) member.erase(0, 2);
        entries.push_back({plugin::joinPath(cmd.baseDirectory, relative), member});
        named.push_back({relative, member});
    }
    plugin::requireDistinctMemberNames(named);
    return entries;
}

int levelOf(const ParsedCommand &cmd) {
    // The empty switch name is the digit switch of the syntax table, so -9 arrives here with the
    // value 9. Without one the level is 6.
    const plugin::Switch *level = cmd.find("");
    if (level == nullptr) return 6;
    auto n = level->number();
    if (!n || *n < 0 || *n > 9) {
        throw ArchiverError(MZ_ERROR_COMMAND_NAME, "compression level -" + level->value + " is not one of -0 to -9");
    }
    return static_cast<int>(*n);
}

Verbosity verbosityOf(const ParsedCommand &cmd) {
    // -q wins when both are given.
    if (cmd.has("q")) return Verbosity::Quiet;
    return cmd.has("v") ? Verbosity::Verbose : Verbosity::Normal;
}

// "-A <exe>": the name follows unquoted and may hold blanks; a quoted name is accepted too.
bool tryAdjustCommand(std::string_view text, OutputBuffer &out, int32_t &result) {
    // Works on the raw text and not on parsed words, so blanks in the name survive: `-A my
    // file.exe` gives the path `my file.exe`. Only -A at the start of the text and followed by a
    // space is taken; other texts return false with `out` and `result` untouched.
    auto start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos || text.compare(start, 3, "-A ") != 0) return false;
    std::string_view rest = text.substr(start + 3);
    auto first = rest.find_first_not_of(" \t");
    auto last = rest.find_last_not_of(" \t\r\n");
    if (first == std::string_view::npos) throw ArchiverError(MZ_ERROR_COMMAND_NAME, "-A needs the name of the archive");
    std::string path(rest.substr(first, last - first + 1));
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
    int64_t shift = z::adjustOffsets(path);
    out.add(shift == 0 ? "offsets of " + path + " are already right"
                       : "offsets of " + path + " corrected by " + std::to_string(shift) + " bytes");
    result = MZ_OK;
    return true;
}

// What a packing command says when it has nothing to do, and after the count of members done;
// both are followed by the archive's name.
struct PackWording {
    const char *nothing;
    const char *done;
};

// Whether the archive exists and holds a member of one of the entries' names.
bool anyIsMember(const std::string &archive, const std::vector<z::PackEntry> &entries) {
    struct stat st {};
    if (stat(archive.c_str(), &st) != 0) return false;
    std::set<std::string> members;
    for (const auto &m : z::list(archive)) members.insert(m.name);
    return std::any_of(entries.begin(), entries.end(),
                       [&](const z::PackEntry &e) { return members.count(e.memberName) > 0; });
}

// Packs `entries` into the command's archive and reports; without entries, only says so.
int32_t packEntries(const ParsedCommand &cmd, const std::vector<z::PackEntry> &entries, const z::PackOptions &options,
                    const z::ProgressFn &progress, OutputBuffer &out, PackWording wording) {
    if (entries.empty()) {
        out.add(wording.nothing + cmd.archive);
        return MZ_WARNING_NOTHING_DONE;
    }
    auto result = z::pack(cmd.archive, entries, options, progress);
    // The archive is listed only after the two cheap tests pass. When none of the names is a
    // member, as in freshening files the archive doesn't hold, the usual summary with a count of 0
    // is given instead.
    if (result.processed == 0 && result.code == MZ_WARNING_NOTHING_DONE && anyIsMember(cmd.archive, entries)) {
        // Every file named is in the archive and not newer (update, freshen).
        return plugin::archiveUpToDate(out, cmd.archive);
    }
    reportResult(result, verbosityOf(cmd), out, std::to_string(result.processed) + wording.done + cmd.archive);
    return result.code;
}

int32_t pack(const ParsedCommand &cmd, bool lmzipDialect, const z::ProgressFn &progress, OutputBuffer &out) {
    bool junk = cmd.has("j");
    z::PackOptions options;
    options.level = levelOf(cmd);
    // -o has two meanings: with ZIP32J it stamps the archive, with -ru it picks the mode below.
    // There the mode taken from -u is replaced, so -u changes nothing.
    options.stampArchiveWithNewest = cmd.has("o") && !lmzipDialect;
    options.mode = cmd.has("u") ? z::AddMode::Update : z::AddMode::AddOrReplace;
    // -ru packs what was named and nothing else: the caller has listed the files already, so
    // nothing below the current directory and no directory entry is added on its own.
    options.directoryEntries = !cmd.has("D") && !junk && !lmzipDialect;
    if (lmzipDialect) {
        // -ru: update, unless -o says to replace members whatever their dates.
        options.mode = cmd.has("o") ? z::AddMode::AddOrReplace : z::AddMode::Update;
    }
    bool recurse = cmd.has("r");
    // The dialect flag is passed as literalNames, so under -ru a name like `a[1].txt` is a file
    // and not a pattern.
    return packEntries(cmd, collectEntries(cmd, lmzipDialect, recurse, junk), options, progress, out,
                       {"nothing to pack into ", " member(s) written to "});
}

int32_t freshen(const ParsedCommand &cmd, const z::ProgressFn &progress, OutputBuffer &out) {
    z::PackOptions options;
    options.level = levelOf(cmd);
    options.mode = z::AddMode::Freshen;
    options.stampArchiveWithNewest = cmd.has("o");
    std::vector<z::PackEntry> entries;
    if (cmd.names.empty()) {
        // Every member, from the file of the same name below the base directory.
        for (const auto &m : z::list(cmd.archive)) {
            if (m.isDirectory) continue;
            std::string disk = plugin::joinPath(cmd.baseDirectory, m.name);
            struct stat st {};
            // A member without a file on disk is passed over, whereas a file named outright in the
            // command must exist or collectEntries throws.
            if (stat(disk.c_str(), &st) == 0) entries.push_back({disk, m.name});
        }
    } else {
        entries = collectEntries(cmd, false, cmd.has("r"), cmd.has("j"));
    }
    return packEntries(cmd, entries, options, progress, out, {"nothing to freshen in ", " member(s) freshened in "});
}

int32_t deleteMembers(const ParsedCommand &cmd, const z::ProgressFn &progress, OutputBuffer &out) {
    // An empty list makes freshen go through the archive's members and extraction run without a
    // filter; deletion insists on names.
    if (cmd.names.empty()) throw ArchiverError(MZ_ERROR_NOT_FILENAME, "-d needs the names of the members to delete");
    // Matched against the names in the archive, not files on disk; a literal '[' must be written
    // as "[[]".
    plugin::WildcardSet patterns(cmd.names, kZipPatterns);
    auto result = z::deleteMembers(
        cmd.archive, [&](const z::MemberInfo &m) { return patterns.matches(m.name); }, progress);
    reportResult(result, verbosityOf(cmd), out,
                 std::to_string(result.processed) + " member(s) deleted from " + cmd.archive);
    return result.code;
}

// The Zip entry of either library; `lmzip` reads the LMZIP dialect (-ru).
int32_t runZipCommand(std::string_view text, bool lmzip, const plugin::ProgressSender &progress, OutputBuffer &out) {
    int32_t adjusted = 0;
    if (tryAdjustCommand(text, out, adjusted)) return adjusted;
    ParsedCommand cmd = plugin::parseCommand(text, lmzip ? lmzipSyntax() : zip32jSyntax());
    auto engineProgress = relay(progress);

    // -J comes before the command proper and doesn't replace it: the stub is removed, then the
    // rest is carried out unless nothing else was asked. A missing archive is passed over, as the
    // packing below may be about to create it.
    if (cmd.has("J")) {
        struct stat st {};
        if (stat(cmd.archive.c_str(), &st) == 0) {
            int64_t removed = z::removeStub(cmd.archive);
            out.add(removed == 0 ? "no stub in " + cmd.archive
                                 : "removed a stub of " + std::to_string(removed) + " bytes from " + cmd.archive);
        }
        if (cmd.command.empty() && cmd.names.empty()) return MZ_OK;
    }
    if (cmd.command == "d") return deleteMembers(cmd, engineProgress, out);
    if (cmd.command == "f") return freshen(cmd, engineProgress, out);
    // Reached when tryAdjustCommand declined, for example because another switch comes before -A.
    if (cmd.command == "A") {
        int64_t shift = z::adjustOffsets(cmd.archive);
        out.add("offsets of " + cmd.archive + " corrected by " + std::to_string(shift) + " bytes");
        return MZ_OK;
    }
    // The command decides the dialect, not `lmzip`: without -ru a command to liblmzip32 is packed
    // by ZIP32J rules.
    return pack(cmd, cmd.command == "ru", engineProgress, out);
}

}  // namespace

int32_t runZip32jCommand(std::string_view text, const plugin::ProgressSender &progress, OutputBuffer &messages) {
    return runZipCommand(text, false, progress, messages);
}

int32_t runLmzipCommand(std::string_view text, const plugin::ProgressSender &progress, OutputBuffer &messages) {
    return runZipCommand(text, true, progress, messages);
}

int32_t UnzipFamily::runCommand(std::string_view text, const plugin::ProgressSender &progress, OutputBuffer &out) {
    ParsedCommand cmd = plugin::parseCommand(text, unzip32Syntax());
    auto engineProgress = relay(progress);
    z::ExtractOptions options;
    options.junkPaths = cmd.has("j");
    // No dialog can ask, so existing files are kept unless -o is given.
    options.overwrite = cmd.has("o") ? z::Overwrite::Always : z::Overwrite::Never;
    options.expansionLimit = plugin::expansionLimitOf(cmd);
    plugin::WildcardSet patterns(cmd.names, kZipPatterns);
    z::MemberFilter filter;
    // The filter stays empty when no names are given. The lambda refers to `patterns`, which must
    // live until the extraction returns.
    if (!patterns.empty()) filter = [&](const z::MemberInfo &m) { return patterns.matches(m.name); };
    std::string destination = cmd.baseDirectory.empty() ? "." : cmd.baseDirectory;
    auto result = z::extract(cmd.archive, destination, options, filter, engineProgress);
    reportResult(result, Verbosity::Normal, out,
                 std::to_string(result.processed) + " member(s) extracted from " + cmd.archive);
    return result.code;
}

int32_t UnzipFamily::extractToMemory(std::string_view text, const plugin::ProgressSender &progress, void *buffer,
                                     uint32_t size, uint32_t &written) {
    // No word is taken as a base directory, so what follows the archive is read as member names;
    // only the first of them is used.
    ParsedCommand cmd = plugin::parseCommand(text, unzip32Syntax(), plugin::BaseDirectory::Never);
    if (cmd.names.empty()) throw ArchiverError(MZ_ERROR_NOT_FILENAME, "no member named");
    plugin::WildcardSet patterns({cmd.names.front()}, kZipPatterns);
    try {
        uint64_t n = z::extractToMemory(
            cmd.archive, [&](const z::MemberInfo &m) { return patterns.matches(m.name); }, buffer, size,
            relay(progress), plugin::expansionLimitOf(cmd));
        written = static_cast<uint32_t>(n);
        return MZ_OK;
    } catch (const ArchiverError &e) {
        // The first `size` bytes were written before the member turned out larger.
        if (e.code() == MZ_ERROR_BUFFER_TOO_SMALL) written = size;
        // Rethrown so the caller gets the code as well as `written`; for other errors `written`
        // isn't touched here.
        throw;
    }
}

plugin::MemberListing UnzipFamily::listMembers(const std::string &path) {
    z::ArchiveDamage damage;
    auto members = z::list(path, &damage);
    std::vector<plugin::MemberInfo> records;
    records.reserve(members.size());
    for (const auto &m : members) records.push_back(recordOf(m));
    // A salvaged archive: FindNext ends with the damage's code, not -1.
    return {std::move(records), damage.code != 0 ? damage.code : -1};
}

bool UnzipFamily::checkArchive(const std::string &path, int32_t mode) {
    // The two low bits choose the depth and the other bits are ignored; a value not named here
    // gets the full check. The result is true whenever z::check returns, so a failure can only
    // show as an exception.
    switch (mode & 3) {
        case MZ_CHECKARCHIVE_RAPID: z::check(path, z::CheckDepth::Directory); break;
        case MZ_CHECKARCHIVE_BASIC: z::check(path, z::CheckDepth::Headers); break;
        default: z::check(path, z::CheckDepth::FullCrc); break;
    }
    return true;
}

}  // namespace mizuru::zip32
