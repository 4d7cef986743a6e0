// Decoding a member's data and checking it: the gzip CRC-32 and length, the bzip2 block and
// stream CRCs, and in every case the original size the header gives. Reads and decodes through
// fixed buffers: memory does not depend on the sizes in the header.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "plugins/bga/Member.h"
#include "plugins/bga/Streams.h"

namespace mizuru::bga {

// Told the bytes decoded so far; returning false stops decoding with Error(Cancelled).
using DecodeProgress = std::function<bool(uint64_t done)>;

// Decodes the data of `member` (no problem, not a directory) read from `fd` into `sink`. Throws
// Error naming the member: Truncated, DataBroken, DataCrc, SizeMismatch, Cancelled; and whatever
// the sink throws.
void decodePayload(int fd, const Member &member, ByteSink &sink, const DecodeProgress &progress);

// The check value at the end of a compressed member's data (gzip CRC-32, bzip2 stream CRC),
// read without decoding; std::nullopt for stored members or when none is found.
std::optional<uint32_t> readPayloadCrc(int fd, const Member &member);

// True when the member's data begins as its method's streams begin (a quick test for probing).
bool payloadLooksRight(int fd, const Member &member);

}  // namespace mizuru::bga
