// The small pack command the tests' own back-ends build: "u", -+, a, p, r, the user options
// and the common tail, the way every real back-end assembles its text.
#pragma once

#include <string>

#include "archives/ARCHIVES.h"

namespace mizuru::test_support {

inline std::string BuildTestPackCommand(const TArchiverOptions& options, const std::string& archiveName,
                                        const std::string& baseDir, const TFileList& files, bool useResFile) {
    TCmdOpt cmd;
    cmd.Add("-+");
    cmd.AddNumberOption("a", options.a);
    cmd.AddNumberOption("p", options.p);
    cmd.AddNumberOption("r", options.r);
    cmd.Add(options.UserOptions);
    TArchiver::AddArchiveAndDir(cmd, archiveName, baseDir);
    TArchiver::AddFileList(cmd, options, files, useResFile);
    return "u" + cmd.CmdLine;
}

}  // namespace mizuru::test_support
