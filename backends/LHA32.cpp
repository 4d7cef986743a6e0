#include "backends/LHA32.h"

#include <string_view>

#include "archives/ArchiverMessages.h"
#include "archives/BackendRegistry.h"

namespace mizuru {

// The LHA commands always run on this library, also where the ARJ back-end inherits them.
TLibraryBinding& LhaLibrary() {
    static TLibraryBinding library("UNLHA32.DLL", "Unlha", messages::LhaLibraryMissing);
    return library;
}

namespace {

// The probe looks at every header, not only the first, before it opens the file.
bool ChecksAsLhaArchive(TLibraryBinding& library, const std::string& path) {
    return library.CheckArchive(path, MZ_CHECKARCHIVE_ALL) != 0;
}

}  // namespace

TLha32::TLha32() : TLibraryBackend(LhaLibrary()) {}

TLha32::TLha32(TLibraryBinding& library) : TLibraryBackend(library) {}

int32_t TLha32::Extract(HWND window, const std::string& archiveName, TArchiverOptions& options,
                        const std::string& baseDir, const TFileList& files, bool /*useResFile*/,
                        std::string& output) {
    return BuildAndExecute(LhaLibrary(), "x", window, archiveName, options, baseDir, files,
                           options.ResFileUsage.Contains(ruOnUnpack), output);
}

int32_t TLha32::Pack(HWND window, const std::string& archiveName, TArchiverOptions& options,
                     const std::string& baseDir, const TFileList& files, bool /*useResFile*/,
                     std::string& output) {
    return BuildAndExecute(LhaLibrary(), "u", window, archiveName, options, baseDir, files,
                           options.ResFileUsage.Contains(ruOnPack), output);
}

// Deleting names members of the archive, so no base directory takes part.
int32_t TLha32::Delete(HWND window, const std::string& archiveName, TArchiverOptions& options,
                       const std::string& /*baseDir*/, const TFileList& files, bool /*useResFile*/,
                       std::string& output) {
    return BuildAndExecute(LhaLibrary(), "d", window, archiveName, options, "", files,
                           options.ResFileUsage.Contains(ruOnRemoveItem), output,
                           TBaseDirUse::NotTaken);
}

int32_t TLha32::Update(HWND window, const std::string& archiveName, TArchiverOptions& options,
                       const std::string& baseDir, const TFileList& files, bool /*useResFile*/,
                       std::string& output) {
    return BuildAndExecute(LhaLibrary(), "f", window, archiveName, options, baseDir, files,
                           options.ResFileUsage.Contains(ruOnUpdate), output);
}

// The library makes the self-extracting file itself; the directory stands where the base
// directory would, and no file name is given.
int32_t TLha32::MakeSfx(HWND window, const std::string& archiveName, TArchiverOptions& options,
                        const std::string& dir, std::string& output) {
    return BuildAndExecute(LhaLibrary(), "s", window, archiveName, options, dir,
                           TFileList{TPCharArray{}}, false, output);
}

int32_t TLha32::ExtractMem(HWND window, const std::string& archiveName, TArchiverOptions& options,
                           const std::string& memberName, void* buffer, uint32_t bufferSize,
                           uint32_t* writtenSize) {
    return BuildAndExtractMem(LhaLibrary(), window, archiveName, options, memberName, buffer,
                              bufferSize, writtenSize);
}

void TLha32::AddSwitches(TCmdOpt& cmd, const TArchiverOptions& options) const {
    using Kind = TOptionProperty::Kind;
    cmd.Add("-+");
    for (const TOptionProperty& property : OptionProperties()) {
        const std::string_view name = property.name;
        switch (property.kind) {
            case Kind::Number:
                // With an owner window the library must report progress to it rather than show
                // its own.
                cmd.AddNumberOption(name,
                                    name == "n" && HasOwnerWindow() ? 1 : options.*property.number);
                break;
            case Kind::Text:
                // The work directory is a path: it gets its trailing slash.
                if (name == "w")
                    cmd.AddPath(name, options.*property.text);
                else
                    cmd.AddStringOption(name, options.*property.text);
                break;
            case Kind::List:  // jx: one switch per exclusion pattern
                cmd.AddFiles(name, TFileList{static_cast<const TStrings*>(&options.jx)});
                break;
            default: break;  // not a switch
        }
    }
}

bool ProbeLhaArchive(const std::string& fileName) {
    return ProbeWithLibrary(LhaLibrary(), fileName, ChecksAsLhaArchive);
}

MIZURU_REGISTER_BACKEND(atLha, TLha32);
MIZURU_REGISTER_PROBE(TProbeOrder::Lha, atLha, ProbeLhaArchive);

}  // namespace mizuru
