// UTF-8 helpers: validity check and cutting a text to a byte limit without splitting a
// character.
#pragma once

#include <cstddef>
#include <string_view>

namespace mizuru::plugin {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool isValidUtf8(std::string_view text) noexcept;

// True when a member name is to be marked as UTF-8 in an archive header: it has characters
// beyond ASCII and is well-formed UTF-8. Other names are stored unmarked, byte for byte (a Linux
// file name need not be UTF-8, and a mark on such a name makes readers refuse or alter it).
bool isNonAsciiUtf8(std::string_view text) noexcept;

// The longest prefix of `text` of at most `maxBytes` bytes that does not end inside a UTF-8
// sequence. Bytes that are not part of a valid sequence count as single characters.
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes) noexcept;

// Copies `text`, cut with utf8Prefix to `capacity - 1` bytes, NUL-terminated, into `dest`.
// Does nothing when `dest` is null or `capacity` is 0. Returns the number of bytes copied
// (without the NUL).
std::size_t copyUtf8(char *dest, std::size_t capacity, std::string_view text) noexcept;

// Length in bytes of the UTF-8 sequence that starts at `text[0]`, or 1 when the bytes there do
// not form a valid sequence. `text` must not be empty.
std::size_t utf8SequenceLength(std::string_view text) noexcept;

}  // namespace mizuru::plugin
