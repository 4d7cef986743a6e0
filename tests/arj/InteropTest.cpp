// Archives the `arj` program writes — every method, directories, MS-DOS-compatible headers
// with Shift_JIS names, volumes, a self-extractor, chapters, garbled members, UNIX special
// files — list right and extract byte-identical through the engine, and `7z t` agrees with
// the engine's own check.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "tests/arj/ArjTestSupport.h"

using namespace mizuru::arj;
using namespace arjtest;

namespace {

// Text larger than the 26,624-byte window with repeats at every distance, random data that
// arj stores, empty and tiny files, directories (one empty), a Japanese name, a read-only file.
std::vector<SourceFile> sourceTree() {
    // Members are name, bytes, directory flag and mode, in that order. Each directory stands
    // before what lies in it. text.txt is 150000 bytes, more than five windows of 26,624.
    return {
        {"text.txt", textLike(150000, 1)},
        {"random.bin", randomBytes(40000, 2)},
        {"empty", {}},
        {"tiny", {'h', 'i', '\n'}},
        {"sub", {}, true},
        {"sub/deeper", {}, true},
        {"sub/deeper/nested.txt", textLike(5000, 3)},
        {"emptydir", {}, true},
        {"日本語.txt", textLike(700, 4)},
        {"readonly.txt", textLike(300, 5), false, 0444},
    };
}

// Every source file is listed once with its size, time and mode, and extracts byte-identical.
void expectSameTree(ArchiveReader &reader, const std::vector<SourceFile> &files, bool unixHost,
                    const std::string &label) {
    // The map points into reader.members(), so it is good only while the reader lives.
    std::map<std::string, const Member *> byPath;
    // emplace answers false for a path that is already there, so a member listed twice fails here.
    // With the size check below and the lookup of each source file, the listing has to match the
    // tree one to one.
    for (const Member &m : reader.members()) EXPECT_TRUE(byPath.emplace(m.path, &m).second) << label << ": " << m.path;
    EXPECT_EQ(byPath.size(), files.size()) << label;
    for (const SourceFile &f : files) {
        SCOPED_TRACE(label + ": " + f.name);
        auto it = byPath.find(f.name);
        // A fatal failure returns from this helper alone, before the end iterator is dereferenced.
        // The callers do not wrap the call, so they go on to their own checks.
        ASSERT_NE(it, byPath.end()) << "not listed";
        const Member &m = *it->second;
        EXPECT_EQ(m.isDirectory(), f.directory);
        // Directories are built with no bytes, so the size expected of them is 0.
        EXPECT_EQ(m.originalSize, f.bytes.size());
        EXPECT_EQ(m.modified, kMtime);
        EXPECT_EQ(m.hostOs, unixHost ? kHostUnix : kHostMsDos);
        if (unixHost) {
            ASSERT_TRUE(m.unixMode());
            // The whole mode is compared, type bits included: readonly.txt must give S_IFREG |
            // 0444, and a directory S_IFDIR | 0755.
            EXPECT_EQ(*m.unixMode(), (f.directory ? S_IFDIR | 0755u : S_IFREG | f.mode));
        } else {
            EXPECT_FALSE(m.unixMode());
        }
        // 0x10 is the DOS directory attribute. It is checked for both hosts, so members from a
        // UNIX archive must answer with it too.
        EXPECT_EQ((m.dosAttributes() & 0x10) != 0, f.directory);
        if (!f.directory) {
            // Comparing inside EXPECT_TRUE makes a mismatch print the one word and not the
            // contents of both vectors.
            EXPECT_TRUE(extractBytes(reader, m) == f.bytes) << "differs";
        }
    }
}

}  // namespace

