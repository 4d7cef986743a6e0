#include "cli/Commands.h"

#include <cstring>
#include <optional>
#include <vector>

#include "archives/ProgressRelay.h"
#include "platform/TextEscape.h"

namespace mizuru::cli {
namespace {

// The library's message: the output buffer up to its first NUL.
std::string OutputText(const std::string& output) { return output.c_str(); }

TFileList FileListOf(const std::vector<std::string>& names) {
    return TFileList(names.begin(), names.end());
}

void PrintProgress(std::FILE* err, int32_t state, const MZ_EXTRACTINGINFOEX* info) {
    if (!info) return;
    if (state == MZ_ARCEXTRACT_BEGIN || state == MZ_ARCEXTRACT_LISTING) {
        const std::string name(info->exinfo.szSourceFileName,
                               strnlen(info->exinfo.szSourceFileName, MZ_FNAME_MAX32));
        std::fprintf(err, "%s %s\n", state == MZ_ARCEXTRACT_LISTING ? "found" : "     ",
                     platform::EscapeControlCharacters(name).c_str());
    }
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

// The exit status for a library result, with its message when it failed.
int Finish(const TCommandLine& line, int32_t result, const std::string& output, std::FILE* out,
           std::FILE* err) {
    std::string message = OutputText(output);
    if (line.showOutput && !message.empty()) {
        // cat's standard output carries the member's bytes.
        std::FILE* target = line.command == TCommand::Cat ? err : out;
        std::fprintf(target, "%s%s", message.c_str(), message.ends_with('\n') ? "" : "\n");
    }
    if (result == 0) return 0;
    std::fprintf(err, "mizuru-arc: the library returned %d (0x%X)%s%s\n", result,
                 static_cast<unsigned>(result), !line.showOutput && !message.empty() ? ": " : "",
                 !line.showOutput ? message.c_str() : "");
    return 1;
}

std::string DosDateTime(uint16_t date, uint16_t time) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (date >> 9),
                  (date >> 5) & 15u, date & 31u, time >> 11, (time >> 5) & 63u, (time & 31u) * 2);
    return text;
}

std::string FieldText(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

int ListMembers(TArchiver& archiver, const TCommandLine& line, std::FILE* out, std::FILE* err) {
    MZ_HARC handle = archiver.OpenArchive(0, line.archive, 0);
    if (handle == 0) {
        std::fprintf(err, "mizuru-arc: cannot open %s as an archive\n", line.archive.c_str());
        return 1;
    }
    // A damaged archive lists what can be read and ends with the damage's code in place of -1.
    int32_t ending = -1;
    std::vector<std::string> patterns =
        line.names.empty() ? std::vector<std::string>{"*"} : line.names;
    for (const auto& pattern : patterns) {
        MZ_INDIVIDUALINFO info{};
        int32_t result = archiver.FindFirst(handle, &info, pattern);
        while (result == 0) {
            // A name's control characters are escaped: a line break in it must not make a line
            // of its own that reads like another member.
            std::fprintf(
                out, "%10u %10u %3u.%u%% %s %-7s %-5s %s\n", info.dwOriginalSize,
                info.dwCompressedSize, info.wRatio / 10u, info.wRatio % 10u,
                DosDateTime(info.wDate, info.wTime).c_str(),
                platform::EscapeControlCharacters(FieldText(info.szMode, sizeof info.szMode))
                    .c_str(),
                FieldText(info.szAttribute, sizeof info.szAttribute).c_str(),
                platform::EscapeControlCharacters(
                    FieldText(info.szFileName, sizeof info.szFileName))
                    .c_str());
            info = MZ_INDIVIDUALINFO{};
            result = archiver.FindNext(handle, &info);
        }
        if (result != -1 && ending == -1) ending = result;
    }
    archiver.CloseArchive(handle);
    if (ending == -1) return 0;
    std::fprintf(err, "mizuru-arc: the listing ends with %s %d (0x%X)\n",
                 ending > 0 && ending < 0x8000 ? "warning" : "error", ending,
                 static_cast<unsigned>(ending));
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

    if (line.command == TCommand::Pack) {
        if (progress) {
            file.OnProgress = [err](TArchiveFile*, int32_t state, MZ_EXTRACTINGINFOEX* info,
                                    bool&) { PrintProgress(err, state, info); };
        }
        printer.Watch(file.LastCommand());
        // No names: the whole base directory, as the component lists an empty file list.
        int32_t result = file.PackFiles(0, nullptr, line.baseDir, FileListOf(line.names));
        return Finish(line, result, file.Output(), out, err);
    }

    TArchiver& archiver = ChooseBackend(file, line);
    TArchiverOptions& options = file.Options();
    // The library's progress is printed for the operation's duration, as packing does through
    // the component's OnProgress.
    std::optional<TProgressRelay> relay;
    if (progress)
        relay.emplace([err](int32_t state, MZ_EXTRACTINGINFOEX* info, bool&) {
            PrintProgress(err, state, info);
        });
    TProgressRelay::TAttachment attachment(relay ? &*relay : nullptr, archiver);
    printer.Watch(archiver.LastCommand);
    int32_t result = 0;
    switch (line.command) {
        case TCommand::Extract:
            result =
                archiver.Extract(0, line.archive, options, line.baseDir, FileListOf(line.names),
                                 options.ResFileUsage.Contains(ruOnUnpack), file.Output());
            break;
        case TCommand::Delete:
            archiver.LoadPackDLL();
            result = archiver.Delete(0, line.archive, options, line.baseDir, FileListOf(line.names),
                                     options.ResFileUsage.Contains(ruOnRemoveItem), file.Output());
            break;
        case TCommand::Update:
            archiver.LoadPackDLL();
            result = archiver.Update(0, line.archive, options, line.baseDir, FileListOf(line.names),
                                     options.ResFileUsage.Contains(ruOnUpdate), file.Output());
            break;
        case TCommand::Sfx:
            archiver.LoadPackDLL();
            result = archiver.MakeSfx(0, line.archive, options, line.baseDir, file.Output());
            break;
        case TCommand::List: return ListMembers(archiver, line, out, err);
        case TCommand::Check: {
            bool valid = archiver.CheckArchive(line.archive, line.checkMode, 0) != 0;
            std::fprintf(out, "%s\n", valid ? "ok" : "bad");
            return valid ? 0 : 1;
        }
        case TCommand::Cat: return CatMember(file, archiver, line, out, err);
        case TCommand::Pack:
        case TCommand::Type: break;  // handled above
    }
    return Finish(line, result, file.Output(), out, err);
}

}  // namespace mizuru::cli
