// The messages a command entry writes into the caller's output buffer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mizuru::plugin {

class OutputBuffer {
public:
    // Appends one line (a '\n' is added). Control characters in it (a member name's line
    // break, say) are escaped, so that every message stays one line of its own.
    void add(std::string_view line);
    void clear() noexcept { text_.clear(); }
    const std::string &text() const noexcept { return text_; }

    // Writes the text NUL-terminated into `output`, cut to `size - 1` bytes at a UTF-8
    // character boundary. Nothing is written for a null buffer or a size of 0.
    void writeTo(char *output, uint32_t size) const noexcept;

private:
    std::string text_;
};

}  // namespace mizuru::plugin
