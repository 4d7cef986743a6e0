#include "cli/Messages.h"

namespace mizuru::cli {
namespace text {

std::string Fill(std::string_view text, std::initializer_list<std::string_view> values) {
    std::string result;
    auto value = values.begin();
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t mark = text.find("{}", at);
        if (mark == std::string_view::npos || value == values.end()) {
            result.append(text.substr(at));
            break;
        }
        result.append(text.substr(at, mark - at));
        result.append(*value++);
        at = mark + 2;
    }
    return result;
}

}  // namespace text

void ReportError(std::FILE* err, std::string_view message) {
    std::fprintf(err, "mizuru-arc: %.*s\n", static_cast<int>(message.size()), message.data());
}

}  // namespace mizuru::cli
