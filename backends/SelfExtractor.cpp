/*
 * Names and writes self-extracting files, by copying a stub program and then an archive into one
 * new file.
 */
#include "backends/SelfExtractor.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "archives/ArchiverTypes.h"
#include "platform/Errors.h"
#include "platform/FileNames.h"
#include "platform/FileStream.h"

namespace mizuru {
namespace {

// Compares the files themselves, not the spelling of their paths, so a link to an input matches.
// An output that does not exist yet gives false.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

}  // namespace

std::string SelfExtractorName(const std::string& archiveName, const std::string& dir) {
    const std::string extension = platform::ExtractFileExt(archiveName);
    // With the extension ".tgz", "a/b.tgz" loses four characters and becomes "a/b.EXE".
    std::string name = archiveName.substr(0, archiveName.size() - extension.size()) + ".EXE";
    if (!dir.empty() && !IsUnset(dir))
        name = platform::JoinPath(dir, platform::ExtractFileName(name));
    return name;
}

void JoinStubAndArchive(const std::string& stubPath, const std::string& archiveName,
                        const std::string& outputName) {
    platform::TFileStream archive(archiveName, platform::FileMode::OpenRead);
    if (SameFile(outputName, archiveName) || SameFile(outputName, stubPath))
        throw platform::EFCreateError(outputName, EBUSY);
    {
        // The inner block closes the output before its permissions are changed.
        platform::TFileStream output(outputName, platform::FileMode::Create);
        platform::TFileStream stub(stubPath, platform::FileMode::OpenRead);
        output.CopyFrom(stub);
        output.CopyFrom(archive);
    }
    // A program: executable by whoever may read it (the read bits were created under the umask).
    struct stat made {};
    // Shifting the read bits right by two turns them into execute bits: 0644 becomes 0755, and
    // 0640 becomes 0750.
    if (::stat(outputName.c_str(), &made) == 0)
        ::chmod(outputName.c_str(), (made.st_mode & 07777) | ((made.st_mode & 0444) >> 2));
}

}  // namespace mizuru
