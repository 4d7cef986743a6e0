// Numbers of the ARJ format: header limits, host systems, flags, file types and methods.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mizuru::arj {

// Every header block starts with these two bytes, then the 16-bit size of its basic part.
constexpr uint8_t kHeaderId0 = 0x60;
constexpr uint8_t kHeaderId1 = 0xEA;
constexpr std::size_t kMaxBasicHeaderSize = 2600;
// The fixed part of a basic header is at least this long (ARJ 1.x wrote exactly 30 bytes).
constexpr std::size_t kMinFixedHeaderSize = 30;

// Host systems (the writer's). UNIX and NeXT store Unix time and Unix permission bits; the
// others MS-DOS local time and MS-DOS attributes.
enum HostOs : uint8_t {
    kHostMsDos = 0,
    kHostPrimos = 1,
    kHostUnix = 2,
    kHostAmiga = 3,
    kHostMacOs = 4,
    kHostOs2 = 5,
    kHostAppleGs = 6,
    kHostAtariSt = 7,
    kHostNext = 8,
    kHostVaxVms = 9,
    kHostWin95 = 10,
    kHostWin32 = 11,
};

// Flags of the main header and of file headers.
enum HeaderFlag : uint8_t {
    kFlagGarbled = 0x01,   // encrypted with a password
    kFlagAnsiPage = 0x02,  // main header: names in the ANSI code page (Win32)
    kFlagVolume = 0x04,    // main header: more volumes follow; file: continues in the next one
    kFlagExtFile = 0x08,   // file: continues a file from the previous volume
    kFlagPathSym = 0x10,   // '\' in the path was converted to '/'
    kFlagBackup = 0x20,
    kFlagSecured = 0x40,
};

enum FileType : uint8_t {
    kTypeBinary = 0,
    kTypeText = 1,
    kTypeMainHeader = 2,
    kTypeDirectory = 3,
    kTypeVolumeLabel = 4,
    kTypeChapterLabel = 5,
    kTypeUnixSpecial = 6,  // arj -a1 on UNIX: link, FIFO or device, described in an extended header
};

enum Method : uint8_t {
    kMethodStored = 0,
    kMethodFastest = 4,  // 1 to 3 share one decoder
    kMethodNoDataNoCrc = 8,
    kMethodNoData = 9,
};

// The history methods 1 to 3 may copy from.
constexpr std::size_t kWindowSize = 26624;

}  // namespace mizuru::arj
