// What the writer packs, the reader gives back, and gzip and bzip2 read every member's data.
#include "BgaTestSupport.h"

#include "plugins/common/NameConversion.h"

namespace bgatest {
namespace {

// Packs lists of items with writeArchive and reads them back, once for each method, which the test
// parameter supplies through options(). One test compares the members with the items, another
// hands the compressed data to the gzip or bzip2 program, and the last two look at thread counts
// and at level 0. The writer keeps the order of the items, so members and items are compared index
// by index.
class RoundTrip : public ::testing::TestWithParam<Method> {
protected:
    WriterOptions options(int level = -1, unsigned threads = 0) const {
        WriterOptions o;
        o.method = GetParam();
        o.level = level;
        o.threads = threads;
        return o;
    }
    const char *peer() const { return GetParam() == Method::Gzip ? "gzip" : "bzip2"; }
    ScratchDir dir{"mizuru-bga"};
};

// Several chunks for either method (bzip2 chunks are up to 900 kB), run-heavy data among them.
Bytes largeMixed() {
    // The three parts make about 3 MB, which is at least four bzip2 chunks of 900 kB. bzip2 first
    // codes a run of four equal bytes as five, so data full of such runs fills a block sooner than
    // its input size suggests.
    Bytes data = textLike(1'500'000, 7);
    const Bytes runs = fourByteRuns(1'200'000, 8);
    data.insert(data.end(), runs.begin(), runs.end());
    const Bytes noise = randomBytes(300'000, 9);
    data.insert(data.end(), noise.begin(), noise.end());
    return data;
}

TEST_P(RoundTrip, TreeOfEveryKindComesBackWhole) {
    const std::vector<Item> items = {
        {"readme.txt", textLike(200'000, 1)},
        {"bin/", {}},
        {"bin/empty", {}},
        {"bin/table.dat", fourByteRuns(100'000, 2)},
        {"docs/日本語の名前.txt", bytesOf("こんにちは")},
        {"raw/\xff\xfe name.bin", bytesOf("bytes that are no UTF-8 name")},
        {"noise.dat", randomBytes(70'000, 3)},
        {"nested.zip", textLike(50'000, 4)},
        {"large.txt", largeMixed()},
    };
    const std::string archive = dir / "tree.bga";
    writeArchive(archive, items, options());

    ArchiveReader reader(archive);
    ASSERT_EQ(reader.members().size(), items.size());
    EXPECT_FALSE(reader.trailingProblem());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Member &m = reader.members()[i];
        SCOPED_TRACE(items[i].name);
        EXPECT_EQ(m.name, items[i].name);
        EXPECT_FALSE(m.problem);
        EXPECT_EQ(m.method, GetParam());
        EXPECT_EQ(m.originalSize, items[i].data.size());
        EXPECT_EQ(extractBytes(reader, m), items[i].data);
        // DOS times count in steps of two seconds, so an even number of seconds such as this one
        // comes back exactly; an odd one could not.
        EXPECT_EQ(m.modified(), 1700000000);
    }
    EXPECT_TRUE(checkArchive(reader).empty());

    const Member &directory = reader.members()[1];
    EXPECT_TRUE(directory.isDirectory);
    EXPECT_EQ(directory.attributes & header::kAttributeDirectory, header::kAttributeDirectory);
    EXPECT_EQ(directory.directoryBytes, "bin\\");
    // What does not shrink, what is empty and archives are stored; the rest is compressed.
    for (const char *name : {"bin/empty", "noise.dat", "nested.zip"})
        EXPECT_TRUE(findMember(reader, name)->stored) << name;
    for (const char *name : {"readme.txt", "bin/table.dat", "large.txt"}) {
        const Member &m = *findMember(reader, name);
        EXPECT_FALSE(m.stored) << name;
        EXPECT_LT(m.compressedSize, m.originalSize) << name;
        EXPECT_TRUE(m.payloadCrc) << name;
    }
    // Names in the archive's code page where they have a form there; others as their bytes.
    const Member &japanese = *findMember(reader, "docs/日本語の名前.txt");
    EXPECT_EQ(japanese.fileBytes, *mizuru::plugin::utf8ToCp932("日本語の名前.txt"));
    EXPECT_EQ(japanese.directoryBytes, "docs\\");
    const Member &raw = reader.members()[5];
    EXPECT_EQ(raw.fileBytes, "\xff\xfe name.bin");
    // The name still equals the item's name, because bytes that can't be decoded are passed
    // through; this flag tells that case from a decoded name.
    EXPECT_FALSE(raw.nameConverted);
}

TEST_P(RoundTrip, EveryMemberDataPassesThePeerTool) {
    const std::vector<Item> items = {
        {"one.txt", textLike(5'000, 11)},
        {"runs.dat", fourByteRuns(2'500'000, 12)},
        {"large.txt", largeMixed()},
    };
    for (int level : {-1, 1}) {
        SCOPED_TRACE(level);
        const std::string archive = dir / ("peer" + std::to_string(level) + ".bga");
        writeArchive(archive, items, options(level));
        ArchiveReader reader(archive);
        ASSERT_EQ(reader.members().size(), items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            const Member &m = reader.members()[i];
            // A stored member holds the plain bytes, without a gzip or bzip2 stream around them,
            // and the peer program would reject it.
            ASSERT_FALSE(m.stored) << m.name;
            // The peer checks the data against the CRCs we computed from the input.
            const std::string payload = dir / "payload";
            writeFile(payload, payloadOf(archive, m));
            // The data goes in through standard input, since gzip judges a named file by its
            // suffix and this one has none.
            const auto tested = RunShell(std::string(peer()) + " -t < " + ShellQuote(payload));
            EXPECT_EQ(tested.status, 0) << m.name << ": " << tested.output;
        }
    }
}

TEST_P(RoundTrip, OutputDoesNotDependOnTheNumberOfThreads) {
    const std::vector<Item> items = {
        {"a.txt", textLike(700'000, 21)},         {"b/", {}},
        {"b/c.dat", fourByteRuns(1'000'000, 22)}, {"d.bin", randomBytes(100'000, 23)},
        {"e.txt", textLike(3'000, 24)},           {"large.txt", largeMixed()},
    };
    writeArchive(dir / "one.bga", items, options(-1, 1));
    writeArchive(dir / "four.bga", items, options(-1, 4));
    // Comparing the whole files covers headers, member order and the places where the data is cut
    // into chunks. A chunk size that followed the thread count would show up here.
    EXPECT_EQ(readFile(dir / "one.bga"), readFile(dir / "four.bga"));
}

TEST_P(RoundTrip, LevelZeroStoresEveryMember) {
    const std::vector<Item> items = {{"a.txt", textLike(100'000, 31)}, {"d/", {}}, {"d/b.txt", textLike(10, 32)}};
    writeArchive(dir / "stored.bga", items, options(0));
    ArchiveReader reader(dir / "stored.bga");
    ASSERT_EQ(reader.members().size(), 3u);
    // Index 1 is the directory d/, which has no data to compare. The other two are text that would
    // normally shrink or is very short, and at level 0 their payload must be the input itself.
    for (std::size_t i : {0u, 2u}) {
        const Member &m = reader.members()[i];
        EXPECT_TRUE(m.stored);
        EXPECT_EQ(m.arcType, header::kArcTypeStored);
        EXPECT_EQ(payloadOf(dir / "stored.bga", m), items[i].data);
    }
}

// Each TEST_P above runs once per method. The lambda gives the suffix of the test name, which
// GoogleTest requires to be unique and free of punctuation, so failures read as Gzip or Bzip2 and
// not as 0 or 1.
INSTANTIATE_TEST_SUITE_P(BothMethods, RoundTrip, ::testing::Values(Method::Gzip, Method::Bzip2),
                         [](const auto &info) { return info.param == Method::Gzip ? "Gzip" : "Bzip2"; });

}  // namespace
}  // namespace bgatest