TEST(ArjInterop, EveryMethodListsRightAndExtractsByteIdentical) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"arj", "7z"}));
    ScratchDir dir;
    const auto files = sourceTree();
    materialise(dir / "src", files);
    for (const std::string switches : {"-m0", "-m1", "-m2", "-m3", "-m4", "-m1 -jm"}) {
        const std::string archive = dir / "t.arj";
        // Adding to an archive that exists keeps what it holds, as the chapter test relies on, so
        // each round starts without the file of the round before.
        fs::remove(archive);
        // The inner quotes keep the shell from expanding the star, so arj receives the wildcard
        // and walks the tree itself.
        ASSERT_NO_FATAL_FAILURE(arjAdd(dir / "src", archive, switches + " -a1 -r", "'*'"));
        ArchiveReader reader(archive);
        expectSameTree(reader, files, true, switches);
        // The text is packed with the method asked for (arj stores what does not shrink).
        const Member *text = findMember(reader, "text.txt");
        ASSERT_NE(text, nullptr);
        // The digit after "-m" is the method. "-m1 -jm" has '1' at index 2 and so gives 1, the
        // same method as plain "-m1". This holds for one-digit methods with -m as the first
        // switch.
        const int method = switches[2] - '0';
        EXPECT_EQ(text->method, method);
        // Method 0 stores the text at its full size, so the shrink check starts at method 1:
        // 150000 bytes must pack into fewer than 75000.
        if (method > 0) {
            EXPECT_LT(text->compressedSize, text->originalSize / 2);
        }
        EXPECT_TRUE(readsCleanly(archive));
        EXPECT_TRUE(sevenZipPasses(archive)) << switches;
    }
}

TEST(ArjInterop, DosCompatibleArchiveWithShiftJisNames) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"arj", "7z"}));
    ScratchDir dir;
    const auto files = sourceTree();
    materialise(dir / "src", files);
    // Names in CP932 as MS-DOS and Windows archives hold them; 表 and ソ end in 0x5C ('\').
    const std::vector<std::pair<std::string, std::string>> japanese = {
        {"\x93\xfa\x96\x7b\x8c\xea.txt", "日本語.txt"},
        {"\x95\x5c.txt", "表.txt"},
        {"\x83\x5c/in.txt", "ソ/in.txt"},
    };
    // Each file contains its own name in UTF-8. Extracting it later therefore proves that the
    // converted name leads to the right member, not just to some member.
    for (const auto &[bytes, text] : japanese) writeFile(dir / ("sjis/" + bytes), text);
    for (const std::string source : {"src", "sjis"}) {
        const std::string archive = dir / (source + ".arj");
        // arj walks the tree itself: the shell would hand it names it splits at 0x5C.
        ASSERT_NO_FATAL_FAILURE(arjAdd(dir / source, archive, "-2d -m1 -a1 -r", "'*'"));
        EXPECT_TRUE(readsCleanly(archive));
        EXPECT_TRUE(sevenZipPasses(archive)) << source;
    }
    ArchiveReader reader(dir / "src.arj");
    EXPECT_EQ(reader.info().hostOs, kHostMsDos);
    // The same tree is now held to the MS-DOS rules: the host must be kHostMsDos and unixMode()
    // must be empty, while names, sizes, times and contents must match as before.
    expectSameTree(reader, files, false, "-2d");
    // With no UNIX mode in this archive, the DOS read-only bit 0x01 is what remains of the source
    // file's mode 0444.
    EXPECT_EQ(findMember(reader, "readonly.txt")->dosAttributes() & 0x01, 0x01);

    ArchiveReader sjis(dir / "sjis.arj");
    for (const auto &[bytes, text] : japanese) {
        // The lookup uses the converted path. For "ソ/in.txt" the stored bytes are 0x83 0x5C and
        // then '/', so a reader that took 0x5C for a separator would list another path and the
        // lookup would fail.
        const Member *m = findMember(sjis, text);
        ASSERT_NE(m, nullptr) << text;
        // storedName keeps the raw CP932 bytes beside the UTF-8 path, and nameConverted tells that
        // the two differ by a conversion.
        EXPECT_EQ(m->storedName, bytes);
        EXPECT_TRUE(m->nameConverted);
        EXPECT_TRUE(extractBytes(sjis, *m) == std::vector<uint8_t>(text.begin(), text.end()));
    }
    // The recursive add stored the directory as a member of its own, so its name, which ends in
    // 0x5C, must convert as well.
    ASSERT_NE(findMember(sjis, "ソ"), nullptr);
    EXPECT_TRUE(findMember(sjis, "ソ")->isDirectory());
}

