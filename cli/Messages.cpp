/*
 * Fills the values into message templates and writes finished errors, translated where possible,
 * under the program's name.
 */
#include "cli/Messages.h"

#include "translations/MessageCatalogue.h"

namespace mizuru::cli {
namespace text {

std::string Fill(std::string_view text, std::initializer_list<std::string_view> values) {
    std::string result;
    auto value = values.begin();
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t mark = text.find("{}", at);
        // Once the values run out, the rest is copied as it stands, later "{}" marks included;
        // surplus values are ignored.
        if (mark == std::string_view::npos || value == values.end()) {
            result.append(text.substr(at));
            break;
        }
        result.append(text.substr(at, mark - at));
        result.append(*value++);
        // Moves on within the template only, so a "{}" inside an inserted value is not filled.
        at = mark + 2;
    }
    return result;
}

}  // namespace text

void ReportError(std::FILE* err, std::string_view message) {
    // In the user's language, where the catalogue has the message.
    const std::string shown = catalogue::TranslateMessage(message);
    std::fprintf(err, "mizuru-arc: %s\n", shown.c_str());
}

}  // namespace mizuru::cli
