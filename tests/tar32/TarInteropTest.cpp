// libtar32.so against the peers: what it writes, GNU tar, bsdtar and 7z read and extract
// byte-identical; what GNU tar writes, it extracts byte-identical; and a hostile archive writes
// nothing outside its destination.
#include "tests/tar32/TarTestSupport.h"

using namespace tartest;

namespace {

// One packing run of the first test: the archive to write, the switches to pack it with, and the
// type the result must have. Name and switches decide together: "-z" gives type 2 for ours.tgz but
// type 3 for ours.taz.
struct Compression {
    const char *archiveName;  // the name says compress (.taz) or nothing; the switch says the rest
    const char *switches;
    // The number TarGetArchiveType must return for the finished file, so a wrong choice of
    // compression shows even when the peers can read the result.
    int32_t typeCode;
};

const Compression kOurCompressions[] = {
    {"ours.tar", "", 1},     {"ours.tgz", "-z", 2},     {"ours.tar.gz", "-z9", 2},     {"ours.taz", "-z", 3},
    {"ours.tar.Z", "-z", 3}, {"ours.tar.bz2", "-B", 6}, {"ours-gnu.tgz", "-g -z1", 2},
};

// Packs the sample tree once per row, has three peers read the archive, then lets GNU tar unpack
// it and compares that tree with the source.
TEST(TarInterop, OurArchivesPassThePeersAndExtractByteIdenticalWithGnuTar) {
    // The ASSERT inside requireTools only leaves the helper; the macro around the call is what
    // stops this test when a tool is absent.
    ASSERT_NO_FATAL_FAILURE(requireTools({"tar", "bsdtar", "7z", "compress"}));
    ScratchDir dir;
    makeSampleTree(dir / "src");
    for (const Compression &c : kOurCompressions) {
        SCOPED_TRACE(c.archiveName);
        const std::string archive = dir / c.archiveName;
        // These seven names are the top-level entries of makeSampleTree; "sub" brings in the
        // nested file and the long name. An entry added there but not here would come out as
        // "missing: ..." in the comparison below.
        const auto packed = tar32().run("c " + std::string(c.switches) + " -f \"" + archive + "\" -o \"" +
                                        (dir / "src") + "/\" \"notes.txt\" \"data.bin\" \"sub\" \"empty\" \"link\" \"" +
                                        kJapaneseName + "\" \".hidden\"");
        ASSERT_EQ(packed.code, 0) << packed.output;
        EXPECT_EQ(archiveType(archive), c.typeCode);
        // Each command ends in a space because the quoted path is appended to it directly.
        for (const std::string peer : {"tar -tf ", "bsdtar -tf ", "7z t "}) {
            const auto listed = RunShell(peer + ShellQuote(archive));
            EXPECT_EQ(listed.status, 0) << peer << listed.output;
        }
        // A directory of its own for each archive: files left by an earlier row would hide a
        // member missing from this one. tar -C needs the directory to exist.
        const std::string out = dir / ("gnu-" + std::string(c.archiveName));
        fs::create_directories(out);
        const auto extracted = RunShell("tar -xf " + ShellQuote(archive) + " -C " + ShellQuote(out));
        ASSERT_EQ(extracted.status, 0) << extracted.output;
        // Compares names, kinds, contents and link targets; modes and times are not looked at.
        EXPECT_EQ(treeDifference(dir / "src", out), "");
    }
    // Plain ustar headers where they suffice: only the long name and the Japanese name need a
    // pax record.
    const std::string plain = readText(dir / "ours.tar");
    std::size_t paxRecords = 0;
    // The long name has 118 bytes, and 114 of them follow its last slash, so moving "sub" into the
    // ustar prefix field would still not make it fit the 100-byte name field.
    for (std::size_t at = plain.find("PaxHeader/"); at != std::string::npos; at = plain.find("PaxHeader/", at + 1))
        ++paxRecords;
    EXPECT_EQ(paxRecords, 2u);
}

TEST(TarInterop, GnuTarArchivesExtractByteIdenticalThroughTheLibrary) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"tar", "compress"}));
    ScratchDir dir;
    makeSampleTree(dir / "src");
    // A sparse file, as GNU tar stores it with -S.
    ASSERT_EQ(RunShell("truncate -s 3M " + ShellQuote(dir / "src/sparse.img") + " && printf end >> " +
                       ShellQuote(dir / "src/sparse.img"))
                  .status,
              0);
    // The flags end in f because the archive's path comes right after them. The first four rows
    // store the sparse file with -S; the posix and v7 rows carry it as an ordinary file of 3 MiB
    // and 3 bytes.
    const struct {
        const char *name;
        const char *flags;
        int32_t typeCode;
    } cases[] = {
        {"gnu.tar", "-cSf", 1},
        {"gnu.tgz", "-czSf", 2},
        {"gnu.tar.bz2", "-cjSf", 6},
        {"gnu.tar.Z", "-cZSf", 3},
        {"posix.tar", "--format=posix -cf", 1},
        {"v7.tar", "--format=v7 -cf", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = dir / c.name;
        // v7 keeps names of 99 bytes at most: that archive leaves the long name out.
        const std::string exclude = std::string(c.name) == "v7.tar" ? " --exclude=" + ShellQuote(kLongName) : "";
        const auto made = RunShell("tar " + std::string(c.flags) + " " + ShellQuote(archive) + exclude + " -C " +
                                   ShellQuote(dir / "src") + " .");
        ASSERT_EQ(made.status, 0) << made.output;
        EXPECT_EQ(archiveType(archive), c.typeCode);
        const std::string out = dir / ("ours-" + std::string(c.name));
        // The destination does not exist yet, so the extraction has to create it.
        const auto extracted = tar32().run(extractCommand(archive, out));
        ASSERT_EQ(extracted.code, 0) << extracted.output;
        // The v7 archive lacks the long name, so it leaves the source for the comparison;
        // otherwise the result would be "missing: sub/nnn...".
        if (!exclude.empty()) fs::remove(dir.path() / "src" / kLongName);
        EXPECT_EQ(treeDifference(dir / "src", out), "");
        // Puts the file back with the size and seed makeSampleTree uses (3000, 3), so a row added
        // after v7 still finds the same tree.
        if (!exclude.empty()) writeText(dir.path() / "src" / kLongName, textLike(3000, 3));
    }
}

