// The dropped-file list and the archive names: the bytes of a name must survive, and every
// archive must be named after its file.
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/BatchPacking.h"
#include "app/DroppedFiles.h"

using namespace std::string_literals;

namespace mizuru::app {
namespace {

using Paths = std::vector<std::string>;

// `uriList` is a std::string and not a char pointer because one case carries a NUL byte, which
// would cut a C string short. `expected` is compared in order, and an empty list means that every
// line was skipped.
struct UriListCase {
    const char* what;
    std::string uriList;
    Paths expected;
};

// Instantiated cases are registered as `Cases/UriListTest`, so the plain TEST below can use the
// same suite name without a clash.
class UriListTest : public testing::TestWithParam<UriListCase> {};

TEST_P(UriListTest, DecodesLocalFilesOnly) {
    EXPECT_EQ(LocalPathsFromUriList(GetParam().uriList), GetParam().expected) << GetParam().what;
}

// For example, `%83%65` must give the two bytes 0x83 0x65, and `b%25.txt` must give `b%.txt`. The
// `s` suffix keeps the final `\0` inside the string; a plain literal would end before it. A
// skipped line must not end the reading: `/d/kept` comes after three refused entries and is still
// returned.
INSTANTIATE_TEST_SUITE_P(
    Cases, UriListTest,
    testing::Values(
        UriListCase{
            "several files, CR LF, in list order", "file:///d/b.txt\r\nfile:///d/a.txt\r\n", {"/d/b.txt", "/d/a.txt"}},
        UriListCase{"LF only, no final line end", "file:///d/x\nfile:///d/y", {"/d/x", "/d/y"}},
        UriListCase{"escapes decode to bytes, not text",
                    "file:///d/%83%65.txt\r\nfile:///d/a%20b%25.txt\r\n",
                    {"/d/\x83\x65.txt", "/d/a b%.txt"}},
        UriListCase{
            "bytes that are not valid UTF-8 pass unescaped too", "file:///d/\x83\x65.txt\r\n", {"/d/\x83\x65.txt"}},
        UriListCase{"a '%' without two hex digits stays", "file:///d/100%\r\nfile:///d/%g1\r\n", {"/d/100%", "/d/%g1"}},
        UriListCase{"localhost and file:/path are local, scheme in any case",
                    "file://localhost/d/x\r\nfile:/d/y\r\nFILE:///d/z\r\n",
                    {"/d/x", "/d/y", "/d/z"}},
        UriListCase{"other hosts and schemes are ignored",
                    "file://elsewhere.example/d/x\r\nhttp://example.com/a.txt\r\nsmb://h/s/f\r\n"
                    "file:///d/kept\r\n",
                    {"/d/kept"}},
        UriListCase{"comments, blank lines, a trailing NUL", "# comment\r\n\r\nfile:///d/x\r\n\0"s, {"/d/x"}},
        UriListCase{"relative, empty and NUL-holding paths are ignored",
                    "file:d/x\r\nfile://\r\nfile:///d/a%00b\r\nfile:\r\n",
                    {}}));

TEST(UriListTest, ThisMachinesHostNameIsLocal) {
    // gethostname may leave a cut name without a terminator. The array starts zeroed and the call
    // gets one byte less than its size, so the last byte stays zero.
    char host[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(LocalPathsFromUriList("file://" + std::string(host) + "/d/x\r\n"), Paths{"/d/x"});
}

// `extension` includes its dot, and `expected` is the whole path, so a change to the directory
// part fails the case too.
struct ArchiveNameCase {
    std::string path;
    std::string extension;
    std::string expected;
};

class ArchiveNameTest : public testing::TestWithParam<ArchiveNameCase> {};

TEST_P(ArchiveNameTest, ReplacesTheNamesLastExtension) {
    EXPECT_EQ(ArchiveNameFor(GetParam().path, GetParam().extension), GetParam().expected);
}

// Only the text from the last dot of the file name is replaced: `a.b.txt` with `.lzh` gives
// `a.b.lzh`, and `name.` loses its bare dot and becomes `name.lzh`. When the file already has the
// wanted extension, as `x.zip` does, the archive name equals the input path.
INSTANTIATE_TEST_SUITE_P(Cases, ArchiveNameTest,
                         testing::Values(ArchiveNameCase{"/data/report.txt", ".zip", "/data/report.zip"},
                                         ArchiveNameCase{"/data/a.b.txt", ".lzh", "/data/a.b.lzh"},
                                         ArchiveNameCase{"/data/README", ".cab", "/data/README.cab"},
                                         // A leading dot starts the extension: the archive is named by it alone.
                                         ArchiveNameCase{"/data/.profile", ".cab", "/data/.cab"},
                                         // Dots of directories play no part.
                                         ArchiveNameCase{"/v1.2/x.y/notes", ".zip", "/v1.2/x.y/notes.zip"},
                                         ArchiveNameCase{"/data/x.zip", ".zip", "/data/x.zip"},
                                         ArchiveNameCase{"/data/name.", ".lzh", "/data/name.lzh"},
                                         ArchiveNameCase{"/data/\x83\x65.txt", ".lzh", "/data/\x83\x65.lzh"},
                                         // No length limit on the path.
                                         ArchiveNameCase{"/" + std::string(300, 'd') + "/f.txt", ".cab",
                                                         "/" + std::string(300, 'd') + "/f.cab"}));

// The first flag selects `.lzh` and the second `.zip`. Only the call with both set shows which one
// wins.
TEST(ChosenExtensionTest, LhaThenZipElseCab) {
    EXPECT_EQ(ChosenExtension(false, false), ".cab");  // nothing checked, as at start
    EXPECT_EQ(ChosenExtension(true, false), ".lzh");
    EXPECT_EQ(ChosenExtension(false, true), ".zip");
    EXPECT_EQ(ChosenExtension(true, true), ".lzh");
}

}  // namespace
}  // namespace mizuru::app
