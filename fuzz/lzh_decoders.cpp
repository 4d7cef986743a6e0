// The LZH decoders on raw streams, without a header in front. The input is one byte choosing
// the method, three bytes of original size (little-endian) and the compressed stream.
#include <iterator>

#include "fuzz/FuzzSupport.h"
#include "plugins/lzh/Decoder.h"
#include "plugins/lzh/Error.h"

using namespace mizuru;

namespace {
const char *const kMethods[] = {"-lh0-", "-lh1-", "-lh4-", "-lh5-", "-lh6-", "-lh7-", "-lz4-", "-lz5-", "-lzs-"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    const char *method = kMethods[data[0] % std::size(kMethods)];
    const uint64_t originalSize = data[1] | (data[2] << 8) | (data[3] << 16);
    lzh::MemorySource source(data + 4, size - 4);
    fuzzing::CappedSink<lzh::ByteSink> sink;
    try {
        lzh::decodeMember(method, source, size - 4, originalSize, sink);
    } catch (const lzh::Error &) {
    } catch (const fuzzing::OutputCapReached &) {}
    return 0;
}