TEST(ArjInterop, MultiVolumeSetsReadEveryVolumeBesideTheFirst) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"arj"}));
    ScratchDir dir;
    const std::vector<SourceFile> files = {
        {"random.bin", randomBytes(150000, 6)},  // stored, split over three volumes
        {"a.txt", {'a', '\n'}},
        {"text.txt", textLike(400000, 7)},  // compressed, split too
    };
    materialise(dir / "src", files);
    const std::string archive = dir / "set.arj";
    // The names are given one by one to fix their order. random.bin then starts the set and
    // text.txt ends it, and the missing-volume checks below depend on that. At 50k a volume,
    // 150000 bytes need at least three.
    ASSERT_NO_FATAL_FAILURE(arjAdd(dir / "src", archive, "-m1 -v50k", "random.bin a.txt text.txt"));
    ASSERT_EQ(run("arj t -y " + quote(archive)).status, 0);

    std::vector<std::string> volumes;
    {
        ArchiveReader reader(archive);
        volumes = reader.volumes();
        // Fatal, because the lines below index the list. Entry 0 is the archive that was opened,
        // so set.a01 is entry 1.
        ASSERT_GE(volumes.size(), 4u);
        EXPECT_EQ(volumes[1], dir / "set.a01");
        EXPECT_EQ(volumes[2], dir / "set.a02");
        EXPECT_EQ(reader.missingVolume(), "");
        // A file split over volumes counts as one member with several parts, so three files give
        // three members however many volumes there are.
        ASSERT_EQ(reader.members().size(), files.size());
        for (const SourceFile &f : files) {
            const Member *m = findMember(reader, f.name);
            ASSERT_NE(m, nullptr) << f.name;
            EXPECT_EQ(m->originalSize, f.bytes.size());
            EXPECT_TRUE(extractBytes(reader, *m) == f.bytes) << f.name;
        }
        EXPECT_GE(findMember(reader, "random.bin")->parts.size(), 3u);
        EXPECT_GE(findMember(reader, "text.txt")->parts.size(), 2u);
    }

    // Without its last volume the set still lists and extracts what lies in the others.
    const std::string last = volumes.back();
    // The new name does not follow the volume naming, so a reader that looks for the next volume
    // cannot find it. The first reader has gone out of scope by now, and a new one has to search
    // again.
    fs::rename(last, dir / "elsewhere");
    {
        ArchiveReader reader(archive);
        EXPECT_EQ(reader.missingVolume(), last);
        const Member *text = findMember(reader, "text.txt");
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->missingLaterVolume);
        mizuru::lzh::VectorSink sink;
        try {
            reader.extract(*text, sink);
            // FAIL returns from the test and throws nothing by default, so the handler below sees
            // errors of the reader alone.
            FAIL() << "extracted a member whose end is missing";
        } catch (const Error &e) {
            EXPECT_EQ(e.kind(), ErrorKind::Volume);
            EXPECT_NE(std::string(e.what()).find("text.txt"), std::string::npos) << e.what();
        }
        // random.bin was packed first and ends in a volume that is still present, so the gap at
        // the end of the set must not affect it.
        EXPECT_TRUE(extractBytes(reader, *findMember(reader, "random.bin")) == files[0].bytes);
    }
    // The set is made whole again first, so what the later reader reports comes from where it
    // starts and not from a missing end.
    fs::rename(dir / "elsewhere", last);

    // Opened at a later volume, the member that began earlier is listed but not extracted.
    ArchiveReader later(volumes[1]);
    ASSERT_FALSE(later.members().empty());
    EXPECT_TRUE(later.members()[0].startsInEarlierVolume);
    EXPECT_THROW(later.verify(later.members()[0]), Error);
}

