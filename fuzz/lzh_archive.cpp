// The LZH reader on whole archives: the probe, every header read strictly and salvaging (the
// search for a header behind damage), and every member decoded with its CRC checked. Any
// exception but the engine's Error is a finding.
#include "fuzz/FuzzSupport.h"
#include "plugins/lzh/Archive.h"
#include "plugins/lzh/Error.h"

using namespace mizuru;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static fuzzing::MemoryFile file;
    const std::string &path = file.hold(data, size);
    lzh::looksLikeArchive(path);
    try {
        lzh::ArchiveReader strict(path);
    } catch (const lzh::Error &) {}
    try {
        lzh::ArchiveReader reader(path, lzh::ReadMode::Salvage);
        for (const lzh::Member &member : reader.members()) {
            fuzzing::CappedSink<lzh::ByteSink> sink;
            try {
                reader.extract(member, sink);
            } catch (const lzh::Error &) {
            } catch (const fuzzing::OutputCapReached &) {}
        }
    } catch (const lzh::Error &) {}
    return 0;
}
