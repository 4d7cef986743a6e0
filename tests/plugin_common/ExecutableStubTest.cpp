// Where an archive behind a self-extracting program begins: an ELF program's own headers say
// where it ends, whatever follows it.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "plugins/common/ExecutableStub.h"
#include "support/ShellTools.h"

using namespace mizuru::plugin;

namespace {

uint64_t imageLengthOf(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // lseek returns the file size and leaves the offset at the end, so elfImageLength cannot count
    // on starting at byte 0.
    const uint64_t length = elfImageLength(fd, static_cast<uint64_t>(::lseek(fd, 0, SEEK_END)));
    ::close(fd);
    return length;
}

TEST(ExecutableStub, AnElfProgramEndsWhereItsHeadersSayWhateverFollows) {
    std::ifstream in("/proc/self/exe", std::ios::binary);
    // The extra parentheses keep this from being read as a function declaration.
    const std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    mizuru::test_support::ScratchDir dir;
    // The stream closes at the end of its statement, so the bytes are in the file before the
    // returned path is opened.
    const auto write = [&](const std::string &name, const std::string &bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    };
    EXPECT_EQ(imageLengthOf(write("alone", program)), program.size());
    EXPECT_EQ(imageLengthOf(write("joined", program + "MSCF\0\0\0\0 an archive follows")), program.size());
    EXPECT_EQ(imageLengthOf(write("cut", program.substr(0, program.size() - 100))), 0u) << "a section past the end";
    // 64 bytes hold a whole ELF64 header, but the tables it points to lie past the end, so the
    // result is 0.
    EXPECT_EQ(imageLengthOf(write("header only", program.substr(0, 64))), 0u);
    EXPECT_EQ(imageLengthOf(write("not a program", "-lh5- not a program")), 0u);
}

TEST(ExecutableStub, TellsTheKindOfProgramFromTheFirstBytes) {
    // The literal is split because the hex escape would otherwise take the E of ELF as another
    // digit.
    EXPECT_EQ(programKindOf("\x7F"
                            "ELF\x02",
                            5),
              ProgramKind::Elf);
    EXPECT_EQ(programKindOf("MZ\x90", 3), ProgramKind::Dos);
    // Three of the four magic bytes are not enough.
    EXPECT_EQ(programKindOf("\x7F"
                            "EL",
                            3),
              ProgramKind::None);
    EXPECT_EQ(programKindOf("M", 1), ProgramKind::None);
    EXPECT_EQ(programKindOf("PK\3\4", 4), ProgramKind::None);
}

}  // namespace