TEST(ArjInterop, SelfExtractorIsFoundBehindItsProgram) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"arj", "7z"}));
    ScratchDir dir;
    const std::vector<SourceFile> files = {{"text.txt", textLike(60000, 8)}, {"tiny", {'x'}}};
    materialise(dir / "src", files);
    const std::string archive = dir / "sfx.arj";
    ASSERT_NO_FATAL_FAILURE(arjAdd(dir / "src", archive, "-je", "text.txt tiny"));
    ArchiveReader reader(archive);
    // start is the offset of the archive within the file. The extractor program stands before it,
    // so it must lie well past zero.
    EXPECT_GT(reader.info().start, 1000u);
    EXPECT_TRUE(looksLikeArchive(archive));
    // Given the archive's own offset as second argument, the check must answer no, while the call
    // above, without one, finds the archive behind the program.
    EXPECT_FALSE(looksLikeArchive(archive, reader.info().start));
    for (const SourceFile &f : files) {
        const Member *m = findMember(reader, f.name);
        ASSERT_NE(m, nullptr) << f.name;
        EXPECT_TRUE(extractBytes(reader, *m) == f.bytes) << f.name;
    }
    EXPECT_TRUE(sevenZipPasses(archive));
}

TEST(ArjInterop, GarbledMembersAreListedButNeverExtracted) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"arj", "7z"}));
    ScratchDir dir;
    // One file that compresses and one of random bytes, so the refusal is tested on both kinds of
    // data.
    materialise(dir / "src", {{"secret.txt", textLike(3000, 9)}, {"plain.bin", randomBytes(500, 10)}});
    const std::string archive = dir / "g.arj";
    ASSERT_NO_FATAL_FAILURE(arjAdd(dir / "src", archive, "-gpassword", "secret.txt plain.bin"));
    ArchiveReader reader(archive);
    EXPECT_TRUE(reader.info().isGarbled());
    ASSERT_EQ(reader.members().size(), 2u);
    for (const Member &m : reader.members()) {
        EXPECT_TRUE(m.isGarbled()) << m.path;
        mizuru::lzh::VectorSink sink;
        try {
            reader.extract(m, sink);
            FAIL() << "extracted garbled " << m.path;
        } catch (const Error &e) {
            EXPECT_EQ(e.kind(), ErrorKind::Encrypted);
            EXPECT_NE(std::string(e.what()).find(m.path), std::string::npos) << e.what();
        }
        // The refusal must come before the first byte is written: a caller's sink never receives
        // garbled data.
        EXPECT_TRUE(sink.bytes.empty()) << m.path;
    }
    EXPECT_FALSE(sevenZipPasses(archive));  // 7-Zip cannot check them either
}

TEST(ArjInterop, ChaptersAreListedWithTheirRanges) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"arj", "7z"}));
    ScratchDir dir;
    const std::string archive = dir / "ch.arj";
    materialise(dir / "src", {{"a.txt", textLike(2000, 11)}});
    ASSERT_NO_FATAL_FAILURE(arjAdd(dir / "src", archive, "-jb -u2", "a.txt"));
    // a.txt gets new contents and b.txt appears before the second add. The archive is kept this
    // time, so chapter 2 is added behind chapter 1.
    materialise(dir / "src", {{"a.txt", textLike(2500, 12)}, {"b.txt", textLike(100, 13)}});
    ASSERT_NO_FATAL_FAILURE(arjAdd(dir / "src", archive, "-jb -u2", "a.txt b.txt"));

    ArchiveReader reader(archive);
    EXPECT_EQ(reader.info().lastChapter, 2);
    std::vector<std::string> labels;
    std::vector<std::vector<uint8_t>> versions;
    for (const Member &m : reader.members()) {
        if (m.isChapterLabel()) labels.push_back(m.path);
        if (m.path == "a.txt") {
            versions.push_back(extractBytes(reader, m));
            // The contents changed between the two adds, so each version of a.txt belongs to one
            // chapter alone.
            EXPECT_EQ(m.firstChapter, m.lastChapter);
            // Both sides are truth values. The old version gives false on both, the new one true
            // on both. This needs textLike to return the same bytes for the same arguments.
            EXPECT_EQ(m.inChapter(2), versions.back() == textLike(2500, 12));
        }
        if (m.path == "b.txt") {
            EXPECT_FALSE(m.inChapter(1));
        }
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"<<<001>>>", "<<<002>>>"}));
    // Fatal, since both entries are indexed next. They stand in archive order, the older version
    // first.
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_TRUE(versions[0] == textLike(2000, 11));
    EXPECT_TRUE(versions[1] == textLike(2500, 12));
    EXPECT_TRUE(readsCleanly(archive));
    EXPECT_TRUE(sevenZipPasses(archive));
}