TEST(TarInterop, AHostileArchiveWritesNothingOutsideTheDestination) {
    ScratchDir dir;
    const std::string outside = dir / "outside";
    fs::create_directories(outside);
    const std::string archive = dir / "hostile.tar";
    // Links come before the files that go through them, since members are stored in this order.
    // From dest/in, "../../outside" leads to the real directory next to dest. ok.txt stands last
    // to show that refused members do not end the run.
    writeText(archive, ustarMember("../climbed.txt", '0', "x") + ustarMember(outside + "/absolute.txt", '0', "x") +
                           ustarMember("esc", '2', "", outside) + ustarMember("esc/through.txt", '0', "x") +
                           ustarMember("up", '2', "", "../../outside") + ustarMember("up/through.txt", '0', "x") +
                           ustarMember("hard", '1', "", "../../outside/victim") + ustarMember("ok.txt", '0', "fine") +
                           ustarEnd());
    // This is the one entry `outside` may hold, which is why the counts below expect 1.
    writeText(dir / "outside/victim", "untouched");
    // Two levels deep, so that a name climbing with ".." still lands inside the scratch directory,
    // where the test can look for it.
    const std::string destination = dir / "dest/in";
    const auto result = tar32().run(extractCommand(archive, destination));
    EXPECT_EQ(result.code, MZ_ERROR_UNSAFE_PATH) << result.output;
    EXPECT_EQ(readText(destination + "/ok.txt"), "fine");
    EXPECT_FALSE(fs::exists(dir / "dest/climbed.txt"));
    EXPECT_FALSE(fs::exists(dir / "climbed.txt"));
    // absolute.txt or through.txt written here would raise the count to 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    // Writing through the hard link would leave the count at 1, so the content is checked too.
    EXPECT_EQ(readText(outside + "/victim"), "untouched");
    // is_symlink looks at the entry itself, where exists would follow it. A plain directory made
    // for esc/through.txt would pass; a link left behind would not.
    EXPECT_FALSE(fs::is_symlink(destination + "/esc"));
    EXPECT_FALSE(fs::is_symlink(destination + "/up"));
    EXPECT_FALSE(fs::exists(destination + "/hard"));

    // A link planted in the destination beforehand is not written through either.
    const std::string planted = dir / "planted";
    fs::create_directories(planted);
    // Now the link is on disk before the extraction begins, so refusing the archive's own "esc"
    // link is not enough: the path of esc/through.txt has to be checked against what the
    // destination already holds.
    fs::create_symlink(outside, planted + "/esc");
    const auto again = tar32().run(extractCommand(archive, planted));
    EXPECT_EQ(again.code, MZ_ERROR_UNSAFE_PATH) << again.output;
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

}  // namespace
