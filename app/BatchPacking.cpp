#include "app/BatchPacking.h"

#include <cstdio>
#include <exception>

#include "platform/FileNames.h"

namespace mizuru::app {

std::string ChosenExtension(bool lhaChecked, bool zipChecked) {
    if (lhaChecked) return ".lzh";
    if (zipChecked) return ".zip";
    return ".cab";
}

std::string ArchiveNameFor(const std::string& path, const std::string& extension) {
    // The extension is taken from the name alone, so dots in directory names play no part.
    std::string name = platform::ExtractFileName(path);
    std::string base = name.substr(0, name.size() - platform::ExtractFileExt(name).size());
    return platform::ExtractFilePath(path) + base + extension;
}

void ApplyStoredSettings(TArchiveFile& archiveFile) {
    archiveFile.BeginReadingSettings();
    try {
        archiveFile.SetFileName("*.lzh");
        archiveFile.SetOutputSize(0);
        TArchiverOptions& options = archiveFile.Options();
        options.a = 1;
        options.r = 0;
        options.w = UnsetString;
        options.jo = UnsetString;
        options.job = UnsetString;
        options.jyc = -1;
        options.jz = UnsetString;
        options.gr = UnsetString;
        options.ResFileUsage = {ruOnPack};
        archiveFile.SetArchiverType(atLha);
    } catch (...) {
        archiveFile.EndReadingSettings();
        throw;
    }
    archiveFile.EndReadingSettings();
}

namespace {

// The message of an error that ends a drop: EArchiver and the platform's errors say what went
// wrong; anything else still ends the drop with a message rather than the program.
std::string ErrorMessage(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& known) {
        return known.what();
    } catch (...) {
        return "An unexpected error stopped the packing.";
    }
}

std::string CodeText(int32_t code) {
    char text[48];
    std::snprintf(text, sizeof text, "%d (0x%X)", code, static_cast<unsigned>(code));
    return text;
}

std::string FailureLines(const std::vector<TPackFailure>& failures) {
    std::string lines;
    for (const auto& failure : failures) {
        lines += failure.path + "\n  result " + CodeText(failure.result);
        if (!failure.message.empty()) lines += ": " + failure.message;
        lines += "\n";
    }
    return lines;
}


}  // namespace

TBatchResult PackEachFile(TArchiveFile& archiveFile, HWND ownerWindow,
                          const std::vector<std::string>& paths, const std::string& extension) {
    TBatchResult result;
    for (std::size_t index = 0; index < paths.size(); ++index) {
        const std::string& path = paths[index];
        try {
            std::string name = platform::ExtractFileName(path);
            std::string dir = platform::ExtractFilePath(path);
            archiveFile.SetFileName(ArchiveNameFor(path, extension));
            archiveFile.SetOutputSize(8192);
            archiveFile.Options().a = 1;
            archiveFile.Options().ResFileUsage = {ruOnPack};
            archiveFile.Options().r = 1;
            int32_t code = archiveFile.PackFiles(ownerWindow, nullptr, dir, TFileList{name});
            if (code != 0) {
                // The libraries show no dialogs: keep their message for the report.
                result.failures.push_back({path, code, archiveFile.Output().c_str()});
            }
        } catch (...) {
            result.error = ErrorMessage(std::current_exception());
            result.stoppedAt = path;
            result.notAttempted.assign(paths.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                                       paths.end());
            break;
        }
    }
    return result;
}

std::optional<TErrorReport> DescribeProblems(const TBatchResult& result) {
    if (!result.error && result.failures.empty()) return std::nullopt;
    TErrorReport report;
    if (result.error) {
        report.text = *result.error;
        report.details = "Packing stopped at " + result.stoppedAt + "\n";
        if (!result.notAttempted.empty()) {
            report.details += "Not packed, skipped after the error:\n";
            for (const auto& path : result.notAttempted) report.details += "  " + path + "\n";
        }
        if (!result.failures.empty()) {
            report.text += "\n\nEarlier files of this drop were not packed either (see details).";
            report.details += "The library reported a failure for:\n" + FailureLines(result.failures);
        }
        return report;
    }
    report.text = result.failures.size() == 1 ? "This file was not packed:\n"
                                              : "These files were not packed:\n";
    for (const auto& failure : result.failures) report.text += failure.path + "\n";
    report.details = FailureLines(result.failures);
    return report;
}

}  // namespace mizuru::app
