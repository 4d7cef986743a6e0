#include "cli/Commands.h"

#include <cstring>
#include <optional>
#include <vector>

#include "archives/ProgressRelay.h"
#include "cli/Listing.h"
#include "cli/Messages.h"
#include "cli/ProgressLine.h"

namespace mizuru::cli {
namespace {

// The library's message: the output buffer up to its first NUL.
std::string OutputText(const std::string& output) { return output.c_str(); }

TFileList FileListOf(const std::vector<std::string>& names) {
    return TFileList(names.begin(), names.end());
}

// Prints --print-command's line when the command text is known, also when the operation
// raised after building it.
class TCommandPrinter {
public:
    TCommandPrinter(bool enabled, std::FILE* err) : enabled_(enabled), err_(err) {}
    ~TCommandPrinter() {
        if (enabled_ && source_ && !source_->empty())
            std::fprintf(err_, "[%s]\n", source_->c_str());
    }
    void Watch(const std::string& command) { source_ = &command; }

private:
    bool enabled_;
    std::FILE* err_;
    const std::string* source_ = nullptr;
};

// The back-end for the archive: its type by extension, then --type, then by probing.
TArchiver& ChooseBackend(TArchiveFile& file, const TCommandLine& line) {
    if (file.ArchiverType() == atAutoDetect)
        file.SetArchiverType(DetectArchiverType(line.archive, false));
    if (!file.Archiver()) throw EArchiver(messages::CannotDetermineType);
    return *file.Archiver();
}

// The ARJ back-end hands the LHA library the commands that change an archive or make a
// self-extracting one (the LHA archivers' commands); that library refuses an ARJ archive as
// "not an LZH archive". Our words for what the user asked, or nullptr.
const char* ArjRefusal(const TArchiveFile& file, TCommand command, int32_t result) {
    if (file.ArchiverType() != atArj || result != MZ_ERROR_NOT_ARC_FILE) return nullptr;
    switch (command) {
        case TCommand::Sfx: return text::ArjCannotSfx;
        case TCommand::Pack: return text::ArjCannotPack;
        case TCommand::Delete: return text::ArjCannotDelete;
        case TCommand::Update: return text::ArjCannotUpdate;
        default: return nullptr;
    }
}

// The exit status for a library result, with its message when it failed (after ours, when
// the library could not do what was asked for this family).
int Finish(const TCommandLine& line, int32_t result, const std::string& output, std::FILE* out,
           std::FILE* err, const char* refusal = nullptr) {
    std::string message = OutputText(output);
    if (line.showOutput && !message.empty()) {
        // cat's standard output carries the member's bytes.
        std::FILE* target = line.command == TCommand::Cat ? err : out;
        std::fprintf(target, "%s%s", message.c_str(), message.ends_with('\n') ? "" : "\n");
    }
    if (result == 0) return 0;
    const std::string code = std::to_string(result);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(result));
    std::string report = !line.showOutput && !message.empty()
                             ? text::Fill(text::LibraryReturnedWithMessage, {code, hex, message})
                             : text::Fill(text::LibraryReturned, {code, hex});
    if (refusal) report = std::string(refusal) + " (" + report + ")";
    ReportError(err, report);
    return 1;
}

// The member's original size from the listing, when the library lists it.
std::optional<uint32_t> ListedSize(TArchiver& archiver, const TCommandLine& line) {
    MZ_HARC handle = archiver.OpenArchive(0, line.archive, 0);
    if (handle == 0) return std::nullopt;
    MZ_INDIVIDUALINFO info{};
    std::optional<uint32_t> size;
    if (archiver.FindFirst(handle, &info, line.names[0]) == 0) size = info.dwOriginalSize;
    archiver.CloseArchive(handle);
    return size;
}

int CatMember(TArchiveFile& file, TArchiver& archiver, const TCommandLine& line, std::FILE* out,
              std::FILE* err) {
    // The buffer grows with the data: it starts at the listed size (+1, so an unchanged member
    // fits with room to tell) but at most 1 MiB, since a header may claim any size; when the
    // library has filled it and says it is too small, it is doubled, up to 1 GiB.
    constexpr uint32_t Limit = 1u << 30;
    constexpr uint32_t Start = 1u << 20;
    uint32_t size = 1u << 16;
    if (auto listed = ListedSize(archiver, line); listed)
        size = *listed < Start ? *listed + 1 : Start;
    std::vector<char> buffer;
    uint32_t written = 0;
    int32_t result;
    while (true) {
        buffer.assign(size, '\0');
        written = 0;
        result = archiver.ExtractMem(0, line.archive, file.Options(), line.names[0], buffer.data(),
                                     size, &written);
        if (result != MZ_ERROR_BUFFER_TOO_SMALL || size >= Limit) break;
        size = size > Limit / 2 ? Limit : size * 2;
    }
    if (written > size) written = size;
    if (result == 0) std::fwrite(buffer.data(), 1, written, out);
    std::fflush(out);
    return Finish(line, result, file.Output(), out, err);
}

// The family's listing has to decode the whole archive (a compressed tar): a total for the
// progress line would double the work.
bool ListingReadsEverything(TArchiverType type) { return type == atTgz || type == atBZ2; }

}  // namespace

