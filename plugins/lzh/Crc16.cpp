/*
 * Folds a buffer into a running CRC, four bytes per step and then singly for the rest, using
 * tables filled once during static initialization. Each result can be passed in as the next call's
 * starting value, so how the data is split into calls does not change the outcome.
 */
#include "plugins/lzh/Crc16.h"

#include <array>

namespace mizuru::lzh {
namespace {

// Slicing-by-4 tables: four bytes per step keeps the CRC well out of the way of the coder.
struct Tables {
    std::array<std::array<uint16_t, 256>, 4> t{};
    Tables() {
        for (unsigned i = 0; i < 256; ++i) {
            unsigned c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
            t[0][i] = static_cast<uint16_t>(c);
        }
        // t[s][i] is the CRC of byte i followed by s zero bytes. This reads arbitrary entries of
        // t[0], so t[0] must be complete first.
        for (unsigned i = 0; i < 256; ++i)
            for (int s = 1; s < 4; ++s) t[s][i] = static_cast<uint16_t>((t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF]);
    }
};
const Tables tables;

}  // namespace

uint16_t crc16Update(uint16_t crc, const uint8_t *data, std::size_t size) noexcept {
    const auto &t = tables.t;
    while (size >= 4) {
        uint32_t x = crc ^ (data[0] | (data[1] << 8));
        crc = static_cast<uint16_t>(t[3][x & 0xFF] ^ t[2][(x >> 8) & 0xFF] ^ t[1][data[2]] ^ t[0][data[3]]);
        data += 4;
        size -= 4;
    }
    while (size--) crc = static_cast<uint16_t>((crc >> 8) ^ t[0][(crc ^ *data++) & 0xFF]);
    return crc;
}

}  // namespace mizuru::lzh
