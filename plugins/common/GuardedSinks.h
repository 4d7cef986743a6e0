// Where a library hands an engine's decoded bytes: a file being extracted, or the caller's
// ExtractMem buffer; both count the bytes against the command's expansion limit. Templates over
// the engine's own sink interface (`Base`: a class with a virtual
// `write(const uint8_t *, std::size_t)`), so the engines need nothing of plugins/common.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "plugins/common/ExpansionLimit.h"
#include "plugins/common/SafePath.h"

namespace mizuru::plugin {

template <class Base>
class GuardedFileSink : public Base {
public:
    GuardedFileSink(ExtractedFile &file, ExpansionGuard &guard, const std::string &member)
        : file_(file), guard_(guard), member_(member) {}
    void write(const uint8_t *data, std::size_t size) override {
        guard_.count(member_, size);
        file_.write(data, size);
    }

private:
    ExtractedFile &file_;
    ExpansionGuard &guard_;
    const std::string &member_;
};

// Thrown by GuardedBufferSink once the buffer is full: it stops the decoder.
struct BufferFull {};

template <class Base>
class GuardedBufferSink : public Base {
public:
    GuardedBufferSink(uint8_t *buffer, uint32_t size, ExpansionGuard &guard, const std::string &member)
        : buffer_(buffer), size_(size), guard_(guard), member_(member) {}
    void write(const uint8_t *data, std::size_t size) override {
        guard_.count(member_, size);
        const std::size_t n = std::min<std::size_t>(size_ - used_, size);
        if (n) std::memcpy(buffer_ + used_, data, n);
        used_ += static_cast<uint32_t>(n);
        if (n < size) throw BufferFull{};
    }
    uint32_t used() const { return used_; }

private:
    uint8_t *buffer_;
    uint32_t size_;
    uint32_t used_ = 0;
    ExpansionGuard &guard_;
    const std::string &member_;
};

}  // namespace mizuru::plugin
