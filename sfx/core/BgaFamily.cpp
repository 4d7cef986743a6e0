// BGA archives (.gza, .bza) through our BGA engine, which reads them from where the program ends.
#include "mizuru/arcapi.h"
#include "plugins/bga/ArchiveReader.h"
#include "plugins/bga/Error.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/FileSystem.h"
#include "plugins/common/MemberRecord.h"
#include "sfx/core/Archive.h"

namespace mizuru::sfx {
namespace {

// Passes each block the engine decodes straight on to the DataSink. It holds only a reference, so
// the sink must outlive it; read() creates one for a single call.
class SinkAdapter : public bga::ByteSink {
public:
    explicit SinkAdapter(DataSink &sink) : sink_(sink) {}
    void write(const uint8_t *data, std::size_t size) override { sink_.write(data, size); }

private:
    DataSink &sink_;
};

// items_ gets one entry per engine member in the same order, so an index into items() also fits
// reader_.members().
class BgaArchive : public Archive {
public:
    BgaArchive(const std::string &path, uint64_t offset) : reader_(path, offset) {
        // The archive runs to the end of the program file: what stops it earlier is damage.
        if (reader_.trailingProblem()) throw *reader_.trailingProblem();
        const mode_t umask = plugin::currentUmask();
        for (const bga::Member &m : reader_.members()) {
            // A member cut short rejects the whole archive at opening; any other problem is only
            // noted in its item, and the rest stay readable.
            if (m.problem && m.problem->kind() == bga::ErrorKind::Truncated) throw *m.problem;
            Item item;
            item.name = m.name;
            item.kind = m.isDirectory ? ItemKind::Directory : ItemKind::File;
            item.size = m.originalSize;
            item.modified = m.modified();
            // With umask 077 a read-only member gets 0444 & ~077 = 0400. Without the attribute
            // permissions stays empty, which selects the default mode.
            if (m.attributes & plugin::kDosReadOnly) item.permissions = 0444 & ~umask;
            if (m.problem) item.problem = m.problem->what();
            items_.push_back(std::move(item));
        }
    }

    const char *format() const override { return "BGA"; }
    const std::vector<Item> &items() const override { return items_; }

    void read(std::size_t index, DataSink &sink) override {
        SinkAdapter adapter(sink);
        // at() throws on an index out of range instead of reading past the list.
        reader_.extract(reader_.members().at(index), adapter);
    }

private:
    bga::ArchiveReader reader_;
    std::vector<Item> items_;
};

}  // namespace

std::unique_ptr<Archive> openBga(const std::string &path, uint64_t offset) {
    return std::make_unique<BgaArchive>(path, offset);
}

}  // namespace mizuru::sfx
