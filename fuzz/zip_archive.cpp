// The ZIP reader: the end records and the central directory (Zip64 records and fields, a stub in
// front, salvaging from the member headers), the check that compares every member header with its central one, and
// every member's data decoded both ways the engine does it (whole, and streamed) with its size and CRC checked. Errors
// are ZipError; anything else is a finding.
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "plugins/common/Deflate.h"
#include "plugins/zip/MemberData.h"
#include "plugins/zip/ZipDirectory.h"
#include "plugins/zip/ZipEngine.h"

using namespace mizuru;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static fuzzing::MemoryFile file;
    static const plugin::DeflateDecompressor decompressor = plugin::newDeflateDecompressor();
    const std::string &path = file.hold(data, size);
    try {
        zip::check(path, zip::CheckDepth::Headers);
    } catch (const zip::ZipError &) {}
    try {
        // Read as extraction reads it: salvaged when the central directory is damaged or missing.
        const zip::detail::ZipDirectory archive(path, zip::detail::Reading::Salvage);
        std::vector<char> buffer(64 * 1024);
        for (const zip::MemberInfo &member : archive.members()) {
            try {
                // Whole: the declared size (at most 16 MiB) is what gets allocated.
                if (zip::detail::decodesWhole(member)) {
                    plugin::ByteBuffer compressed, decoded;
                    zip::detail::readCompressed(archive, member, compressed);
                    zip::detail::decodeWhole(member, compressed, decompressor.get(), decoded);
                }
            } catch (const zip::ZipError &) {}
            try {
                zip::detail::MemberStream stream(archive, member);
                std::size_t total = 0;
                while (std::size_t n = stream.read(buffer.data(), buffer.size())) {
                    total += n;
                    if (total > fuzzing::kOutputCap) break;
                }
            } catch (const zip::ZipError &) {}
        }
    } catch (const zip::ZipError &) {}
    return 0;
}
