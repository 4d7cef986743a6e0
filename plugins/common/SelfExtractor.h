// Making a self-extracting archive in a library (LHA's s, CAB's -f): one of our self-extracting
// programs (sfx/) followed by the archive's bytes, as an executable file.
#pragma once

#include <cstdint>
#include <string>

namespace mizuru::plugin {

// The self-extracting program's name: the archive's name with its extension replaced by ".EXE"
// (added when it has none), in `directory` when one is given, else beside the archive. The
// back-ends that join a program themselves (ZIP, the TAR family) name theirs the same way.
std::string selfExtractorPath(const std::string &archive, const std::string &directory);

// The stubs, looked for on the platform's data search path (beside the program, in its data
// directory, then on PATH): the console program and the windowed one.
inline constexpr const char *kConsoleStub = "sfx16.dat";
inline constexpr const char *kWindowedStub = "sfx32gui.dat";

// Writes `stubName`'s program followed by the archive's bytes from `archiveStart` on (an archive
// already behind a program loses that program) into `output`, through a temporary file renamed
// into place only when complete, and makes the result executable by whoever may read it.
// Throws ArchiverError: MZ_ERROR_NOT_EXIST when the stub is not found, MZ_ERROR_CANNOT_WRITE
// when `output` is the archive or the stub itself, MZ_ERROR_TMP_OPEN when its directory is
// missing, read and write errors.
void writeSelfExtractor(const std::string &stubName, const std::string &archive, uint64_t archiveStart,
                        const std::string &output);

}  // namespace mizuru::plugin
