#include "backends/LHA32.h"

#include <initializer_list>

#include "archives/ArchiverMessages.h"
#include "archives/BackendRegistry.h"
#include "backends/LibraryBinding.h"
#include "platform/FileNames.h"

namespace mizuru {
namespace {

TLibraryBinding& LhaLibrary() {
    static TLibraryBinding library("UNLHA32.DLL", "Unlha", messages::LhaLibraryMissing);
    return library;
}

// Mode with which the probe opens a file: no message boxes, no settings file.
constexpr uint32_t ProbeOpenMode = MZ_M_PROBE;
// Check mode of the probe: look at every header, not only the first.
constexpr int32_t ProbeCheckMode = MZ_CHECKARCHIVE_ALL;

struct NumberSwitch {
    const char* name;
    int8_t TArchiverOptions::*value;
};

void AddNumbers(TCmdOpt& cmd, const TArchiverOptions& options,
                std::initializer_list<NumberSwitch> switches) {
    for (const auto& s : switches) cmd.AddNumberOption(s.name, options.*(s.value));
}

using O = TArchiverOptions;

}  // namespace

void TLha32::LoadDLL() { LhaLibrary().Load(); }

void TLha32::FreeDLL() { LhaLibrary().Release(); }

MZ_HARC TLha32::OpenArchive(HWND window, const std::string& archiveName, uint32_t mode) {
    return LhaLibrary().OpenArchive(window, platform::ExpandFileName(archiveName), mode);
}

int32_t TLha32::FindFirst(MZ_HARC handle, void* info, const std::string& wildName) {
    return LhaLibrary().FindFirst(handle, wildName, info);
}

int32_t TLha32::FindNext(MZ_HARC handle, void* info) { return LhaLibrary().FindNext(handle, info); }

int32_t TLha32::CloseArchive(MZ_HARC handle) { return LhaLibrary().CloseArchive(handle); }

// The four file operations take the response-file flag from the option set's ResFileUsage,
// not from their caller.
int32_t TLha32::Extract(HWND window, const std::string& archiveName, TArchiverOptions& options,
                        const std::string& baseDir, const TFileList& files, bool /*useResFile*/,
                        std::string& output) {
    return BuildAndExecute("x", window, archiveName, options, baseDir, files,
                           options.ResFileUsage.Contains(ruOnUnpack), output);
}

int32_t TLha32::Pack(HWND window, const std::string& archiveName, TArchiverOptions& options,
                     const std::string& baseDir, const TFileList& files, bool /*useResFile*/,
                     std::string& output) {
    return BuildAndExecute("u", window, archiveName, options, baseDir, files,
                           options.ResFileUsage.Contains(ruOnPack), output);
}

// Deleting names members of the archive, so no base directory takes part.
int32_t TLha32::Delete(HWND window, const std::string& archiveName, TArchiverOptions& options,
                       const std::string& /*baseDir*/, const TFileList& files, bool /*useResFile*/,
                       std::string& output) {
    return BuildAndExecute("d", window, archiveName, options, "", files,
                           options.ResFileUsage.Contains(ruOnRemoveItem), output);
}

int32_t TLha32::Update(HWND window, const std::string& archiveName, TArchiverOptions& options,
                       const std::string& baseDir, const TFileList& files, bool /*useResFile*/,
                       std::string& output) {
    return BuildAndExecute("f", window, archiveName, options, baseDir, files,
                           options.ResFileUsage.Contains(ruOnUpdate), output);
}

// The library makes the self-extracting file itself; the directory stands where the base
// directory would, and no file name is given.
int32_t TLha32::MakeSfx(HWND window, const std::string& archiveName, TArchiverOptions& options,
                        const std::string& dir, std::string& output) {
    return BuildAndExecute("s", window, archiveName, options, dir, TFileList{TPCharArray{}}, false,
                           output);
}

int32_t TLha32::ExtractMem(HWND window, const std::string& archiveName, TArchiverOptions& options,
                           const std::string& memberName, void* buffer, uint32_t bufferSize,
                           uint32_t* writtenSize) {
    LastCommand = BuildCommandLine("", archiveName, options, "", TFileList{memberName}, false);
    return LhaLibrary().ExtractMem(window, LastCommand, buffer, bufferSize, writtenSize);
}

int32_t TLha32::CheckArchive(const std::string& archiveName, int32_t mode, int32_t modeExtra) {
    return LhaLibrary().CheckArchive(archiveName, mode + modeExtra);
}

bool TLha32::SetOwnerWindow(HWND window, void* callback) {
    TArchiver::SetOwnerWindow(window, callback);
    return LhaLibrary().SetOwnerWindowEx(window, callback) != 0;
}

bool TLha32::KillOwnerWindow(HWND window) {
    bool accepted = LhaLibrary().KillOwnerWindowEx(window) != 0;
    TArchiver::KillOwnerWindow(window);
    return accepted;
}

std::string TLha32::BuildCommandLine(const std::string& command, const std::string& archiveName,
                                     const TArchiverOptions& options, const std::string& baseDir,
                                     const TFileList& files, bool useResFile) const {
    TCmdOpt cmd;
    cmd.Add("-+");
    AddNumbers(cmd, options, {{"a", &O::a}, {"c", &O::c}, {"e", &O::e}, {"f", &O::f},
                              {"h", &O::h}, {"i", &O::i}, {"l", &O::l}, {"m", &O::m}});
    // With an owner window the library must report progress to it rather than show its own.
    cmd.AddNumberOption("n", HasOwnerWindow() ? 1 : options.n);
    AddNumbers(cmd, options, {{"o", &O::o}, {"p", &O::p}, {"r", &O::r}, {"s", &O::s},
                              {"t", &O::t}, {"u", &O::u}});
    cmd.AddPath("w", options.w);
    AddNumbers(cmd, options, {{"x", &O::x}, {"y", &O::y}, {"z", &O::z}, {"jc", &O::jc},
                              {"jd", &O::jd}, {"je", &O::je}, {"jf", &O::jf}, {"jh", &O::jh},
                              {"ji", &O::ji}, {"jm", &O::jm}, {"jn", &O::jn}});
    cmd.AddStringOption("jo", options.jo);
    cmd.AddStringOption("job", options.job);
    AddNumbers(cmd, options, {{"jp", &O::jp}, {"jr", &O::jr}, {"jss", &O::jss}, {"jw", &O::jw}});
    cmd.AddFiles("jx", TFileList{static_cast<const TStrings*>(&options.jx)});
    AddNumbers(cmd, options, {{"jyc", &O::jyc}, {"jyd", &O::jyd}, {"jyk", &O::jyk},
                              {"jyn", &O::jyn}, {"jyo", &O::jyo}});
    cmd.AddStringOption("jz", options.jz);
    AddNumbers(cmd, options, {{"ga", &O::ga}, {"gd", &O::gd}, {"ge", &O::ge}, {"gf", &O::gf},
                              {"gj", &O::gj}, {"gm", &O::gm}, {"gn", &O::gn}, {"go", &O::go},
                              {"gp", &O::gp}});
    cmd.AddStringOption("gr", options.gr);
    AddNumbers(cmd, options, {{"gs", &O::gs}, {"gu", &O::gu}, {"gw", &O::gw}});
    cmd.Add(options.UserOptions);
    AddArchiveAndDir(cmd, archiveName, baseDir);
    AddFileList(cmd, options, files, useResFile);
    return command + cmd.CmdLine;
}

int32_t TLha32::ExecuteCommand(HWND window, std::string& output) {
    return LhaLibrary().Command(window, LastCommand, output);
}

int32_t TLha32::BuildAndExecute(const std::string& command, HWND window,
                                const std::string& archiveName, const TArchiverOptions& options,
                                const std::string& baseDir, const TFileList& files,
                                bool useResFile, std::string& output) {
    LastCommand = BuildCommandLine(command, archiveName, options, baseDir, files, useResFile);
    return ExecuteCommand(window, output);
}

bool ProbeLhaArchive(const std::string& fileName) {
    try {
        TLibraryBinding& library = LhaLibrary();
        library.Load();
        std::string path = platform::ExpandFileName(fileName);
        if (library.CheckArchive(path, ProbeCheckMode) == 0) return false;
        MZ_HARC handle = library.OpenArchive(0, path, ProbeOpenMode);
        library.CloseArchive(handle);
        return handle != 0;
    } catch (...) {
        return false;
    }
}

MIZURU_REGISTER_BACKEND(atLha, TLha32);

namespace {
[[maybe_unused]] const bool lhaProbeRegistered = RegisterProbe(TProbeOrder::Lha, [](const std::string& fileName) {
    return ProbeLhaArchive(fileName) ? atLha : atNone;
});
}  // namespace

}  // namespace mizuru
