/*
 * Serves plain tar, gzip and bzip2 archives through the single library tar32.dll. Extract and Pack
 * go through Execute, which passes a command letter and the shared binding to the base class,
 * while AddSwitches and AddArchiveAndBaseDir supply the parts of the command line peculiar to this
 * library. Self-extracting files are joined from a stub without calling the library. The probe
 * maps the library's type codes to the three archive types registered at the end.
 */
#include "backends/TAR32.h"

#include "archives/ArchiverMessages.h"
#include "archives/BackendRegistry.h"
#include "backends/SelfExtractor.h"
#include "platform/Messages.h"
#include "platform/Program.h"

namespace mizuru {
namespace {

// The three classes and the probe use this one binding, so they share a loaded module and its
// cached entries.
TLibraryBinding& TarLibrary() {
    static TLibraryBinding library("tar32.dll", "Tar", messages::TarLibraryMissing);
    return library;
}

}  // namespace

TTar32::TTar32() : TLibraryBackend(TarLibrary()) {}

// -o names the base directory, so a first name ending in '/' is never read as one: -o goes
// only with a base directory the caller gave, never as "./".
int32_t TTar32::Execute(const std::string& command, HWND window, const std::string& archiveName,
                        const TArchiverOptions& options, const std::string& baseDir,
                        const TFileList& files, bool useResFile, std::string& output) {
    // The result is held until the window has been brought forward. When the command raises, the
    // window is left where it is.
    const int32_t result =
        BuildAndExecute(TarLibrary(), command, window, archiveName, options, baseDir, files,
                        useResFile, output, TBaseDirUse::NotTaken);
    if (window != 0) platform::SetForegroundWindow(window);
    return result;
}

int32_t TTar32::Extract(HWND window, const std::string& archiveName, TArchiverOptions& options,
                        const std::string& baseDir, const TFileList& files, bool /*useResFile*/,
                        std::string& output) {
    return Execute("x", window, archiveName, options, baseDir, files,
                   options.ResFileUsage.Contains(ruOnUnpack), output);
}

int32_t TTar32::Pack(HWND window, const std::string& archiveName, TArchiverOptions& options,
                     const std::string& baseDir, const TFileList& files, bool /*useResFile*/,
                     std::string& output) {
    return Execute("c", window, archiveName, options, baseDir, files,
                   options.ResFileUsage.Contains(ruOnPack), output);
}

int32_t TTar32::MakeSfx(HWND /*window*/, const std::string& archiveName,
                        TArchiverOptions& /*options*/, const std::string& dir,
                        std::string& /*output*/) {
    // Tested before anything else, so a bzip2 archive is refused without a stub being looked for
    // or an output created.
    if (dynamic_cast<const TBZ232*>(this)) throw EArchiver(messages::Bz2SfxNotSupported);
    const std::string stubPath = platform::SearchDataFile("kmtarsef.exe");
    if (stubPath.empty()) throw EArchiver(messages::TarSfxStubMissing);
    JoinStubAndArchive(stubPath, archiveName, SelfExtractorName(archiveName, dir));
    // There is no library result to pass on; a failure in the steps above leaves as an exception
    // instead.
    return 0;
}

// The member always goes inline, and no window comes to the front afterwards.
int32_t TTar32::ExtractMem(HWND window, const std::string& archiveName, TArchiverOptions& options,
                           const std::string& memberName, void* buffer, uint32_t bufferSize,
                           uint32_t* writtenSize) {
    return BuildAndExtractMem(TarLibrary(), window, archiveName, options, memberName, buffer,
                              bufferSize, writtenSize);
}

void TTar32::AddSwitches(TCmdOpt& cmd, const TArchiverOptions& options) const {
    cmd.QuoteWhole = false;  // -f "archive", not "-farchive"
    // A negative a adds neither switch: 1 gives "-AH", 0 gives "-I" and -1 gives nothing.
    if (options.a > 0) cmd.Add("-AH");
    if (options.a == 0) cmd.Add("-I");
    // With an owner window set, this switch is left out even when n is 1.
    if (options.n > 0 && !HasOwnerWindow()) cmd.Add("--display-dialog=0");
    if (options.o > 0) cmd.Add("-g");
    cmd.AddNumberOption("-check-all-path=", options.p);
    cmd.AddNumberOption("-use-directory=", options.x);
    // The compression switch, by class: jm 0 or unset gives the bare switch.
    if (dynamic_cast<const TTgz32*>(this)) {
        // A jm of 6 is written as a number after "z", while 0 and negative values take the bare
        // switch.
        if (options.jm >= 1)
            cmd.AddNumberOption("z", options.jm);
        else
            cmd.Add("-z");
    } else if (dynamic_cast<const TBZ232*>(this)) {
        // The same rule as for gzip. A plain TTar32 object matches neither class and gets no
        // compression switch.
        if (options.jm >= 1)
            cmd.AddNumberOption("B", options.jm);
        else
            cmd.Add("-B");
    }
}

void TTar32::AddArchiveAndBaseDir(TCmdOpt& cmd, const std::string& archiveName,
                                  const std::string& baseDir) const {
    if (!archiveName.empty()) cmd.AddQuoted("f", archiveName);
    if (!baseDir.empty()) cmd.AddPath("o", baseDir);
}

TArchiverType ProbeTarArchive(const std::string& fileName) {
    try {
        // A missing library raises here, inside the try block, and so ends as atNone like an
        // unknown type code.
        TarLibrary().Load();
        switch (TarLibrary().GetArchiveType(fileName)) {
            case 1: return atTar;
            case 2:
            case 3:
            case 4:
            case 5: return atTgz;
            case 6:
            case 7: return atBZ2;
            default: return atNone;
        }
    } catch (...) {
        // Swallowing the exception lets the caller treat the file as simply not belonging to this
        // family.
        return atNone;
    }
}

// Each type has a class of its own, because AddSwitches tells the formats apart by the object's
// class.
MIZURU_REGISTER_BACKEND(atTar, TTar32);
MIZURU_REGISTER_BACKEND(atTgz, TTgz32);
MIZURU_REGISTER_BACKEND(atBZ2, TBZ232);
// This probe returns the type it found, not a yes or no for one fixed type as the RAR probe does,
// so it is registered by a direct call. The constant exists only so that its initializer makes
// that call at start-up.
[[maybe_unused]] static const bool tarProbeRegistered =
    RegisterProbe(TProbeOrder::Tar, ProbeTarArchive);

}  // namespace mizuru
