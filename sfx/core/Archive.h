// What a self-extracting program needs from an archive, whatever its family: the list of its
// items and each item's checked data. One reader per family implements it (the *Family.cpp
// files); the unpacking, listing and testing in Unpack.h are written once over it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mizuru::sfx {

enum class ItemKind { File, Directory, Symlink, Other };

struct Item {
    std::string name;  // UTF-8 where the stored name could be read as such; '/' or '\' between parts
    ItemKind kind = ItemKind::File;
    uint64_t size = 0;                  // bytes of data
    std::optional<mode_t> permissions;  // the 0777 bits to give it; none: 0666 (0777 a directory) less the umask
    std::optional<std::time_t> modified;
    std::string linkTarget;  // a symbolic link whose target the headers hold; else read as its data
    std::string problem;     // set: the item cannot be unpacked (an unsupported kind or method), and why
};

// Receives an item's data.
class DataSink {
public:
    virtual ~DataSink() = default;
    virtual void write(const void *data, std::size_t size) = 0;
};

// One opened archive. Errors are plugin::ArchiverError with a message naming the item.
class Archive {
public:
    virtual ~Archive() = default;
    // The family as a user knows it: "LZH", "ZIP", "CAB", "tar", "tar.gz", "tar.bz2", "BGA".
    virtual const char *format() const = 0;
    virtual const std::vector<Item> &items() const = 0;
    // Writes item `index`'s data into `sink` and checks it against the archive's check value
    // (CRC), throwing when it does not match, when the data is cut short or cannot be decoded.
    // Reading the items in order is fastest; any order works.
    virtual void read(std::size_t index, DataSink &sink) = 0;
    // What spoils the archive as a whole although its items read (an LZH cut after a member,
    // without its end marker): "" when nothing does.
    virtual std::string damage() const { return {}; }

    // The archive's size on disk, which the expansion limit is measured on (openPayload sets it).
    uint64_t storedBytes() const noexcept { return storedBytes_; }
    void setStoredBytes(uint64_t bytes) noexcept { storedBytes_ = bytes; }

private:
    uint64_t storedBytes_ = 0;
};

// The readers of the families. `path` is the file, `offset` where the archive begins in it
// (after the program in front).
std::unique_ptr<Archive> openLzh(const std::string &path, uint64_t offset);
std::unique_ptr<Archive> openCab(const std::string &path, uint64_t offset);
std::unique_ptr<Archive> openZip(const std::string &path, uint64_t offset);
std::unique_ptr<Archive> openTar(const std::string &path, uint64_t offset);
std::unique_ptr<Archive> openBga(const std::string &path, uint64_t offset);

}  // namespace mizuru::sfx
