#include "backends/ZIP32.h"

#include <array>
#include <initializer_list>
#include <vector>

#include "archives/ArchiverMessages.h"
#include "archives/BackendRegistry.h"
#include "backends/LibraryBinding.h"
#include "backends/SelfExtractor.h"
#include "platform/CodePage.h"
#include "platform/FileNames.h"
#include "platform/Program.h"

namespace mizuru {
namespace {

enum ZipLibrary { Unzip32, Zip32j, Lmzip32 };

// Where one entry of the family is found: the libraries that may serve it, first to last.
struct ZipEntryRule {
    std::vector<ZipLibrary> searchOrder;
    // When none of the search order is loaded, this message says which library is needed;
    // nullptr: the search fails with the missing-entry message instead.
    const char* neededMessage = nullptr;
};

// The family has two entry prefixes: "Zip" is the command of the libraries that create
// archives, "UnZip" the command of those that extract and every other entry.
constexpr const char* ZipPrefix = "Zip";
constexpr const char* UnzipPrefix = "UnZip";

ZipEntryRule RuleOf(const std::string& prefix, TArchiverEntry entry) {
    if (prefix == ZipPrefix) {
        if (entry == TArchiverEntry::Command)
            return {{Zip32j, Lmzip32}, messages::ZipPackLibraryMissing};
        return {};
    }
    switch (entry) {
        case TArchiverEntry::Command:
            return {{Unzip32, Lmzip32}, messages::ZipUnpackLibraryMissing};
        case TArchiverEntry::OpenArchive:
        case TArchiverEntry::CloseArchive:
        case TArchiverEntry::FindFirst:
        case TArchiverEntry::FindNext: return {{Lmzip32, Zip32j, Unzip32}};
        case TArchiverEntry::ExtractMem:
        case TArchiverEntry::CheckArchive: return {{Unzip32, Lmzip32, Zip32j}};
        default: return {};  // the owner-window entries are bound in UNZIP32.DLL alone
    }
}

struct ZipLibraries {
    TLibraryModule modules[3] = {TLibraryModule("UNZIP32.DLL"), TLibraryModule("ZIP32J.DLL"),
                                 TLibraryModule("LMZIP32.DLL")};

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

// The common calls over the entries of one prefix. Each entry comes from the first library of
// its search order that has it and stays cached until FreeDLL; the cache does not remember
// which library it came from.
class ZipEntries final : public TArchiverEntries {
public:
    explicit ZipEntries(std::string prefix) : prefix_(std::move(prefix)) {}

