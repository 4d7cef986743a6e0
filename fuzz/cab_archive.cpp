// The CAB reader: the structural check, the member list through libmspack, and every member
// decoded (our own block reader for stored and MSZIP folders, libmspack for LZX, Quantum and
// whatever our reader declines), first in order, then backwards, so that folders start over and
// libmspack reads again after a failed decode. Errors are ArchiverError; anything else is a
// finding.
#include "fuzz/FuzzSupport.h"
#include "plugins/cab/CabReader.h"

using namespace mizuru;

namespace {

// Counts decoded bytes against what one input may spend on all its members together, touching
// every byte; past it, asks the decoder to stop (an ArchiverError).
class BudgetSink : public cab::ByteSink {
public:
    explicit BudgetSink(std::size_t &left) : left_(left) {}
    bool write(const void *data, std::size_t length) noexcept override {
        if (length > left_) return false;
        left_ -= length;
        const auto *bytes = static_cast<const uint8_t *>(data);
        for (std::size_t i = 0; i < length; ++i) checksum_ += bytes[i];
        return true;
    }

private:
    std::size_t &left_;
    unsigned checksum_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static fuzzing::MemoryFile file;
    const std::string &path = file.hold(data, size);
    try {
        cab::checkCabinet(path, cab::CheckDepth::Structure, true);
    } catch (const plugin::ArchiverError &) {}
    try {
        cab::Cabinet cabinet(path);
        const std::size_t count = cabinet.members().size();
        std::size_t left = 4 * fuzzing::kOutputCap;
        for (std::size_t pass = 0; pass < 2; ++pass) {
            for (std::size_t i = 0; i < count; ++i) {
                BudgetSink sink(left);
                try {
                    cabinet.decode(pass == 0 ? i : count - 1 - i, sink);
                } catch (const plugin::ArchiverError &) {}
            }
        }
    } catch (const plugin::ArchiverError &) {}
    return 0;
}
