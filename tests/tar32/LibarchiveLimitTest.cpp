// The extraction driver over libarchive's members (plugins/libarchive) under a small expansion
// limit: data whose size no header gives (a lone compressed file) is stopped as it is written, by
// extraction and by ExtractMem, and the partial file is removed.
#include <gtest/gtest.h>

#include "mizuru/arcapi.h"
#include "plugins/common/ExtractionDriver.h"
#include "plugins/libarchive/Members.h"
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

    la::ArchiveMembers members({archive}, la::ReadFormats::TarFamily);
    plugin::ExtractRules rules;
    rules.destination = dir / "out";
    rules.expansionLimit = small;
    plugin::OutputBuffer messages;
    try {
        plugin::extractMembers(members, rules, plugin::ProgressSender(plugin::OwnerWindows::Owner{}), messages);
        ADD_FAILURE() << "extracted";
    } catch (const plugin::ArchiverError &e) {
        EXPECT_EQ(e.code(), MZ_ERROR_EXPANSION_LIMIT) << e.what();
    }
    EXPECT_TRUE(fs::is_empty(dir / "out")) << "no partial file";

    std::vector<uint8_t> buffer(2 << 20);
    uint32_t written = 0;
    try {
        la::ArchiveMembers again({archive}, la::ReadFormats::TarFamily);
        plugin::extractToMemory(again, "same", small, plugin::ProgressSender(plugin::OwnerWindows::Owner{}),
                                buffer.data(), static_cast<uint32_t>(buffer.size()), written);
        ADD_FAILURE() << "extracted to memory";
    } catch (const plugin::ArchiverError &e) {
        EXPECT_EQ(e.code(), MZ_ERROR_EXPANSION_LIMIT) << e.what();
    }
}
