#include "backends/ZIP32.h"

#include <cerrno>
#include <filesystem>
#include <initializer_list>
#include <vector>

#include "archives/ArchiverMessages.h"
#include "archives/BackendRegistry.h"
#include "backends/LibraryBinding.h"
#include "filters/FILTERS.h"
#include "platform/CodePage.h"
#include "platform/Errors.h"
#include "platform/FileNames.h"
#include "platform/FileStream.h"
#include "platform/Program.h"

namespace mizuru {
namespace {

enum ZipLibrary { Unzip32, Zip32j, Lmzip32 };

// The ten entries of the ZIP family, each served by the first library of its search order
// that has it. The cache does not remember which library an entry came from.
enum ZipEntry {
    ZipCommand, UnzipCommand, UnzipOpenArchive, UnzipCloseArchive, UnzipFindFirst,
    UnzipFindNext, UnzipCheckArchive, UnzipExtractMem, UnzipSetOwnerWindowEx,
    UnzipKillOwnerWindowEx, ZipEntryCount
};

struct ZipEntryRule {
    const char* name;
    std::vector<ZipLibrary> searchOrder;
    bool loadsFirst;
    // When none of the search order is loaded, this message says which library is needed;
    // nullptr: the search fails with the missing-entry message instead.
    const char* neededMessage;
};

const ZipEntryRule& RuleOf(ZipEntry entry) {
    static const ZipEntryRule rules[ZipEntryCount] = {
        {"Zip", {Zip32j, Lmzip32}, true, messages::ZipPackLibraryMissing},
        {"UnZip", {Unzip32, Lmzip32}, true, messages::ZipUnpackLibraryMissing},
        {"UnZipOpenArchive", {Lmzip32, Zip32j, Unzip32}, true, nullptr},
        {"UnZipCloseArchive", {Lmzip32, Zip32j, Unzip32}, true, nullptr},
        {"UnZipFindFirst", {Lmzip32, Zip32j, Unzip32}, true, nullptr},
        {"UnZipFindNext", {Lmzip32, Zip32j, Unzip32}, false, nullptr},
        {"UnZipCheckArchive", {Unzip32, Lmzip32, Zip32j}, true, nullptr},
        {"UnZipExtractMem", {Unzip32, Lmzip32, Zip32j}, false, nullptr},
        {"UnZipSetOwnerWindowEx", {Unzip32}, false, nullptr},
        {"UnZipKillOwnerWindowEx", {Unzip32}, false, nullptr},
    };
    return rules[entry];
}

struct ZipLibraries {
    TLibraryModule modules[3] = {TLibraryModule("UNZIP32.DLL"), TLibraryModule("ZIP32J.DLL"),
                                 TLibraryModule("LMZIP32.DLL")};
    void* entries[ZipEntryCount] = {};