TEST(ArjInterop, UnixSpecialFilesAreDescribedNotExtracted) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"arj"}));
    ScratchDir dir;
    materialise(dir / "src", {{"data.txt", {'d', '\n'}}});
    // 102 bytes in all, a target far longer than "data.txt". Nothing exists at that path, and
    // create_symlink does not mind, so arj has to record the link itself.
    const std::string longTarget = std::string(100, 'l') + "/x";
    fs::create_symlink("data.txt", dir / "src/link");
    fs::create_symlink(longTarget, dir / "src/long");
    fs::create_hard_link(dir / "src/data.txt", dir / "src/hard");
    const std::string archive = dir / "sp.arj";
    // data.txt comes before hard in the list. Both names share one file, so the one packed first
    // carries the data and the later one is recorded as a link to it.
    ASSERT_NO_FATAL_FAILURE(arjAdd(dir / "src", archive, "-a1", "data.txt hard link long"));
    ArchiveReader reader(archive);
    const Member *link = findMember(reader, "link");
    const Member *longLink = findMember(reader, "long");
    const Member *hard = findMember(reader, "hard");
    // The pointers are tested before special is read through them, and special before its kind and
    // target are.
    ASSERT_TRUE(link && longLink && hard);
    ASSERT_TRUE(link->special && longLink->special && hard->special);
    EXPECT_EQ(link->special->kind, SpecialFile::Kind::SymbolicLink);
    EXPECT_EQ(link->special->target, "data.txt");
    EXPECT_EQ(longLink->special->target, longTarget);
    EXPECT_EQ(hard->special->kind, SpecialFile::Kind::HardLink);
    EXPECT_EQ(hard->special->target, "data.txt");
    mizuru::lzh::VectorSink sink;
    try {
        reader.extract(*link, sink);
        FAIL() << "extracted a link as a file";
    } catch (const Error &e) {
        EXPECT_EQ(e.kind(), ErrorKind::Unsupported) << e.what();
    }
    EXPECT_TRUE(readsCleanly(archive));
}

TEST(ArjInterop, ProgressCountsUpAndCanCancel) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"arj"}));
    ScratchDir dir;
    const auto big = textLike(3 << 20, 14);
    materialise(dir / "src", {{"big.txt", big}});
    const std::string archive = dir / "p.arj";
    ASSERT_NO_FATAL_FAILURE(arjAdd(dir / "src", archive, "-m1", "big.txt"));
    ArchiveReader reader(archive);
    const Member &m = reader.members().at(0);
    std::vector<uint64_t> seen;
    // The callback returns true to go on. The counts are unpacked bytes: the last one must equal
    // the file's size. Equal neighbours would pass is_sorted, a step back would not.
    reader.verify(m, [&](uint64_t done) {
        seen.push_back(done);
        return true;
    });
    ASSERT_GE(seen.size(), 3u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), big.size());
    try {
        // The callback answers false once 1048576 bytes are done, a third of the 3145728, so the
        // check is stopped midway and not at its end.
        reader.verify(m, [](uint64_t done) { return done < (1u << 20); });
        FAIL() << "not cancelled";
    } catch (const Error &e) {
        EXPECT_EQ(e.kind(), ErrorKind::Cancelled);
    }
}

TEST(ArjInterop, VolumeNames) {
    // The index supplies the number, and the previous name gives the stem and the letter:
    // "SET.ARJ" with 12 becomes "SET.A12", case kept. From 100 on, three digits replace the letter
    // too, so "set.a99" leads to "set.100". The dot in "my.dir/set" belongs to the directory and
    // is not taken for an extension.
    const std::vector<std::tuple<std::string, unsigned, std::string>> cases = {
        {"dir/set.arj", 1, "dir/set.a01"}, {"dir/set.a01", 2, "dir/set.a02"}, {"SET.ARJ", 12, "SET.A12"},
        {"set.exe", 1, "set.e01"},  // the volumes after a self-extractor
        {"set.a99", 100, "set.100"},       {"set.100", 101, "set.101"},       {"my.dir/set", 1, "my.dir/set.a01"},
    };
    for (const auto &[previous, index, expected] : cases)
        EXPECT_EQ(nextVolumeName(previous, index), expected) << previous << " " << index;
}
