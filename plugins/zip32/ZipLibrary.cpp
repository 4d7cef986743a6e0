#include "plugins/zip32/ZipLibrary.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "plugins/common/ArchiverError.h"
#include "plugins/common/CommandLine.h"
#include "plugins/common/FileCollector.h"
#include "plugins/common/MemberRecord.h"
#include "plugins/zip/ZipEngine.h"
#include "plugins/zip32/ZipDialects.h"

namespace mizuru::zip32 {

namespace z = mizuru::zip;
using plugin::ArchiverError;
using plugin::OutputBuffer;
using plugin::ParsedCommand;

LibraryState::LibraryState(Flavour f) : flavour(f), archives(kZipPatterns) {}

namespace {

uint32_t OsTypeOf(uint8_t host) {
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

std::string MethodName(uint16_t method) {
    switch (method) {
    case 0: return "stored";
    case 8: return "deflate";
    case 9: return "defl64";
    case 12: return "bzip2";
    case 14: return "lzma";
    case 93: return "zstd";
    case 95: return "xz";
    default: return "m" + std::to_string(method);
    }
}

uint32_t DosAttributesOf(uint8_t host, uint32_t external, bool directory) {
    uint32_t dos = external & 0xFF;
    if (host == 3) {
        uint32_t mode = external >> 16;
        dos = (dos & ~plugin::kDosReadOnly) | ((mode != 0 && (mode & 0200) == 0) ? static_cast<uint32_t>(plugin::kDosReadOnly) : 0u);
    }
    if (directory) dos |= plugin::kDosDirectory;
    else if ((dos & plugin::kDosDirectory) == 0) dos |= plugin::kDosArchive;
    return dos;
}

plugin::MemberInfo ToRecord(const z::MemberInfo &m) {
    plugin::MemberInfo r;
    r.name = m.name;
    r.originalSize = m.size;
    r.compressedSize = m.compressedSize;
    r.crc = m.crc;
    r.flag = m.nameConverted ? 0 : MZ_WARNING_NAME_CONVERSION;
    r.osType = OsTypeOf(m.hostSystem);
    r.modified = m.mtime;
    r.dosAttributes = DosAttributesOf(m.hostSystem, m.externalAttributes, m.isDirectory);
    r.method = MethodName(m.method);
    return r;
}

uint32_t StateOf(z::ProgressStage stage) {
    switch (stage) {
    case z::ProgressStage::Open: return MZ_ARCEXTRACT_OPEN;
    case z::ProgressStage::Begin: return MZ_ARCEXTRACT_BEGIN;
    case z::ProgressStage::InProcess: return MZ_ARCEXTRACT_INPROCESS;
    case z::ProgressStage::Copy: return MZ_ARCEXTRACT_COPY;
    case z::ProgressStage::End: return MZ_ARCEXTRACT_END;
    }
    return MZ_ARCEXTRACT_INPROCESS;
}

// The engine's progress, relayed to the owner window; false (stop) when the owner answers non-zero.
z::ProgressFn Relay(const plugin::ProgressSender &sender) {
    if (!sender.hasOwner()) return {};
    return [&sender](const z::ProgressEvent &e) {
        plugin::MemberInfo member;
        member.name = e.source;
        member.originalSize = e.size;
        member.compressedSize = e.compressedSize;
        member.crc = e.crc;
        member.osType = OsTypeOf(e.hostSystem);
        member.modified = e.mtime;
        member.dosAttributes = DosAttributesOf(e.hostSystem, e.externalAttributes, false);
        member.method = e.method;
        return !sender.report(StateOf(e.stage), e.source, e.destination, e.size, e.done, &member);
    };
}

enum class Verbosity { Quiet, Normal, Verbose };

// Problems always; every file's line only when verbose.
void Report(const z::OperationResult &result, Verbosity verbosity, OutputBuffer &out, const std::string &summary) {
    for (const auto &line : result.problems) out.add(line);
    if (verbosity == Verbosity::Verbose) {
        for (const auto &line : result.done) out.add(line);
    }
    if (verbosity != Verbosity::Quiet) out.add(summary);
}

std::string JoinPath(const std::string &directory, const std::string &name) {
    if (directory.empty() || (!name.empty() && name[0] == '/')) return name;
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

std::string BaseName(const std::string &path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The files a pack or freshen command names, as engine entries. A file named outright (no
// wildcard) must exist and is taken even when hidden; patterns and recursion go through the
// shared file collector.
std::vector<z::PackEntry> CollectEntries(const ParsedCommand &cmd, bool literalNames, bool recurse, bool junk) {
    plugin::CollectOptions options;
    options.baseDirectory = cmd.baseDirectory;
    options.recursion = recurse ? 1 : -1;
    options.includeHidden = cmd.has("S") || literalNames;
    options.skipFiles = {cmd.archive};

    std::vector<std::string> found;  // in the order named, each once
    std::set<std::string> seen;
    auto take = [&](const std::string &relative) {
        if (seen.insert(relative).second) found.push_back(relative);
    };
    for (const auto &name : cmd.names) {
        if (name.empty()) continue;
        bool literal = literalNames || IsLiteralPattern(name);
        std::string file = literalNames ? name : LiteralName(name);
        struct stat st {};
        bool exists = literal && stat(JoinPath(cmd.baseDirectory, file).c_str(), &st) == 0;
        if (literal && !exists) {
            // Better an error than an archive that silently lacks the file.
            throw ArchiverError(MZ_ERROR_NOT_EXIST, "file not found: " + JoinPath(cmd.baseDirectory, file));
        }
        if (literal && !S_ISDIR(st.st_mode) && !recurse) {
            take(file);
            continue;
        }
        plugin::CollectOptions these = options;
        // A directory named outright is packed with everything in it.
        if (literal && S_ISDIR(st.st_mode)) these.recursion = 2;
        std::string mask = literalNames ? name : CollectorMask(name);
        for (const auto &relative : plugin::collectFiles({mask}, these)) {
            if (literal || ZipPatternMatches(name, relative)) take(relative);
        }
    }

    std::vector<z::PackEntry> entries;
    for (const auto &relative : found) {
        std::string member = junk ? BaseName(relative) : relative;
        while (member.rfind("./", 0) == 0) member.erase(0, 2);
        entries.push_back({JoinPath(cmd.baseDirectory, relative), member});
    }
    return entries;
}

int LevelOf(const ParsedCommand &cmd) {
    const plugin::Switch *level = cmd.find("");
    if (level == nullptr) return 6;
    auto n = level->number();
    if (!n || *n < 0 || *n > 9) {
        throw ArchiverError(MZ_ERROR_COMMAND_NAME, "compression level -" + level->value + " is not one of -0 to -9");
    }
    return static_cast<int>(*n);
}

Verbosity VerbosityOf(const ParsedCommand &cmd) {
    if (cmd.has("q")) return Verbosity::Quiet;
    return cmd.has("v") ? Verbosity::Verbose : Verbosity::Normal;
}

// "-A <exe>": the name follows unquoted and may hold blanks; a quoted name is accepted too.
bool TryAdjustCommand(const char *command, OutputBuffer &out, int32_t &result) {
    std::string_view text(command);
    auto start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos || text.compare(start, 3, "-A ") != 0) return false;
    std::string_view rest = text.substr(start + 3);
    auto first = rest.find_first_not_of(" \t");
    auto last = rest.find_last_not_of(" \t\r\n");
    if (first == std::string_view::npos) throw ArchiverError(MZ_ERROR_COMMAND_NAME, "-A needs the name of the archive");
    std::string path(rest.substr(first, last - first + 1));
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
    int64_t shift = z::AdjustOffsets(path);
    out.add(shift == 0 ? "offsets of " + path + " are already right"
                       : "offsets of " + path + " corrected by " + std::to_string(shift) + " bytes");
    result = MZ_OK;
    return true;
}

int32_t Pack(const ParsedCommand &cmd, bool lmzipDialect, const z::ProgressFn &progress, OutputBuffer &out) {
    bool junk = cmd.has("j");
    z::PackOptions options;
    options.level = LevelOf(cmd);
    options.directoryEntries = !cmd.has("D") && !junk;
    options.stampArchiveWithNewest = cmd.has("o") && !lmzipDialect;
    options.mode = cmd.has("u") ? z::AddMode::Update : z::AddMode::AddOrReplace;
    if (lmzipDialect) {
        // -ru: update, unless -o says to replace members whatever their dates.
        options.mode = cmd.has("o") ? z::AddMode::AddOrReplace : z::AddMode::Update;
    }
    bool recurse = lmzipDialect || cmd.has("r");
    auto entries = CollectEntries(cmd, lmzipDialect, recurse, junk);
    if (entries.empty()) {
        out.add("nothing to pack into " + cmd.archive);
        return MZ_WARNING_NOTHING_DONE;
    }
    auto result = z::Pack(cmd.archive, entries, options, progress);
    Report(result, VerbosityOf(cmd), out, std::to_string(result.processed) + " member(s) written to " + cmd.archive);
    return result.code;
}

int32_t Freshen(const ParsedCommand &cmd, const z::ProgressFn &progress, OutputBuffer &out) {
    z::PackOptions options;
    options.level = LevelOf(cmd);
    options.mode = z::AddMode::Freshen;
    options.stampArchiveWithNewest = cmd.has("o");
    std::vector<z::PackEntry> entries;
    if (cmd.names.empty()) {
        // Every member, from the file of the same name below the base directory.
        for (const auto &m : z::List(cmd.archive)) {
            if (m.isDirectory) continue;
            std::string disk = JoinPath(cmd.baseDirectory, m.name);
            struct stat st {};
            if (stat(disk.c_str(), &st) == 0) entries.push_back({disk, m.name});
        }
    } else {
        entries = CollectEntries(cmd, false, cmd.has("r"), cmd.has("j"));
    }
    if (entries.empty()) {
        out.add("nothing to freshen in " + cmd.archive);
        return MZ_WARNING_NOTHING_DONE;
    }
    auto result = z::Pack(cmd.archive, entries, options, progress);
    Report(result, VerbosityOf(cmd), out, std::to_string(result.processed) + " member(s) freshened in " + cmd.archive);
    return result.code;
}

int32_t Delete(const ParsedCommand &cmd, const z::ProgressFn &progress, OutputBuffer &out) {
    if (cmd.names.empty()) throw ArchiverError(MZ_ERROR_NOT_FILENAME, "-d needs the names of the members to delete");
    plugin::WildcardSet patterns(cmd.names, kZipPatterns);
    auto result = z::Delete(cmd.archive, [&](const z::MemberInfo &m) { return patterns.matches(m.name); }, progress);
    Report(result, VerbosityOf(cmd), out, std::to_string(result.processed) + " member(s) deleted from " + cmd.archive);
    return result.code;
}

}  // namespace

int32_t RunZipCommand(LibraryState &library, MZ_HWND window, const char *command, char *output, uint32_t size) {
    return plugin::guardCommand(output, size, [&](OutputBuffer &out) -> int32_t {
        if (command == nullptr) throw ArchiverError(MZ_ERROR_COMMAND_NAME, "no command text");
        int32_t adjusted = 0;
        if (TryAdjustCommand(command, out, adjusted)) return adjusted;
        bool lmzip = library.flavour == Flavour::Lmzip32;
        ParsedCommand cmd = plugin::parseCommand(command, lmzip ? LmzipSyntax() : Zip32jSyntax());
        plugin::ProgressSender sender(library.owners, window);
        auto progress = Relay(sender);

        if (cmd.has("J")) {
            struct stat st {};
            if (stat(cmd.archive.c_str(), &st) == 0) {
                int64_t removed = z::RemoveStub(cmd.archive);
                out.add(removed == 0 ? "no stub in " + cmd.archive
                                     : "removed a stub of " + std::to_string(removed) + " bytes from " + cmd.archive);
            }
            if (cmd.command.empty() && cmd.names.empty()) return MZ_OK;
        }
        if (cmd.command == "d") return Delete(cmd, progress, out);
        if (cmd.command == "f") return Freshen(cmd, progress, out);
        if (cmd.command == "A") {
            int64_t shift = z::AdjustOffsets(cmd.archive);
            out.add("offsets of " + cmd.archive + " corrected by " + std::to_string(shift) + " bytes");
            return MZ_OK;
        }
        return Pack(cmd, cmd.command == "ru", progress, out);
    });
}

int32_t RunUnzipCommand(LibraryState &library, MZ_HWND window, const char *command, char *output, uint32_t size) {
    return plugin::guardCommand(output, size, [&](OutputBuffer &out) -> int32_t {
        if (command == nullptr) throw ArchiverError(MZ_ERROR_COMMAND_NAME, "no command text");
        ParsedCommand cmd = plugin::parseCommand(command, Unzip32Syntax());
        plugin::ProgressSender sender(library.owners, window);
        auto progress = Relay(sender);
        z::ExtractOptions options;
        options.junkPaths = cmd.has("j");
        options.overwrite = cmd.has("o") ? z::Overwrite::Always : z::Overwrite::Never;
        plugin::WildcardSet patterns(cmd.names, kZipPatterns);
        z::MemberFilter filter;
        if (!patterns.empty()) filter = [&](const z::MemberInfo &m) { return patterns.matches(m.name); };
        std::string destination = cmd.baseDirectory.empty() ? "." : cmd.baseDirectory;
        auto result = z::Extract(cmd.archive, destination, options, filter, progress);
        Report(result, Verbosity::Normal, out,
               std::to_string(result.processed) + " member(s) extracted from " + cmd.archive);
        return result.code;
    });
}

int32_t ExtractMem(LibraryState &library, MZ_HWND window, const char *command, void *buffer, uint32_t size,
                   uint32_t *written) {
    if (written != nullptr) *written = 0;
    return plugin::guardCommand(nullptr, 0, [&](OutputBuffer &) -> int32_t {
        if (command == nullptr) throw ArchiverError(MZ_ERROR_COMMAND_NAME, "no command text");
        if (buffer == nullptr && size > 0) throw ArchiverError(MZ_ERROR_COMMAND_NAME, "no buffer");
        ParsedCommand cmd = plugin::parseCommand(command, Unzip32Syntax());
        if (cmd.names.empty()) throw ArchiverError(MZ_ERROR_NOT_FILENAME, "no member named");
        plugin::ProgressSender sender(library.owners, window);
        auto progress = Relay(sender);
        plugin::WildcardSet patterns({cmd.names.front()}, kZipPatterns);
        try {
            uint64_t n = z::ExtractToMemory(cmd.archive, [&](const z::MemberInfo &m) { return patterns.matches(m.name); },
                                            buffer, size, progress);
            if (written != nullptr) *written = static_cast<uint32_t>(n);
            return MZ_OK;
        } catch (const ArchiverError &e) {
            // The first `size` bytes were written before the member turned out larger.
            if (e.code() == MZ_ERROR_BUFFER_TOO_SMALL && written != nullptr) *written = size;
            throw;
        }
    });
}

MZ_HARC OpenArchive(LibraryState &library, const char *archive) {
    return plugin::guardEntry<MZ_HARC>(0, [&]() -> MZ_HARC {
        if (archive == nullptr) return 0;
        auto members = z::List(archive);
        std::vector<plugin::MemberInfo> records;
        records.reserve(members.size());
        for (const auto &m : members) records.push_back(ToRecord(m));
        return library.archives.open(archive, std::move(records));
    });
}

int32_t CheckArchive(const char *archive, int32_t mode) {
    return plugin::guardEntry<int32_t>(0, [&]() -> int32_t {
        if (archive == nullptr) return 0;
        switch (mode & 3) {
        case MZ_CHECKARCHIVE_RAPID: z::List(archive); break;
        case MZ_CHECKARCHIVE_BASIC: z::Check(archive, z::CheckDepth::Headers); break;
        default: z::Check(archive, z::CheckDepth::FullCrc); break;
        }
        return 1;
    });
}

}  // namespace mizuru::zip32
