// Checking and unpacking an archive, the same for every family, with the safety rules of the
// archiver libraries (plugins/common/SafePath.h): nothing is written outside the destination
// nor through a symbolic link, symbolic links are made last and only when they point inside,
// and a file is renamed into place only once its data is complete and checked.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sfx/core/Archive.h"

namespace mizuru::sfx {

enum class Phase { Checking, Unpacking };

// Where the work is: the item at hand and the bytes of data done out of all the archive's.
struct ProgressState {
    Phase phase = Phase::Checking;
    std::size_t index = 0;
    uint64_t done = 0;
    uint64_t total = 0;
};
// Called when an item begins and as its data goes by; answering false stops the work.
using ProgressFn = std::function<bool(const ProgressState &)>;

// Thrown when the progress callback asked to stop.
struct Cancelled {};

// The bytes of data of every item that has some.
uint64_t totalDataSize(const Archive &archive);

// Reads every item's data and checks it (CRC). Throws the first damage found
// (plugin::ArchiverError), or Cancelled. Items that cannot be unpacked (Item::problem) are not read.
void checkItems(Archive &archive, const ProgressFn &progress = {});

struct TestReport {
    std::size_t checked = 0;            // items whose data was read and found right
    std::vector<std::string> problems;  // one line for each item damaged or not supported
    bool passed() const { return problems.empty(); }
};

// Reads and checks every item's data as checkItems does, but goes on past damage to report
// every item; an item that cannot be unpacked (Item::problem) is a problem too. Throws
// Cancelled.
TestReport testItems(Archive &archive, const ProgressFn &progress = {});

struct UnpackOptions {
    bool overwrite = false;  // replace existing files and links (never a directory)
    ProgressFn progress;
};

struct UnpackReport {
    std::vector<std::string> unpacked;  // the items written (names as in the archive)
    std::vector<std::string> problems;  // one line for each item not written, saying why
    bool complete() const { return problems.empty(); }
};

// Checks the whole archive first (checkItems), so that a damaged archive writes and replaces
// nothing, then writes every item below `destination` (made when missing). Problems with single
// items (an existing file without `overwrite`, a name that leads outside, a kind or method not
// supported, a write that fails) are reported and the others go on. Throws what checkItems
// throws, Cancelled (files already written stay), or plugin::ArchiverError when the
// destination cannot be made.
UnpackReport unpack(Archive &archive, const std::string &destination, const UnpackOptions &options);

}  // namespace mizuru::sfx
