/*
 * Uses the public headers from outside: prints report.lzh's detected type and a struct size,
 * exiting 0 when both type checks hold.
 */
#include <cstdio>

#include <mizuru/arcapi.h>

#include "archives/ARCHIVES.h"

int main() {
    mizuru::TArchiveFile file;
    mizuru::TArchiverType type = mizuru::DetectArchiverType("report.lzh", true);
    std::printf("%s %d\n", mizuru::ArchiverTypeName(type), static_cast<int>(sizeof(MZ_EXTRACTINGINFOEX)));
    return type == mizuru::atLha && file.ArchiverType() == mizuru::atAutoDetect ? 0 : 1;
}
