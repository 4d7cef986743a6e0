// The ways a member's data is read when extracting: decoded whole (up to 16 MiB, on worker
// threads), streamed through zlib (larger) or libbz2 (bzip2 members). Each must give
// the file byte for byte, and each must refuse damaged data without leaving a broken file.
#include <gtest/gtest.h>

#include "mizuru/arcapi.h"
#include "plugins/zip/ZipEngine.h"
#include "tests/zip/ZipTestSupport.h"

namespace mizuru::ziptest {
namespace {

namespace z = mizuru::zip;

struct DataPath {
    const char *label;
    size_t textLines;      // the member's size: Text(lines)
    const char *zipFlags;  // how zip packs it
    bool sizeChecked;      // a damaged size field is caught (bzip2 ends where its stream ends)
};

uint32_t Get32(const std::string &bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

class ZipExtractPaths : public ::testing::TestWithParam<DataPath> {
protected:
    void SetUp() override { RequirePeerTools(); }
    TempDir dir;
};

TEST_P(ZipExtractPaths, ByteIdenticalAndDamageRefused) {
    const std::string content = Text(GetParam().textLines);
    WriteFile(dir.path() / "src/member.txt", content);
    WriteFile(dir.path() / "src/after.txt", "the member after it\n");
    std::string archive = dir / "a.zip";
    auto made = RunTool("cd " + Quote(dir / "src") + " && zip -q " + GetParam().zipFlags + " " + Quote(archive) +
                        " member.txt after.txt");
    ASSERT_EQ(made.status, 0) << made.output;

    ASSERT_EQ(z::extract(archive, dir / "out", {}).code, 0);
    EXPECT_TRUE(ReadFile(dir.path() / "out/member.txt") == content) << "member.txt differs";
    EXPECT_NO_THROW(z::check(archive, z::CheckDepth::FullCrc));

    // A byte of the member's data changed, then its size in the central directory: the
    // member is refused with a data error (or, where zip put the sizes into the member header
    // too, as headers that disagree), the file on disk stays, the next member is written.
    // member.txt comes first; zip puts its sizes into the member header.
    const std::string good = ReadFile(archive);
    const size_t data = 30 + 10 + (static_cast<uint8_t>(good[28]) | static_cast<uint8_t>(good[29]) << 8);
    const size_t central = good.find("PK\x01\x02");
    struct Damage {
        const char *what;
        size_t at;
    };
    std::vector<Damage> damages = {{"data", data + Get32(good, 18) / 2}};
    if (GetParam().sizeChecked) damages.push_back({"size", central + 24});
    for (const Damage &damage : damages) {
        std::string bytes = good;
        bytes[damage.at] ^= 0x21;
        std::string damaged = dir / (std::string(damage.what) + ".zip");
        WriteFile(damaged, bytes);
        WriteFile(dir.path() / "kept/member.txt", "precious");
        z::ExtractOptions always;
        always.overwrite = z::Overwrite::Always;
        auto result = z::extract(damaged, dir / "kept", always);
        EXPECT_TRUE(result.code == MZ_ERROR_FILE_CRC || result.code == MZ_ERROR_HUFFMAN_CODE ||
                    (result.code == MZ_ERROR_HEADER_BROKEN && std::string(damage.what) == "size"))
            << damage.what << ": " << std::hex << result.code;
        EXPECT_EQ(ReadFile(dir.path() / "kept/member.txt"), "precious") << damage.what;
        EXPECT_EQ(ReadFile(dir.path() / "kept/after.txt"), "the member after it\n") << damage.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ZipExtractPaths,
                         ::testing::Values(DataPath{"wholeDeflate", 20000, "-6", true},
                                           DataPath{"wholeStored", 20000, "-0", true},
                                           DataPath{"streamedDeflate", 420000, "-1", true},
                                           DataPath{"streamedStored", 420000, "-0", true},
                                           DataPath{"streamedBzip2", 20000, "-Z bzip2", true}),
                         [](const auto &info) { return std::string(info.param.label); });

}  // namespace
}  // namespace mizuru::ziptest
