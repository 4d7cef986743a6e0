// LZH archives through our LZH engine, which finds the archive right after the program itself.
#include "mizuru/arcapi.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/lzh/Archive.h"
#include "plugins/lzh/Error.h"
#include "sfx/core/Archive.h"

namespace mizuru::sfx {
namespace {

using plugin::ArchiverError;

// Maps the engine's error kinds to the library's codes. Read and Open share one code, and a kind
// without its own case counts as a broken header.
int32_t codeOf(lzh::ErrorKind kind) {
    switch (kind) {
        case lzh::ErrorKind::NotAnArchive: return MZ_ERROR_NOT_ARC_FILE;
        case lzh::ErrorKind::HeaderCrc: return MZ_ERROR_HEADER_CRC;
        case lzh::ErrorKind::Truncated: return MZ_ERROR_EOF;
        case lzh::ErrorKind::Method: return MZ_ERROR_METHOD;
        case lzh::ErrorKind::HuffmanTable: return MZ_ERROR_HUFFMAN_CODE;
        case lzh::ErrorKind::DataCrc: return MZ_ERROR_FILE_CRC;
        case lzh::ErrorKind::Read:
        case lzh::ErrorKind::Open: return MZ_ERROR_CANNOT_READ;
        default: return MZ_ERROR_HEADER_BROKEN;
    }
}

// Runs body and returns its result, which may be void. An lzh::Error leaves as an ArchiverError
// with the same message, the type runInTerminal catches; other exceptions, such as one thrown by
// the sink, pass through unchanged.
template <class Body>
auto translatingErrors(Body &&body) {
    try {
        return body();
    } catch (const lzh::Error &error) {
        throw ArchiverError(codeOf(error.kind()), error.what());
    }
}

class SinkAdapter : public lzh::ByteSink {
public:
    explicit SinkAdapter(DataSink &sink) : sink_(sink) {}
    void write(const uint8_t *data, std::size_t size) override { sink_.write(data, size); }

private:
    DataSink &sink_;
};

class LzhArchive : public Archive {
public:
    // The reader is built inside translatingErrors so that failures while opening are converted
    // too; the lambda hands it back as a unique_ptr.
    LzhArchive(const std::string &path, uint64_t offset)
        : reader_(translatingErrors([&] { return std::make_unique<lzh::ArchiveReader>(path); })) {
        // The engine finds the start of the archive by itself, so a start other than the expected
        // offset is refused.
        if (reader_->start() != offset)
            throw ArchiverError(MZ_ERROR_NOT_ARC_FILE, "no LZH archive right after the program in " + path);
        for (const lzh::Member &m : reader_->members()) items_.push_back(itemOf(m));
    }

    const char *format() const override { return "LZH"; }
    // Reported instead of thrown, so the members that are present can still be listed and read.
    std::string damage() const override {
        return reader_->endMarkerMissing() ? "the archive ends after a member without its end marker: it was cut short"
                                           : "";
    }
    const std::vector<Item> &items() const override { return items_; }

    void read(std::size_t index, DataSink &sink) override {
        SinkAdapter adapter(sink);
        // The index is valid for both lists because items_ was filled in member order.
        translatingErrors([&] { reader_->extract(reader_->members().at(index), adapter); });
    }

private:
    static Item itemOf(const lzh::Member &m) {
        Item item;
        item.name = m.path;
        item.size = m.originalSize;
        item.modified = static_cast<std::time_t>(m.mtime);
        // Keeps only the permission bits: 0104755 & 0777 = 0755, which drops the file type and the
        // set-user-ID bit. Without a stored mode the field stays empty and the default applies.
        if (m.unixMode) item.permissions = static_cast<mode_t>(*m.unixMode & 0777);
        // A member that counts as both link and directory becomes a link, as that is tested first.
        // Only what is neither needs a decoder, so the method is checked last.
        if (m.isSymlink()) {
            item.kind = ItemKind::Symlink;
            item.linkTarget = m.linkTarget;
        } else if (m.isDirectory()) {
            item.kind = ItemKind::Directory;
        } else if (!lzh::canDecode(m.method)) {
            item.problem = "compression method " + m.method + " is not supported";
        }
        return item;
    }

    std::unique_ptr<lzh::ArchiveReader> reader_;
    std::vector<Item> items_;
};

}  // namespace

std::unique_ptr<Archive> openLzh(const std::string &path, uint64_t offset) {
    return std::make_unique<LzhArchive>(path, offset);
}

}  // namespace mizuru::sfx
