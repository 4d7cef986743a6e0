// Types shared by the archive component, its back-ends and the file listing.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include <mizuru/arcapi.h>

#include "platform/Messages.h"

namespace mizuru {

using platform::HWND;

// A string option that holds exactly one NUL character is "not given"; the empty string is a
// given, empty value.
inline const std::string UnsetString(1, '\0');
inline bool IsUnset(std::string_view value) { return value.size() == 1 && value[0] == '\0'; }

// Number options are signed 8-bit values; -1 means "not given" and produces no switch.
inline constexpr int8_t NotGiven = -1;

enum TArchiverType : uint8_t {
    atLha,
    atZip,
    atCab,
    atArj,
    atTar,
    atTgz,
    atBZ2,
    atRar,
    atBga,
    atYz1,
    atNone,
    atAutoDetect
};
// "atLha" ... "atAutoDetect"; "?" for a value outside the enumeration.
const char* ArchiverTypeName(TArchiverType type);

enum TPackFilter : uint8_t { pfArchiver, pfComponent };

enum TResFileUse : uint8_t { ruOnPack, ruOnUnpack, ruOnRemoveItem, ruOnUpdate };

// A set of TResFileUse: for which operations the file list may go in a response file.
class TResFileUsage {
public:
    constexpr TResFileUsage() = default;
    constexpr TResFileUsage(std::initializer_list<TResFileUse> uses) {
        for (auto use : uses) bits_ |= Bit(use);
    }
    constexpr bool Contains(TResFileUse use) const { return bits_ & Bit(use); }
    constexpr void Include(TResFileUse use) { bits_ |= Bit(use); }
    constexpr void Exclude(TResFileUse use) { bits_ &= static_cast<uint8_t>(~Bit(use)); }
    constexpr uint8_t Bits() const { return bits_; }
    constexpr bool operator==(const TResFileUsage&) const = default;

private:
    static constexpr uint8_t Bit(TResFileUse use) { return static_cast<uint8_t>(1u << use); }
    uint8_t bits_ = 0;
};

// The one exception class of the component and its back-ends, carrying a fixed message.
class EArchiver : public std::runtime_error {
public:
    explicit EArchiver(const std::string& message) : std::runtime_error(message) {}
};

class TArchiveFile;

// The progress handler: (sender, state, the library's progress record, abort flag).
using TArchiverProgressEvent = std::function<void(TArchiveFile* sender, int32_t state,
                                                  MZ_EXTRACTINGINFOEX* lpEis, bool& abort)>;

}  // namespace mizuru
