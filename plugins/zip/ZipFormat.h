// The numbers of the ZIP format the engine reads and writes, and little-endian fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mizuru::zip::detail {

// Record signatures and fixed sizes.
inline constexpr uint32_t kLocalSignature = 0x04034b50;
inline constexpr uint32_t kCentralSignature = 0x02014b50;
inline constexpr uint32_t kDescriptorSignature = 0x08074b50;
inline constexpr uint32_t kEndSignature = 0x06054b50;
inline constexpr uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kEndSize = 22;
inline constexpr std::size_t kZip64EndSize = 56;
inline constexpr std::size_t kZip64LocatorSize = 20;
// A 32-bit field at this value has its real value in the Zip64 extra field.
inline constexpr uint32_t kMax32 = 0xFFFFFFFFu;
// Central directories above this are refused rather than read into memory.
inline constexpr uint64_t kMaxCentralDirectory = 256ull * 1024 * 1024;

// General purpose flags.
inline constexpr uint16_t kFlagEncrypted = 0x0001;
inline constexpr uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr uint16_t kFlagUtf8 = 0x0800;
// Extra field ids.
inline constexpr uint16_t kZip64Extra = 0x0001;
inline constexpr uint16_t kExtendedTimestamp = 0x5455;
// The host system in the upper byte of "version made by" whose names are file-name bytes.
inline constexpr uint8_t kHostUnix = 3;
// Methods.
inline constexpr uint16_t kStored = 0;
inline constexpr uint16_t kShrink = 1;
inline constexpr uint16_t kImplode = 6;
inline constexpr uint16_t kDeflate = 8;
inline constexpr uint16_t kDeflate64 = 9;
inline constexpr uint16_t kBzip2 = 12;

inline uint16_t get16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t get32(const unsigned char *p) { return get16(p) | (static_cast<uint32_t>(get16(p + 2)) << 16); }
inline uint64_t get64(const unsigned char *p) { return get32(p) | (static_cast<uint64_t>(get32(p + 4)) << 32); }

// Overwrites fields in place.
inline void set32(unsigned char *p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}
inline void set64(unsigned char *p, uint64_t value) {
    set32(p, static_cast<uint32_t>(value));
    set32(p + 4, static_cast<uint32_t>(value >> 32));
}

// Appends fields.
inline void put16(std::string &out, uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}
inline void put32(std::string &out, uint32_t value) {
    put16(out, static_cast<uint16_t>(value));
    put16(out, static_cast<uint16_t>(value >> 16));
}
inline void put64(std::string &out, uint64_t value) {
    put32(out, static_cast<uint32_t>(value));
    put32(out, static_cast<uint32_t>(value >> 32));
}

}  // namespace mizuru::zip::detail
