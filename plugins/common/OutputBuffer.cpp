/*
 * Gathers message lines in one string, escaping each before its newline is added, and copies the
 * result out on request.
 */
#include "plugins/common/OutputBuffer.h"

#include "platform/TextEscape.h"
#include "plugins/common/Utf8.h"

namespace mizuru::plugin {

void OutputBuffer::add(std::string_view line) {
    text_.append(platform::EscapeControlCharacters(line));
    text_.push_back('\n');
}

void OutputBuffer::writeTo(char *output, uint32_t size) const noexcept { copyUtf8(output, size, text_); }

}  // namespace mizuru::plugin
