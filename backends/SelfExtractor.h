// Self-extracting files that a back-end joins itself: a stub program followed by the archive
// (the ZIP back-end, before ZIP32J.DLL fixes the offsets; the TAR family, which needs nothing
// more).
#pragma once

#include <string>

namespace mizuru {

// The archive's name with its extension replaced by ".EXE" (appended when it has none), in dir
// when a directory is given.
std::string SelfExtractorName(const std::string& archiveName, const std::string& dir);

// Writes outputName as the stub's bytes immediately followed by the archive's. The archive,
// the output and the stub are opened in this order before anything is copied; an output that
// is one of the two inputs is refused before it is created, since creating truncates it. The
// output gets execute permission for whoever may read it. Errors are the platform's
// file-stream errors.
void JoinStubAndArchive(const std::string& stubPath, const std::string& archiveName,
                        const std::string& outputName);

}  // namespace mizuru
