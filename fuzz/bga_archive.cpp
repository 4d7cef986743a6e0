// The BGA reader on whole archives: the probe, every header read strictly and salvaging (the
// search for a header behind damage), every member decoded and checked, and the whole-archive
// check on one worker when the members are small enough to decode in full.
#include "fuzz/FuzzSupport.h"
#include "plugins/bga/ArchiveReader.h"

using namespace mizuru;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static fuzzing::MemoryFile file;
    const std::string &path = file.hold(data, size);
    bga::looksLikeArchive(path);
    try {
        bga::ArchiveReader strict(path);
    } catch (const bga::Error &) {}
    try {
        bga::ArchiveReader reader(path, 0, bga::ReadMode::Salvage);
        uint64_t declared = 0;
        for (const bga::Member &member : reader.members()) {
            declared += member.originalSize;
            fuzzing::CappedSink<bga::ByteSink> sink;
            try {
                reader.extract(member, sink);
            } catch (const bga::Error &) {
            } catch (const fuzzing::OutputCapReached &) {}
        }
        if (declared <= fuzzing::kOutputCap) {
            bga::ExtractOptions oneWorker;
            oneWorker.threads = 1;
            bga::checkArchive(reader, oneWorker);
        }
    } catch (const bga::Error &) {}
    return 0;
}
