// The shared extraction over libarchive (plugins/libarchive) under a small expansion limit: data
// whose size no header gives (a lone compressed file) is stopped as it is written, by
// extraction and by ExtractMem, and the partial file is removed.
#include <gtest/gtest.h>

#include "mizuru/arcapi.h"
#include "plugins/libarchive/Extraction.h"
#include "tests/tar32/TarTestSupport.h"

using namespace tartest;
namespace la = mizuru::libarchive;
namespace plugin = mizuru::plugin;

TEST(LibarchiveLimit, DataWithoutADeclaredSizeIsStoppedAsItComes) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"gzip"}));
    ScratchDir dir;
    // Not zeros: those would read as the end of an empty tar.
    writeText(dir / "same", std::string(4 << 20, 'z'));
    ASSERT_EQ(RunShell("gzip -9 " + ShellQuote(dir / "same")).status, 0);
    const std::string archive = dir / "same.gz";
    const plugin::ExpansionLimit small{false, 10, 1 << 20};  // 1 MiB: the archive is 4 KB

    la::ArchiveReader reader({archive}, la::ReadFormats::TarFamily);
    la::ExtractOptions options;
    options.destination = dir / "out";
    options.expansionLimit = small;
    plugin::OutputBuffer messages;
    try {
        la::extractMembers(reader, options, plugin::ProgressSender(plugin::OwnerWindows::Owner{}), messages);
        ADD_FAILURE() << "extracted";
    } catch (const plugin::ArchiverError &e) {
        EXPECT_EQ(e.code(), MZ_ERROR_EXPANSION_LIMIT) << e.what();
    }
    EXPECT_TRUE(fs::is_empty(dir / "out")) << "no partial file";

    std::string buffer(2 << 20, '\0');
    uint32_t written = 0;
    try {
        la::extractToMemory({archive}, la::ReadFormats::TarFamily, "same", {},
                            plugin::ProgressSender(plugin::OwnerWindows::Owner{}), buffer.data(),
                            static_cast<uint32_t>(buffer.size()), written, small);
        ADD_FAILURE() << "extracted to memory";
    } catch (const plugin::ArchiverError &e) {
        EXPECT_EQ(e.code(), MZ_ERROR_EXPANSION_LIMIT) << e.what();
    }
}
