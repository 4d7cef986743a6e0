// CRC-16/ARC (reflected polynomial 0xA001, initial 0, no final XOR): the checksum LZH keeps
// for member data and for level 2/3 headers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mizuru::lzh {

uint16_t crc16Update(uint16_t crc, const uint8_t *data, std::size_t size) noexcept;

}  // namespace mizuru::lzh
