// The writer's errors, replacing and deleting by copying kept members, progress and cancelling,
// and extracting many members at once.
#include "BgaTestSupport.h"

#include <sys/stat.h>

#include <map>

namespace bgatest {
namespace {

// Drives ArchiveWriter directly on an open file: members are queued with addSource, addFile,
// addDirectory or copy, and finish() does the work and reports errors by throwing. The tests cover
// refused names and files, rewriting an archive by copying some of its members, and the progress
// callback, whose false answer cancels. The extraction test uses Recorder as the handler that
// extractMembers calls. The fixture supplies just a scratch directory, so each test makes its own
// files.
class Writer : public ::testing::Test {
protected:
    ScratchDir dir{"mizuru-bga"};
};

TEST_F(Writer, RefusesBadNamesBeforeWritingAnything) {
    struct Case {
        // A std::string and not a char pointer, because one case has a NUL inside: "a\0b" is built
        // with its length of 3 and would otherwise end after the a.
        std::string name;
        bool directory;
        ErrorKind kind;
    } cases[] = {
        {"", false, ErrorKind::BadName},
        {"/etc/passwd", false, ErrorKind::BadName},
        {"a/../b", false, ErrorKind::BadName},
        {"../b", false, ErrorKind::BadName},
        {"a//b", false, ErrorKind::BadName},
        {"./a", false, ErrorKind::BadName},
        {"dir/", false, ErrorKind::BadName},
        {std::string("a\0b", 3), false, ErrorKind::BadName},
        {"/", true, ErrorKind::BadName},
        {"a/./", true, ErrorKind::BadName},
        // A backslash is a separator to readers: these would read as ../evil, /abs, C:/x, a//b, a/.
        {"..\\evil", false, ErrorKind::BadName},
        {"\\abs", false, ErrorKind::BadName},
        {"C:\\x", false, ErrorKind::BadName},
        {"a\\\\b", false, ErrorKind::BadName},
        {"a\\", false, ErrorKind::BadName},
        {"d/..\\", true, ErrorKind::BadName},
        {std::string(70'000, 'x'), false, ErrorKind::NameTooLong},
        {std::string(70'000, 'd') + "/f", false, ErrorKind::NameTooLong},
    };
    const Bytes data = textLike(1000, 1);
    for (const Case &c : cases) {
        const std::string path = dir / "bad.gza";
        // O_TRUNC empties the file left by the case before, so the size check at the end speaks
        // for this writer alone.
        mizuru::plugin::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
        ArchiveWriter writer(fd.get(), path);
        // A good member is queued ahead of the bad one. The file must still be empty afterwards,
        // which shows that finish() checks the names before it writes the first member.
        writer.addSource({"good.txt"}, std::make_unique<MemorySource>(data.data(), data.size()));
        if (c.directory)
            writer.addDirectory({c.name});
        else
            writer.addSource({c.name}, std::make_unique<MemorySource>(data.data(), data.size()));
        try {
            writer.finish();
            ADD_FAILURE() << "accepted the name " << c.name.substr(0, 40);
        } catch (const Error &e) {
            EXPECT_EQ(e.kind(), c.kind) << c.name.substr(0, 40);
        }
        EXPECT_EQ(std::filesystem::file_size(path), 0u) << c.name.substr(0, 40);
    }
}

TEST_F(Writer, FileThatCannotBePackedNamesTheMember) {
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // would block a plain open
    for (const char *file : {"no such file", "fifo"}) {
        const std::string path = dir / "missing.gza";
        mizuru::plugin::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
        ArchiveWriter writer(fd.get(), path);
        // The member name and the file path differ on purpose: the error's subject has to be the
        // name in the archive, while its message also has to mention the file on disk.
        writer.addFile({"docs/gone.txt"}, dir / file);
        try {
            writer.finish();
            ADD_FAILURE() << "packed " << file;
        } catch (const Error &e) {
            EXPECT_EQ(e.kind(), ErrorKind::SourceOpen);
            EXPECT_EQ(e.subject(), "docs/gone.txt");
            EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
        }
    }
}

TEST_F(Writer, ReplacingAndDeletingCopyTheKeptMembersByteForByte) {
    for (Method method : {Method::Gzip, Method::Bzip2}) {
        WriterOptions options;
        options.method = method;
        const std::string before = dir / "before.bga";
        const std::string after = dir / "after.bga";
        writeArchive(before,
                     {{"keep.txt", textLike(5000, 1)},
                      {"replace.txt", textLike(100, 2)},
                      {"delete.txt", textLike(100, 3)},
                      {"keep/", {}}},
                     options);
        ArchiveReader old(before);
        const Bytes replacement = textLike(7000, 4);
        {
            // The block ends the writer and closes the descriptor before the new archive is opened
            // for reading.
            mizuru::plugin::UniqueFd fd(::open(after.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
            ArchiveWriter writer(fd.get(), after, options);
            // Deleting is simply not copying: members 0 and 3 are copied, 1 gets a new source in
            // its old place, and 2 is left out. The old reader has to stay open until finish() is
            // done, as the copies come from it.
            writer.copy(old, old.members()[0]);
            writer.addSource({"replace.txt"}, std::make_unique<MemorySource>(replacement.data(), replacement.size()));
            writer.copy(old, old.members()[3]);
            const std::vector<Member> written = writer.finish();
            ASSERT_EQ(written.size(), 3u);
            EXPECT_EQ(written[1].name, "replace.txt");
            EXPECT_EQ(written[2].headerOffset, written[1].endOffset());
        }
        ArchiveReader fresh(after);
        ASSERT_EQ(fresh.members().size(), 3u);
        const Bytes oldBytes = readFile(before), newBytes = readFile(after);
        // Pairs of old and new index. The directory moves from 3 to 2 and so to another offset,
        // yet its bytes must be the same.
        for (auto [from, to] : {std::pair{0, 0}, std::pair{3, 2}}) {
            const Member &a = old.members()[from];
            const Member &b = fresh.members()[to];
            // With both end iterators given, std::equal also fails if the lengths differ.
            EXPECT_TRUE(std::equal(oldBytes.begin() + static_cast<std::ptrdiff_t>(a.headerOffset),
                                   oldBytes.begin() + static_cast<std::ptrdiff_t>(a.endOffset()),
                                   newBytes.begin() + static_cast<std::ptrdiff_t>(b.headerOffset),
                                   newBytes.begin() + static_cast<std::ptrdiff_t>(b.endOffset())))
                << a.name;
        }
        EXPECT_EQ(extractBytes(fresh, fresh.members()[1]), replacement);
        EXPECT_TRUE(checkArchive(fresh).empty());
    }
}

TEST_F(Writer, ProgressComesInOrderAndACancelStops) {
    const std::string before = dir / "before.gza";
    writeArchive(before, {{"old.txt", textLike(100, 1)}});
    ArchiveReader old(before);
    const Bytes big = textLike(1'000'000, 2);
    const std::string path = dir / "progress.gza";
    for (bool cancel : {false, true}) {
        std::vector<std::pair<Stage, std::size_t>> events;
        WriterOptions options;
        options.progress = [&](const ProgressEvent &e) {
            events.emplace_back(e.stage, e.index);
            // The answer false means stop. With cancel set, that happens at the first InProcess
            // event, which is after big.txt has begun.
            return !(cancel && e.stage == Stage::InProcess);
        };
        mizuru::plugin::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
        ArchiveWriter writer(fd.get(), path, options);
        writer.copy(old, old.members()[0]);
        writer.addSource({"big.txt"}, std::make_unique<MemorySource>(big.data(), big.size()));
        writer.addDirectory({"d"});
        if (!cancel) {
            writer.finish();
            // The least is Copy 0, Begin 1, one InProcess 1 and Begin 2. A larger file may add
            // more InProcess events, so the loop accepts any number of them between the second
            // event and the last.
            ASSERT_GE(events.size(), 4u);
            EXPECT_EQ(events.front(), (std::pair{Stage::Copy, std::size_t{0}}));
            EXPECT_EQ(events[1], (std::pair{Stage::Begin, std::size_t{1}}));
            for (std::size_t i = 2; i + 1 < events.size(); ++i)
                EXPECT_EQ(events[i], (std::pair{Stage::InProcess, std::size_t{1}}));
            EXPECT_EQ(events.back(), (std::pair{Stage::Begin, std::size_t{2}}));
        } else {
            try {
                writer.finish();
                ADD_FAILURE() << "a cancel did not stop the writer";
            } catch (const Error &e) {
                EXPECT_EQ(e.kind(), ErrorKind::Cancelled);
                EXPECT_EQ(e.code(), MZ_ERROR_USER_CANCEL);
            }
            // Nothing may be reported after the refusal, so the directory at index 2 never begins.
            EXPECT_EQ(events.back(), (std::pair{Stage::InProcess, std::size_t{1}}));
        }
    }
}

// Records what extractMembers hands over, in the order it does.
class Recorder : public ExtractHandler {
public:
    // A directory gets no sink, and extractMembers then doesn't call finish for it: the test
    // expects dir/ to be missing from the finished names.
    std::unique_ptr<ByteSink> open(const Member &m) override {
        opened.push_back(m.name);
        return m.isDirectory ? nullptr : std::make_unique<VectorSink>();
    }
    void finish(const Member &m, std::unique_ptr<ByteSink> sink, std::exception_ptr error) override {
        finished.push_back(m.name);
        if (error) {
            try {
                // An exception_ptr can't be inspected directly, so it is thrown again to get at
                // the member name.
                std::rethrow_exception(error);
            } catch (const Error &e) {
                failed.push_back(e.subject());
            }
            return;
        }
        // The cast relies on open() making nothing but VectorSinks. The bytes are copied out
        // because the sink is destroyed when this method returns.
        data[m.name] = static_cast<VectorSink &>(*sink).bytes;
    }
    std::vector<std::string> opened, finished, failed;
    std::map<std::string, Bytes> data;
};

TEST_F(Writer, ExtractMembersKeepsOrderAndGoesOnAfterAFailure) {
    std::vector<Item> items;
    for (int i = 0; i < 8; ++i)
        items.push_back(
            {"m" + std::to_string(i), textLike(50'000 + 1000 * static_cast<std::size_t>(i), static_cast<uint32_t>(i))});
    items.insert(items.begin() + 4, {"dir/", {}});
    const std::string path = dir / "many.gza";
    writeArchive(path, items);
    {
        // Damage the Deflate data of m2.
        ArchiveReader reader(path);
        Bytes bytes = readFile(path);
        // The gzip header in front takes far fewer than 100 bytes here, so the flipped bit hits
        // the compressed data and the archive's own headers stay readable.
        bytes[findMember(reader, "m2")->dataOffset + 100] ^= 0x01;
        writeFile(path, bytes);
    }
    ArchiveReader reader(path);
    std::vector<const Member *> all;
    for (const Member &m : reader.members()) all.push_back(&m);
    Recorder recorder;
    extractMembers(reader, all, recorder, ExtractOptions{3, {}});
    std::vector<std::string> files;
    for (const Item &item : items)
        if (item.name != "dir/") files.push_back(item.name);
    // m2 is in this list too: a failed member is still finished in its turn, with the error passed
    // along.
    EXPECT_EQ(recorder.finished, files);
    EXPECT_EQ(recorder.failed, std::vector<std::string>{"m2"});
    for (const Item &item : items) {
        if (item.name != "dir/" && item.name != "m2") {
            EXPECT_EQ(recorder.data[item.name], item.data) << item.name;
        }
    }

    // A cancel: the members in progress are dropped, nothing more is finished.
    Recorder cancelled;
    // Index 2 is m2, as dir/ comes later in the list. The callback refuses when m2 is about to
    // begin.
    ExtractOptions options{2, [](const ProgressEvent &e) { return !(e.stage == Stage::Begin && e.index == 2); }};
    try {
        extractMembers(reader, all, cancelled, options);
        ADD_FAILURE() << "a cancel did not stop extraction";
    } catch (const Error &e) {
        EXPECT_EQ(e.kind(), ErrorKind::Cancelled);
    }
    // By then m0 has been handed over while m1 is still in progress. m1 is dropped without a call
    // to finish, so a handler can't count on one for each sink it opened; the cancel itself comes
    // out of extractMembers.
    EXPECT_EQ(cancelled.finished, std::vector<std::string>{"m0"});
}

TEST_F(Writer, UnrewindableSourceThatDoesNotShrinkStaysCompressed) {
    class OneWay : public MemorySource {
    public:
        using MemorySource::MemorySource;
        // Storing a member that failed to shrink means reading its source a second time from the
        // start. A source that answers false here rules that out, so the compressed form has to
        // stay even if it is larger than the input.
        bool rewind() override { return false; }
    };
    const Bytes noise = randomBytes(100'000, 9);
    const std::string path = dir / "noise.bza";
    mizuru::plugin::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
    WriterOptions options;
    options.method = Method::Bzip2;
    ArchiveWriter writer(fd.get(), path, options);
    writer.addSource({"noise"}, std::make_unique<OneWay>(noise.data(), noise.size()));
    writer.finish();
    ArchiveReader reader(path);
    ASSERT_EQ(reader.members().size(), 1u);
    EXPECT_FALSE(reader.members()[0].stored);
    EXPECT_EQ(extractBytes(reader, reader.members()[0]), noise);
}

}  // namespace
}  // namespace bgatest