int RunCommand(const TCommandLine& line, std::FILE* out, std::FILE* err, bool progress) {
    if (line.command == TCommand::Type) {
        TArchiverType type = DetectArchiverType(line.archive, true);
        if (type == atNone) type = DetectArchiverType(line.archive, false);
        std::fprintf(out, "%s\n", ArchiverTypeName(type));
        return 0;
    }

    TArchiveFile file;
    file.SetFileName(line.archive);
    if (line.type) file.SetArchiverType(*line.type);
    file.SetOutputSize(line.outputSize);
    file.Options() = line.options;
    TCommandPrinter printer(line.printCommand, err);
    // Ended before the command's own messages (and before --print-command's line).
    std::optional<TProgressLine> progressLine;
    // The libraries' progress messages come to the relay's window: it is the window of every
    // command (a library that serves no listing, such as ZIP32J.DLL, has no owner window
    // registered) and the owner window of the back-end for the command's duration.
    std::optional<TProgressRelay> relay;
    const bool showsProgress = progress && line.command != TCommand::List &&
                               line.command != TCommand::Check && line.command != TCommand::Cat;
    if (showsProgress) {
        progressLine.emplace(err);
        relay.emplace([&progressLine](int32_t state, MZ_EXTRACTINGINFOEX* info, bool&) {
            progressLine->Update(state, info);
        });
    }
    const HWND window = relay ? relay->Window() : 0;

    if (line.command == TCommand::Pack) {
        if (progressLine) {
            // The component's own listing reports each file it finds; the library's messages
            // come to the relay.
            progressLine->SetListingDirectory(line.baseDir);
            file.OnProgress = [&progressLine](TArchiveFile*, int32_t state,
                                              MZ_EXTRACTINGINFOEX* info, bool&) {
                if (state == MZ_ARCEXTRACT_LISTING) progressLine->Update(state, info);
            };
        }
        printer.Watch(file.LastCommand());
        // No names: the whole base directory, as the component lists an empty file list.
        int32_t result = file.PackFiles(window, nullptr, line.baseDir, FileListOf(line.names));
        if (progressLine) progressLine->Finish();
        return Finish(line, result, file.Output(), out, err,
                      ArjRefusal(file, line.command, result));
    }

    TArchiver& archiver = ChooseBackend(file, line);
    TArchiverOptions& options = file.Options();
    TProgressRelay::TAttachment attachment(relay ? &*relay : nullptr, archiver);
    printer.Watch(archiver.LastCommand);
    int32_t result = 0;
    switch (line.command) {
        case TCommand::Extract:
            // Folders are kept unless the user says otherwise: x=1 is "with paths" in every
            // family's switches (x=0, or a library's own switch, still leaves them out).
            if (options.x == -1) options.x = 1;
            if (progressLine && !ListingReadsEverything(file.ArchiverType())) {
                try {
                    if (auto total = TotalOriginalSize(archiver, line))
                        progressLine->SetTotal(*total);
                } catch (const std::exception&) {
                    // The extraction itself says what is wrong.
                }
            }
            result = archiver.Extract(window, line.archive, options, line.baseDir,
                                      FileListOf(line.names),
                                      options.ResFileUsage.Contains(ruOnUnpack), file.Output());
            break;
        case TCommand::Delete:
            archiver.LoadPackDLL();
            result =
                archiver.Delete(window, line.archive, options, line.baseDir, FileListOf(line.names),
                                options.ResFileUsage.Contains(ruOnRemoveItem), file.Output());
            break;
        case TCommand::Update:
            archiver.LoadPackDLL();
            result =
                archiver.Update(window, line.archive, options, line.baseDir, FileListOf(line.names),
                                options.ResFileUsage.Contains(ruOnUpdate), file.Output());
            break;
        case TCommand::Sfx:
            archiver.LoadPackDLL();
            result = archiver.MakeSfx(window, line.archive, options, line.baseDir, file.Output());
            break;
        case TCommand::List: return ListMembers(archiver, line, out, err);
        case TCommand::Check: {
            bool valid = archiver.CheckArchive(line.archive, line.checkMode, 0) != 0;
            std::fprintf(out, "%s\n", valid ? text::CheckPassed : text::CheckFailed);
            return valid ? 0 : 1;
        }
        case TCommand::Cat: return CatMember(file, archiver, line, out, err);
        case TCommand::Pack:
        case TCommand::Type: break;  // handled above
    }
    if (progressLine) progressLine->Finish();
    return Finish(line, result, file.Output(), out, err, ArjRefusal(file, line.command, result));
}

}  // namespace mizuru::cli