    void* Entry(TArchiverEntry entry) override;
    void Forget() { entries_.fill(nullptr); }

private:
    std::string prefix_;
    std::array<void*, static_cast<std::size_t>(TArchiverEntry::Count)> entries_{};
};

void* ZipEntries::Entry(TArchiverEntry entry) {
    if (EntryLoadsFirst(entry)) LoadZipLibraries();
    void*& cached = entries_[static_cast<std::size_t>(entry)];
    if (cached) return cached;
    const std::string name = prefix_ + EntrySuffix(entry);
    // Only UNZIP32.DLL reports progress to an owner window: these are bound there directly, and
    // when it lacks them (or is not loaded) the error names its path.
    if (entry == TArchiverEntry::SetOwnerWindowEx || entry == TArchiverEntry::KillOwnerWindowEx) {
        cached = Libraries()[Unzip32].GetProc(name);
        return cached;
    }
    const ZipEntryRule rule = RuleOf(prefix_, entry);
    if (rule.neededMessage) {
        bool anyLoaded = false;
        for (ZipLibrary library : rule.searchOrder) anyLoaded |= Libraries()[library].IsLoaded();
        if (!anyLoaded) throw EArchiver(rule.neededMessage);
    }
    cached = ResolveZipEntry(name, rule.searchOrder);
    return cached;
}

// ZIP32J.DLL's (or LMZIP32.DLL's) "Zip": creating, deleting, updating, finishing a
// self-extracting file.
ZipEntries& Zip() {
    static ZipEntries entries(ZipPrefix);
    return entries;
}

// "UnZip" and the listing, checking and owner-window entries.
ZipEntries& Unzip() {
    static ZipEntries entries(UnzipPrefix);
    return entries;
}

// Every dialect ends alike: the user options, the archive and base directory, the file list.
std::string FinishCommandLine(TCmdOpt& cmd, const std::string& command,
                              const std::string& archiveName, const TArchiverOptions& options,
                              const std::string& baseDir, const TFileList& files, bool useResFile,
                              TArchiver::TBaseDirUse use) {
    cmd.Add(options.UserOptions);
    TArchiver::AddArchiveAndDir(cmd, archiveName,
                                TArchiver::BaseDirFor(baseDir, options, files, useResFile, use));
    TArchiver::AddFileList(cmd, options, files, useResFile);
    return command + cmd.CmdLine;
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
    Zip().Forget();
    Unzip().Forget();
}

MZ_HARC TZip32::OpenArchive(HWND window, const std::string& archiveName, uint32_t mode) {
    return Unzip().OpenArchive(window, platform::ExpandFileName(archiveName), mode);
}

int32_t TZip32::FindFirst(MZ_HARC handle, void* info, const std::string& wildName) {
    return Unzip().FindFirst(handle, wildName, info);
}

int32_t TZip32::FindNext(MZ_HARC handle, void* info) { return Unzip().FindNext(handle, info); }

int32_t TZip32::CloseArchive(MZ_HARC handle) { return Unzip().CloseArchive(handle); }

int32_t TZip32::GetMemberInfo64(MZ_HARC handle, MZ_MEMBERINFO64& info) {
    ZipLibraries& libs = Libraries();
    const std::string prefix = UnzipPrefix;
    for (ZipLibrary library : RuleOf(prefix, TArchiverEntry::OpenArchive).searchOrder) {
        if (!libs[library].IsLoaded()) continue;
        platform::HMODULE module = libs[library].Module();
        if (!platform::GetProcAddress(module,
                                      NameInLibrary(prefix + "OpenArchive", library).c_str()))
            continue;
        auto proc = reinterpret_cast<MZ_GETMEMBERINFO64_PROC>(platform::GetProcAddress(
            module, NameInLibrary(prefix + "GetMemberInfo64", library).c_str()));
        return proc ? proc(handle, &info) : MZ_ERROR_NOT_SUPPORT;
    }
    return MZ_ERROR_NOT_SUPPORT;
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
    LastCommand = BuildZipCommandLine("-d", archiveName, options, "", files, useResFile,
                                      TBaseDirUse::NotTaken);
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

    const std::string outputName = SelfExtractorName(archiveName, dir);
    JoinStubAndArchive(stubPath, archiveName, outputName);

    LastCommand = "-A " + outputName;
    return ExecuteZipCommand(window, output);
}

int32_t TZip32::ExtractMem(HWND window, const std::string& archiveName, TArchiverOptions& options,
                           const std::string& memberName, void* buffer, uint32_t bufferSize,
                           uint32_t* writtenSize) {
    LastCommand = BuildUnzipCommandLine("", archiveName, options, "", TFileList{memberName}, false,
                                        TBaseDirUse::NotTaken);
    return Unzip().ExtractMem(window, LastCommand, buffer, bufferSize, writtenSize);
}

int32_t TZip32::CheckArchive(const std::string& archiveName, int32_t mode, int32_t /*modeExtra*/) {
    return Unzip().CheckArchive(archiveName, mode);
}

bool TZip32::SetOwnerWindow(HWND window, void* callback) {
    int32_t accepted = Unzip().SetOwnerWindowEx(window, callback);
    TArchiver::SetOwnerWindow(window, callback);
    return accepted != 0;
}

bool TZip32::KillOwnerWindow(HWND window) {
    int32_t accepted = Unzip().KillOwnerWindowEx(window);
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
                                          bool useResFile, TBaseDirUse use) const {
    TCmdOpt cmd;
    cmd.OnFileName = MapZipFileName;
    if (options.c == 1) cmd.Add("-o");                      // overwrite without asking
    if (options.n > 0 || HasOwnerWindow()) cmd.Add("--i");  // no dialog of the library's own
    if (options.x == 0) cmd.Add("-j");                      // without directory names
    return FinishCommandLine(cmd, command, archiveName, options, baseDir, files, useResFile, use);
}

std::string TZip32::BuildLmzipCommandLine(const std::string& command,
                                          const std::string& archiveName,
                                          const TArchiverOptions& options,
                                          const std::string& baseDir, const TFileList& files,
                                          bool useResFile) const {
    TCmdOpt cmd;  // LMZIP32.DLL takes names as they are
    if (options.c == 1) cmd.Add("-o");
    if (options.x == 0) cmd.Add("-j");
    return FinishCommandLine(cmd, command, archiveName, options, baseDir, files, useResFile,
                             TBaseDirUse::Taken);
}

std::string TZip32::BuildZipCommandLine(const std::string& command, const std::string& archiveName,
                                        const TArchiverOptions& options, const std::string& baseDir,
                                        const TFileList& files, bool useResFile,
                                        TBaseDirUse use) const {
    TCmdOpt cmd;
    cmd.OnFileName = MapZipFileName;
    if (options.a > 0) cmd.Add("-S");  // hidden and system files too
    if (options.a < 2) cmd.Add("-D");  // no directory entries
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
    return FinishCommandLine(cmd, command, archiveName, options, baseDir, files, useResFile, use);
}

int32_t TZip32::ExecuteZipCommand(HWND window, std::string& output) {
    return Zip().Command(window, LastCommand, output);
}

int32_t TZip32::ExecuteUnzipCommand(HWND window, std::string& output) {
    return Unzip().Command(window, LastCommand, output);
}

// Only an existing file is offered to the libraries; only a real handle is closed again.
bool ProbeZipArchive(const std::string& fileName) {
    try {
        LoadZipLibraries();
        std::string path = platform::ExpandFileName(fileName);
        if (!platform::FileExists(path)) return false;
        MZ_HARC handle = Unzip().OpenArchive(0, path, MZ_M_PROBE);
        if (handle != 0) Unzip().CloseArchive(handle);
        return handle != 0;
    } catch (...) {
        return false;
    }
}

MIZURU_REGISTER_BACKEND(atZip, TZip32);
MIZURU_REGISTER_PROBE(TProbeOrder::Zip, atZip, ProbeZipArchive);

}  // namespace mizuru