    TLibraryModule& operator[](ZipLibrary library) { return modules[library]; }
};

ZipLibraries& Libraries() {
    static ZipLibraries libraries;
    return libraries;
}

void LoadZipLibraries() {
    ZipLibraries& libs = Libraries();
    bool anyLoaded = false;
    for (ZipLibrary library : {Unzip32, Zip32j, Lmzip32}) anyLoaded |= libs[library].TryLoad();
    if (!anyLoaded) throw EArchiver(messages::ZipLibrariesMissing);
}

// LMZIP32.DLL spells the extracting entries with a lower-case z: UnzipOpenArchive.
std::string NameInLibrary(const std::string& entryName, ZipLibrary library) {
    std::string name = entryName;
    if (library == Lmzip32 && name.size() > 2 && name[2] == 'Z') name[2] = 'z';
    return name;
}

// The entry from the first loaded library of the order that has it.
void* ResolveZipEntry(const std::string& entryName, const std::vector<ZipLibrary>& order) {
    ZipLibraries& libs = Libraries();
    for (ZipLibrary library : order) {
        if (!libs[library].IsLoaded()) continue;
        try {
            return libs[library].GetProc(NameInLibrary(entryName, library));
        } catch (const EArchiver&) {
            // Not in this library; the next one may have it.
        }
    }
    throw EArchiver(entryName + messages::EntrySuffix);
}

void* BindZipEntry(ZipEntry entry) {
    const ZipEntryRule& rule = RuleOf(entry);
    if (rule.loadsFirst) LoadZipLibraries();
    ZipLibraries& libs = Libraries();
    void*& cached = libs.entries[entry];
    if (cached) return cached;
    // Only UNZIP32.DLL reports progress to an owner window: these are bound there directly, and
    // when it lacks them (or is not loaded) the error names its path.
    if (entry == UnzipSetOwnerWindowEx || entry == UnzipKillOwnerWindowEx) {
        cached = libs[Unzip32].GetProc(rule.name);
        return cached;
    }
    if (rule.neededMessage) {
        bool anyLoaded = false;
        for (ZipLibrary library : rule.searchOrder) anyLoaded |= libs[library].IsLoaded();
        if (!anyLoaded) throw EArchiver(rule.neededMessage);
    }
    cached = ResolveZipEntry(rule.name, rule.searchOrder);
    return cached;
}

// The name with its extension (from the last '.' of the name part) replaced; the extension is
// appended when the name has none.
std::string ChangeFileExt(const std::string& path, const std::string& extension) {
    std::string oldExtension = platform::ExtractFileExt(path);
    return path.substr(0, path.size() - oldExtension.size()) + extension;
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

}  // namespace

std::string MapZipFileName(const std::string& name) {
    const platform::CodePage codePage = platform::ActiveCodePage();
    std::string result;
    result.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        std::size_t length = platform::CharLengthAt(name, i, codePage);
        if (length == 1 && name[i] == '[')
            result += "[[]";
        else
            result.append(name, i, length);
        i += length;
    }
    return result;
}

void TZip32::LoadDLL() { LoadZipLibraries(); }

void TZip32::FreeDLL() {
    ZipLibraries& libs = Libraries();
    for (ZipLibrary library : {Unzip32, Lmzip32, Zip32j}) libs[library].Unload();
    for (void*& entry : libs.entries) entry = nullptr;
}

MZ_HARC TZip32::OpenArchive(HWND window, const std::string& archiveName, uint32_t mode) {
    return CallOpenArchive(BindZipEntry(UnzipOpenArchive), window,
                           platform::ExpandFileName(archiveName), mode);
}

int32_t TZip32::FindFirst(MZ_HARC handle, void* info, const std::string& wildName) {
    return CallFindFirst(BindZipEntry(UnzipFindFirst), handle, wildName, info);
}

int32_t TZip32::FindNext(MZ_HARC handle, void* info) {
    return CallFindNext(BindZipEntry(UnzipFindNext), handle, info);
}

int32_t TZip32::CloseArchive(MZ_HARC handle) {
    return CallCloseArchive(BindZipEntry(UnzipCloseArchive), handle);
}

int32_t TZip32::Extract(HWND window, const std::string& archiveName, TArchiverOptions& options,
                        const std::string& baseDir, const TFileList& files, bool useResFile,
                        std::string& output) {
    LastCommand = BuildUnzipCommandLine("-x", archiveName, options, baseDir, files, useResFile);
    return ExecuteUnzipCommand(window, output);
}

// Over ZIP32J.DLL when it is loaded. LMZIP32.DLL instead gets "-ru" without a base directory
// and with the names unmapped; it cannot freshen an existing archive in that dialect, so the
// old archive is deleted first and the archive is made anew.
int32_t TZip32::Pack(HWND window, const std::string& archiveName, TArchiverOptions& options,
                     const std::string& baseDir, const TFileList& files, bool useResFile,
                     std::string& output) {
    ZipLibraries& libs = Libraries();
    if (libs[Zip32j].IsLoaded()) {
        LastCommand = BuildZipCommandLine("", archiveName, options, baseDir, files, useResFile);
        return ExecuteZipCommand(window, output);
    }
    if (libs[Lmzip32].IsLoaded()) {
        LastCommand = BuildLmzipCommandLine("-ru", archiveName, options, "", files, useResFile);
        platform::DeleteFile(archiveName);  // a failure to delete is not an error here
        return ExecuteZipCommand(window, output);
    }
    throw EArchiver(messages::ZipPackLibraryMissing);
}

// Deleting names members of the archive, so no base directory takes part.
int32_t TZip32::Delete(HWND window, const std::string& archiveName, TArchiverOptions& options,
                       const std::string& /*baseDir*/, const TFileList& files, bool useResFile,
                       std::string& output) {
    LastCommand = BuildZipCommandLine("-d", archiveName, options, "", files, useResFile);
    return ExecuteZipCommand(window, output);
}

int32_t TZip32::Update(HWND window, const std::string& archiveName, TArchiverOptions& options,
                       const std::string& baseDir, const TFileList& files, bool useResFile,
                       std::string& output) {
    LastCommand = BuildZipCommandLine("-f", archiveName, options, baseDir, files, useResFile);
    return ExecuteZipCommand(window, output);
}

int32_t TZip32::MakeSfx(HWND window, const std::string& archiveName, TArchiverOptions& options,
                        const std::string& dir, std::string& output) {
    if (!Libraries()[Zip32j].IsLoaded()) throw EArchiver(messages::ZipSfxLibraryMissing);

    // gw > 0 chooses the windowed stub, anything else the console one.
    const bool windowed = options.gw > 0;
    const std::string stubPath = platform::SearchDataFile(windowed ? "sfx32gui.dat" : "sfx16.dat");
    if (stubPath.empty())
        throw EArchiver(windowed ? messages::ZipWin32StubMissing : messages::ZipDosStubMissing);

    std::string outputName = ChangeFileExt(archiveName, ".EXE");
    if (!dir.empty() && !IsUnset(dir))
        outputName = JoinPath(dir, platform::ExtractFileName(outputName));

    {
        platform::TFileStream archive(archiveName, platform::FileMode::OpenRead);
        // Creating the output truncates it: never let that destroy one of the inputs.
        if (SameFile(outputName, archiveName) || SameFile(outputName, stubPath))
            throw platform::EFCreateError(outputName, EBUSY);
        platform::TFileStream sfx(outputName, platform::FileMode::Create);
        platform::TFileStream stub(stubPath, platform::FileMode::OpenRead);
        sfx.CopyFrom(stub);
        sfx.CopyFrom(archive);
    }

    LastCommand = "-A " + outputName;
    return ExecuteZipCommand(window, output);
}

int32_t TZip32::ExtractMem(HWND window, const std::string& archiveName, TArchiverOptions& options,
                           const std::string& memberName, void* buffer, uint32_t bufferSize,
                           uint32_t* writtenSize) {
    LastCommand = BuildUnzipCommandLine("", archiveName, options, "", TFileList{memberName}, false);
    return CallExtractMem(BindZipEntry(UnzipExtractMem), window, LastCommand, buffer, bufferSize,
                          writtenSize);
}

int32_t TZip32::CheckArchive(const std::string& archiveName, int32_t mode, int32_t /*modeExtra*/) {
    return CallCheckArchive(BindZipEntry(UnzipCheckArchive), archiveName, mode);
}

bool TZip32::SetOwnerWindow(HWND window, void* callback) {
    int32_t accepted = CallSetOwnerWindowEx(BindZipEntry(UnzipSetOwnerWindowEx), window, callback);
    TArchiver::SetOwnerWindow(window, callback);
    return accepted != 0;
}

bool TZip32::KillOwnerWindow(HWND window) {
    int32_t accepted = CallKillOwnerWindowEx(BindZipEntry(UnzipKillOwnerWindowEx), window);
    TArchiver::KillOwnerWindow(window);
    return accepted != 0;
}

void TZip32::LoadPackDLL() {
    try {
        LoadDLL();
    } catch (const EArchiver&) {
        // The test below gives the message that names the libraries packing needs.
    }
    ZipLibraries& libs = Libraries();
    if (!libs[Zip32j].IsLoaded() && !libs[Lmzip32].IsLoaded())
        throw EArchiver(messages::ZipPackLibraryMissing);
}

std::string TZip32::BuildUnzipCommandLine(const std::string& command,
                                          const std::string& archiveName,
                                          const TArchiverOptions& options,
                                          const std::string& baseDir, const TFileList& files,
                                          bool useResFile) const {
    TCmdOpt cmd;
    cmd.OnFileName = MapZipFileName;
    if (options.c == 1) cmd.Add("-o");                       // overwrite without asking
    if (options.n > 0 || HasOwnerWindow()) cmd.Add("--i");  // no dialog of the library's own
    if (options.x == 0) cmd.Add("-j");                       // without directory names
    cmd.Add(options.UserOptions);
    AddArchiveAndDir(cmd, archiveName, baseDir);
    AddFileList(cmd, options, files, useResFile);
    return command + cmd.CmdLine;
}

std::string TZip32::BuildLmzipCommandLine(const std::string& command,
                                          const std::string& archiveName,
                                          const TArchiverOptions& options,
                                          const std::string& baseDir, const TFileList& files,
                                          bool useResFile) const {
    TCmdOpt cmd;  // LMZIP32.DLL takes names as they are
    if (options.c == 1) cmd.Add("-o");
    if (options.x == 0) cmd.Add("-j");
    cmd.Add(options.UserOptions);
    AddArchiveAndDir(cmd, archiveName, baseDir);
    AddFileList(cmd, options, files, useResFile);
    return command + cmd.CmdLine;
}

std::string TZip32::BuildZipCommandLine(const std::string& command, const std::string& archiveName,
                                        const TArchiverOptions& options,
                                        const std::string& baseDir, const TFileList& files,
                                        bool useResFile) const {
    TCmdOpt cmd;
    cmd.OnFileName = MapZipFileName;
    if (options.a > 0) cmd.Add("-S");   // hidden and system files too
    if (options.a < 2) cmd.Add("-D");   // no directory entries
    if (options.l > 0) cmd.Add("-v");
    if (options.n > 0) cmd.Add("-q");
    if (options.r > 0) cmd.Add("-r");
    if (options.n > 0) cmd.Add("-o");
    if (options.u > 0) cmd.Add("-u");
    if (options.x == 0) cmd.Add("-j");
    if (options.jc > 0) cmd.Add("-FF");
    if (options.ji > 0) cmd.Add("-k");
    cmd.AddNumberOption("", options.jm);  // compression level: -0 to -9
    if (options.gd > 0) cmd.Add("-J");
    cmd.Add(options.UserOptions);
    AddArchiveAndDir(cmd, archiveName, baseDir);
    AddFileList(cmd, options, files, useResFile);
    return command + cmd.CmdLine;
}

int32_t TZip32::ExecuteZipCommand(HWND window, std::string& output) {
    return CallCommand(BindZipEntry(ZipCommand), window, LastCommand, output);
}

int32_t TZip32::ExecuteUnzipCommand(HWND window, std::string& output) {
    return CallCommand(BindZipEntry(UnzipCommand), window, LastCommand, output);
}

// Only an existing file is offered to the libraries; only a real handle is closed again.
bool ProbeZipArchive(const std::string& fileName) {
    try {
        LoadZipLibraries();
        std::string path = platform::ExpandFileName(fileName);
        if (!platform::FileExists(path)) return false;
        MZ_HARC handle = CallOpenArchive(BindZipEntry(UnzipOpenArchive), 0, path, MZ_M_PROBE);
        if (handle != 0) CallCloseArchive(BindZipEntry(UnzipCloseArchive), handle);
        return handle != 0;
    } catch (...) {
        return false;
    }
}

MIZURU_REGISTER_BACKEND(atZip, TZip32);

namespace {
[[maybe_unused]] const bool zipProbeRegistered =
    RegisterProbe(TProbeOrder::Zip, [](const std::string& fileName) {
        return ProbeZipArchive(fileName) ? atZip : atNone;
    });
}  // namespace

}  // namespace mizuru
