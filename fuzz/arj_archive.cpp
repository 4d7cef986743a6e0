// The ARJ reader on whole archives: the probe, the main and file headers read strictly and
// salvaging (the search for a member header behind damage), and every member decoded with its
// CRC checked. Any exception but the engine's errors is a finding.
#include "fuzz/FuzzSupport.h"
#include "plugins/arj/Archive.h"
#include "plugins/lzh/Error.h"

using namespace mizuru;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static fuzzing::MemoryFile file;
    const std::string &path = file.hold(data, size);
    arj::looksLikeArchive(path);
    try {
        arj::ArchiveReader strict(path);
    } catch (const arj::Error &) {}
    try {
        arj::OpenOptions salvaging;
        salvaging.salvage = true;
        arj::ArchiveReader reader(path, salvaging);
        for (const arj::Member &member : reader.members()) {
            fuzzing::CappedSink<lzh::ByteSink> sink;
            try {
                reader.extract(member, sink);
            } catch (const arj::Error &) {
            } catch (const lzh::Error &) {
            } catch (const fuzzing::OutputCapReached &) {}
        }
    } catch (const arj::Error &) {}
    return 0;
}
