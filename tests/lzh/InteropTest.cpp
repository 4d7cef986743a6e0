// Archives the engine writes pass every peer reader and extract byte-identical with each;
// archives `lha` (jlha) writes, with every method and header level it offers, extract
// byte-identical through the engine.
#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>
#include <utime.h>

#include "plugins/lzh/Archive.h"
#include "tests/lzh/LzhTestSupport.h"

using namespace mizuru::lzh;
using namespace lzhtest;

namespace {

constexpr int64_t kMtime = 1700000000;  // 2023-11-14, kept on every fixture file

// One file or directory to archive and compare. The name is a path relative to the archive's root,
// and the bytes stay empty for a directory.
struct Fixture {
    std::string name;
    std::vector<uint8_t> bytes;
    bool directory = false;
};

// A small set that covers what matters: text, random data (stored), empty and tiny files,
// a directory with a file, a Japanese name, and a name that makes the level-2 header exactly
// 256 bytes (jlha cannot write that name at level 0; it is ours to write).
std::vector<Fixture> fixtures(bool withNonAscii, bool withLongName = true) {
    // "sub" stands before "sub/deep.txt", so the directory is created before the file inside it is
    // written.
    std::vector<Fixture> f = {
        {"a.txt", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'}},
        {"text.txt", textLike(150000, 11)},
        {"random.bin", randomBytes(20000, 12)},
        {"empty", {}},
        {"three", {1, 2, 3}},
        {"sub", {}, true},
        {"sub/deep.txt", textLike(3000, 13)},
    };
    // The size 256 is stored low byte first as 00 01. Its leading zero looks like the end marker
    // of an archive, which makes this length a boundary worth testing.
    if (withLongName) f.push_back({std::string(217, 'n'), textLike(100, 14)});
    if (withNonAscii) f.push_back({"日本語.txt", textLike(500, 15)});
    return f;
}

void materialise(const std::string &dir, const std::vector<Fixture> &files) {
    for (const auto &f : files) {
        std::string path = dir + "/" + f.name;
        if (f.directory)
            fs::create_directories(path);
        else
            writeFile(path, f.bytes);
    }
    // Times are set in a second pass because creating sub/deep.txt changes the modification time
    // of sub.
    for (const auto &f : files) {
        struct utimbuf t {
            static_cast<time_t>(kMtime), static_cast<time_t>(kMtime)
        };
        ::utime((dir + "/" + f.name).c_str(), &t);
    }
}

void writeArchive(const std::string &archive, const std::vector<Fixture> &files, Method method) {
    OutputFile out(archive);
    ArchiveWriter writer(out);
    for (const auto &f : files) {
        // Modes are octal Unix modes including the file type: 0100644 is a regular file, and the
        // directory branch replaces it with 040755.
        ArchiveWriter::FileInfo info{f.name, kMtime, 0100644, f.bytes.size()};
        if (f.directory) {
            info.mode = 040755;
            writer.addDirectory(info);
        } else {
            MemorySource src(f.bytes.data(), f.bytes.size());
            writer.addFile(info, src, method);
        }
    }
    // Comes after the last member and while the output file is still open.
    writer.finish();
}

// Checks that each listed entry exists and matches; extra files in the directory go unnoticed. The
// last argument names the tool in failure messages.
void expectSameFiles(const std::string &dir, const std::vector<Fixture> &files, const std::string &who) {
    for (const auto &f : files) {
        std::string path = dir + "/" + f.name;
        if (f.directory) {
            EXPECT_TRUE(fs::is_directory(path)) << who << ": " << f.name;
            continue;
        }
        // A missing file ends this helper before it is read, but the calling test goes on to the
        // next tool.
        ASSERT_TRUE(fs::exists(path)) << who << " did not extract " << f.name;
        // Comparing inside EXPECT_TRUE keeps a mismatch to a short message instead of a dump of
        // bytes.
        EXPECT_TRUE(readFile(path) == f.bytes) << who << ": " << f.name << " differs";
    }
}

}  // namespace

TEST(Interop, ArchivesWeWriteArePassedAndExtractedByEveryPeer) {
    // A fatal failure inside a helper leaves only that helper; this macro makes it end the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(requireTools({"lha", "lhasa", "7z", "bsdtar"}));
    const auto files = fixtures(true);
    // Used for comparison only: the archive still holds the Japanese name for every tool.
    const auto asciiFiles = fixtures(false);
    for (Method method : {Method::Lh5, Method::Lh6, Method::Lh7, Method::Store}) {
        SCOPED_TRACE(methodId(method));
        // A fresh directory for each method, so files extracted in an earlier round cannot satisfy
        // the checks of this one.
        ScratchDir dir;
        std::string archive = dir / "ours.lzh";
        writeArchive(archive, files, method);
        std::string q = quote(archive);

        RunResult r = run("lhasa t " + q);
        EXPECT_EQ(r.status, 0) << r.output;
        r = run("7z t " + q);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("Everything is Ok"), std::string::npos) << r.output;
        r = run("bsdtar -tf " + q);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("日本語.txt"), std::string::npos) << r.output;
        r = run("jlha t " + q);  // jlha checks the headers here, not the data CRCs
        EXPECT_EQ(r.status, 0) << r.output;
        // Leaving out the first letter matches both "Error" and "error".
        EXPECT_EQ(r.output.find("rror"), std::string::npos) << r.output;

