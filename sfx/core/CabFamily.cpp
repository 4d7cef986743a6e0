// Cabinets through our CAB engine, which finds the cabinet behind the program itself.
#include "mizuru/arcapi.h"
#include "plugins/cab/CabReader.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/FileSystem.h"
#include "plugins/common/MemberRecord.h"
#include "sfx/core/Archive.h"

namespace mizuru::sfx {
namespace {

using plugin::ArchiverError;

// libmspack calls the sink from C code: exceptions are kept and rethrown by the engine.
class SinkAdapter : public cab::ByteSink {
public:
    explicit SinkAdapter(DataSink &sink) : sink_(sink) {}
    // Must not throw, since an exception cannot unwind through the C frames above it. The catch
    // parks it in the inherited error field, and false reports the failure.
    bool write(const void *data, std::size_t length) noexcept override {
        try {
            sink_.write(data, length);
            return true;
        } catch (...) {
            error = std::current_exception();
            return false;
        }
    }

private:
    DataSink &sink_;
};

// The item list is copied from the cabinet's members once, in the constructor, and keeps their
// order, because read() hands its index directly to the engine.
class CabArchive : public Archive {
public:
    CabArchive(const std::string &path, uint64_t offset) : cabinet_(path) {
        // The engine locates the cabinet itself, so its position is compared with the expected
        // offset; one found anywhere else is refused.
        if (cabinet_.layout().base != offset)
            throw ArchiverError(MZ_ERROR_NOT_ARC_FILE, "no cabinet right after the program in " + path);
        const mode_t umask = plugin::currentUmask();
        for (const cab::Member &m : cabinet_.members()) {
            Item item;
            item.name = m.name;
            item.size = m.size;
            item.modified = plugin::fromDosDateTime(m.dosDate, m.dosTime);
            // As the CAB library extracts: writable unless read-only, executable when marked.
            mode_t mode = (m.attributes & cab::kAttrReadOnly) ? 0444 : 0666;
            // With umask 022 a plain member ends as 0644, an executable one as 0777 & ~022 = 0755,
            // and a read-only executable one as 0555.
            if (m.attributes & cab::kAttrExecute) mode |= 0111;
            item.permissions = mode & ~umask;
            // A split member of unknown method reports the split, as that is tested first. Members
            // with a problem still enter the list, or later indexes would shift.
            if (m.splitAcrossCabinets)
                item.problem = "its data continues in another cabinet, which is not here";
            else if (m.method == cab::Method::Unknown)
                item.problem = "its compression method is not supported";
            items_.push_back(std::move(item));
        }
    }

    const char *format() const override { return "CAB"; }
    const std::vector<Item> &items() const override { return items_; }

    void read(std::size_t index, DataSink &sink) override {
        SinkAdapter adapter(sink);
        cabinet_.decode(index, adapter);
    }

private:
    cab::Cabinet cabinet_;
    std::vector<Item> items_;
};

}  // namespace

std::unique_ptr<Archive> openCab(const std::string &path, uint64_t offset) {
    return std::make_unique<CabArchive>(path, offset);
}

}  // namespace mizuru::sfx
