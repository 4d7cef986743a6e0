// The text format shared by the recording library and the tests that read it.
//
// Log: one line per call, fields separated by tabs, each "key=value". Values are escaped:
// "\\" "\t" "\n" "\r" and "\xHH" for every other byte below 0x20 or from 0x7F up; a null
// string is written as "\N".
// Script: one "key=value" a line; the value is unescaped the same way (so "output=a\tb" puts
// a tab). Lines that are empty or begin with '#' are ignored.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace mizuru::recording {

inline std::string escapeValue(const char *text) {
    if (text == nullptr) return "\\N";
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char *p = text; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c < 0x20 || c >= 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

inline std::optional<std::string> unescapeValue(std::string_view text) {
    if (text == "\\N") return std::nullopt;
    auto hexDigit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        if (next == 't')
            out += '\t';
        else if (next == 'n')
            out += '\n';
        else if (next == 'r')
            out += '\r';
        else if (next == 'x' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            out += next;  // "\\" and anything else stand for the character itself
        }
    }
    return out;
}

// Splits one log line into its fields (values unescaped; a null string has no value).
inline std::map<std::string, std::optional<std::string>> parseLogLine(std::string_view line) {
    std::map<std::string, std::optional<std::string>> fields;
    while (!line.empty()) {
        std::size_t end = line.find('\t');
        if (end == std::string_view::npos) end = line.size();
        const std::string_view field = line.substr(0, end);
        const std::size_t equals = field.find('=');
        if (equals != std::string_view::npos)
            fields[std::string(field.substr(0, equals))] = unescapeValue(field.substr(equals + 1));
        line.remove_prefix(end == line.size() ? end : end + 1);
    }
    return fields;
}

}  // namespace mizuru::recording