        // lhasa extracts into the current directory, so the target is created first and entered
        // with cd.
        fs::create_directories(dir / "lhasa");
        r = run("cd " + quote(dir / "lhasa") + " && lhasa x " + q);
        EXPECT_EQ(r.status, 0) << r.output;
        expectSameFiles(dir / "lhasa", files, "lhasa");
        struct stat st {};
        ASSERT_EQ(::stat((dir / "lhasa/text.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, kMtime) << "lhasa did not get the time";

        // The -y option answers prompts, so the run cannot stop to wait for input.
        r = run("7z x -y -o" + quote(dir / "7z") + " " + q);
        EXPECT_EQ(r.status, 0) << r.output;
        expectSameFiles(dir / "7z", asciiFiles, "7z");

        // The -C option changes into a directory that must already exist.
        fs::create_directories(dir / "bsdtar");
        r = run("bsdtar -xf " + q + " -C " + quote(dir / "bsdtar"));
        EXPECT_EQ(r.status, 0) << r.output;
        expectSameFiles(dir / "bsdtar", files, "bsdtar");

        // jlha decodes names through the locale; compare the ASCII-named files.
        fs::create_directories(dir / "lha");
        r = run("cd " + quote(dir / "lha") + " && jlha xf " + q);
        EXPECT_EQ(r.status, 0) << r.output;
        expectSameFiles(dir / "lha", asciiFiles, "lha");
    }
}

TEST(Interop, ArchivesLhaWritesExtractByteIdentical) {
    ASSERT_NO_FATAL_FAILURE(requireTools({"jlha"}));
    ScratchDir dir;
    const auto files = fixtures(false, false);
    materialise(dir / "src", files);
    std::string names;
    // Each name brings its own leading space, so the list can be appended straight to the command.
    for (const auto &f : files) names += " " + quote(f.name);
    for (const char *level : {"0", "1", "2"}) {
        for (const char *method : {"o5", "o6", "o7", "z"}) {
            // The tag is both the jlha command and the archive's file name: level "0" with method
            // "o5" gives "a0o5". The two loops make 3 x 4 = 12 archives.
            std::string tag = std::string("a") + level + method;
            SCOPED_TRACE(tag);
            std::string archive = dir / (tag + ".lzh");
            // Running inside src keeps the stored paths relative, so they equal the fixture names
            // compared below.
            RunResult r = run("cd " + quote(dir / "src") + " && jlha " + tag + " " + quote(archive) + names);
            ASSERT_EQ(r.status, 0) << r.output;

            ArchiveReader reader(archive);
            std::set<std::string> checked;  // jlha adds sub/deep.txt again when it recurses into sub
            for (const Member &m : reader.members()) {
                EXPECT_EQ(m.level, level[0] - '0');
                for (const auto &f : files) {
                    if (f.name != m.path) continue;
                    checked.insert(m.path);
                    EXPECT_EQ(m.isDirectory(), f.directory);
                    VectorSink sink;
                    // For a directory or an empty file the sink must stay empty, so the same
                    // comparison serves every fixture.
                    reader.extract(m, sink);
                    EXPECT_TRUE(sink.bytes == f.bytes) << m.path;
                }
            }
            // Members that match no fixture are skipped above, so this count is what catches a
            // lost or misread name. The set counts a repeated path once.
            EXPECT_EQ(checked.size(), files.size());
        }
    }
}
