// Cabinet sets spanning several files (tests/cab/data/make_cabinet_set.py writes the three of
// the fixture): read from any of their cabinets as cabextract reads them, and what goes wrong
// when one is missing or a header points elsewhere.
#include "plugins/cab/CabExtract.h"
#include "plugins/cab/CabReader.h"
#include "plugins/cab/CabWriter.h"
#include "tests/cab/CabTestSupport.h"

namespace cab = mizuru::cab;
using cabtest::ScratchDir;

namespace {

const cabtest::fs::path kFixtures = cabtest::fs::path(MIZURU_TEST_SOURCE_DIR) / "tests/cab/data";

// The set's cabinets copied into `directory`.
void copySet(const cabtest::fs::path &directory) {
    cabtest::fs::create_directories(directory);
    for (const char *name : {"set-1.cab", "set-2.cab", "set-3.cab"})
        cabtest::fs::copy_file(kFixtures / name, directory / name);
}

std::vector<std::string> namesOf(const cab::Cabinet &cabinet) {
    std::vector<std::string> names;
    for (const cab::Member &member : cabinet.members()) names.push_back(member.name);
    return names;
}

TEST(CabinetSet, ReadFromAnyOfItsCabinetsAsCabextractReadsIt) {
    CABTEST_REQUIRE_TOOL("cabextract");
    ScratchDir dir;
    copySet(dir.path() / "set");
    const auto peer = cabtest::run("cabextract -q -d " + cabtest::quote(dir / "by-cabextract") + " " +
                                   cabtest::quote(dir / "set/set-1.cab"));
    ASSERT_EQ(peer.status, 0) << peer.output;
    const auto expected = cabtest::readTree(dir.path() / "by-cabextract");
    ASSERT_EQ(expected.size(), 5u);

    const std::vector<std::string> names = {"alone.txt", "before.txt", "spans.bin", "last.txt", "Sub/nested.txt"};
    for (const char *start : {"set-1.cab", "set-2.cab", "set-3.cab"}) {
        SCOPED_TRACE(start);
        const std::string path = dir / ("set/" + std::string(start));
        cab::Cabinet cabinet(path);
        EXPECT_TRUE(cabinet.partOfSet());
        EXPECT_EQ(namesOf(cabinet), names);
        EXPECT_EQ(cabinet.otherCabinetsOfSet().size(), 2u);
        EXPECT_TRUE(cabinet.cabinetsNotFound().empty());
        const auto out = dir.path() / (std::string("out-") + start);
        const auto report = cab::extractMembers(cabinet, out.string(), {});
        EXPECT_EQ(report.extracted.size(), 5u);
        EXPECT_EQ(cabtest::readTree(out), expected);
        EXPECT_NO_THROW(cab::checkCabinet(path, cab::CheckDepth::Data, false));
    }
}

TEST(CabinetSet, AMissingCabinetFailsOnlyTheMembersThatContinueInIt) {
    ScratchDir dir;
    copySet(dir.path() / "set");
    cabtest::fs::remove(dir.path() / "set/set-3.cab");
    const std::string path = dir / "set/set-1.cab";
    cab::Cabinet cabinet(path);
    EXPECT_EQ(cabinet.cabinetsNotFound(), std::vector<std::string>{"Set-3.CAB"});
    EXPECT_EQ(namesOf(cabinet), (std::vector<std::string>{"alone.txt", "before.txt", "spans.bin"}));
    cab::NullSink whole;
    EXPECT_NO_THROW(cabinet.decode(1, whole));
    EXPECT_EQ(whole.written, 20000u);
    cab::NullSink cut;
    EXPECT_EQ(cabtest::codeOf([&] { cabinet.decode(2, cut); }), MZ_ERROR_FILE_STYLE);
    EXPECT_EQ(cabtest::codeOf([&] { cab::checkCabinet(path, cab::CheckDepth::Structure, false); }),
              MZ_ERROR_FILE_STYLE);
    EXPECT_EQ(cabtest::codeOf([&] { cab::checkCabinet(path, cab::CheckDepth::Data, false); }), MZ_ERROR_FILE_STYLE);
}

// A header naming its own cabinet, or one outside the directory, leads nowhere: the chain ends
// there and the member that continues fails, with no loop and no file read from elsewhere.
TEST(CabinetSet, HeadersNamingItselfOrAnotherDirectoryAreNotFollowed) {
    ScratchDir dir;
    copySet(dir.path() / "set");
    cabtest::fs::copy_file(kFixtures / "set-2.cab", dir.path() / "t2.cab");  // what "../t2.CAB" would find
    const auto first = dir.path() / "set/set-1.cab";
    cabtest::patchBytes(first, cabtest::findBytes(first, "Set-2.CAB"), "SET-1.cab");
    cab::Cabinet looping(first.string());
    EXPECT_TRUE(looping.otherCabinetsOfSet().empty());
    cab::NullSink sink;
    EXPECT_EQ(cabtest::codeOf([&] { looping.decode(2, sink); }), MZ_ERROR_FILE_STYLE);

    cabtest::patchBytes(first, cabtest::findBytes(first, "SET-1.cab"), "../t2.CAB");
    cab::Cabinet outside(first.string());
    EXPECT_TRUE(outside.otherCabinetsOfSet().empty());
    EXPECT_EQ(outside.cabinetsNotFound(), std::vector<std::string>{"../t2.CAB"});
    EXPECT_EQ(cabtest::codeOf([&] { outside.decode(2, sink); }), MZ_ERROR_FILE_STYLE);
}

// Packing into one cabinet of a set would pull the whole set into it: refused, nothing changed.
TEST(CabinetSet, AddingToACabinetOfASetIsRefused) {
    ScratchDir dir;
    copySet(dir.path() / "set");
    cabtest::writeFile(dir.path() / "new.txt", "new");
    const std::string path = dir / "set/set-2.cab";
    EXPECT_EQ(cabtest::codeOf([&] {
                  cab::packCabinet(path, {{"new.txt", dir / "new.txt"}}, {});
              }),
              MZ_ERROR_FILE_STYLE);
    EXPECT_EQ(cabtest::readFile(path), cabtest::readFile(kFixtures / "set-2.cab"));
}

}  // namespace
