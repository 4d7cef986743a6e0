#include "archives/CmdOpt.h"

#include <vector>

#include "archives/ArchiverMessages.h"
#include "archives/ArchiverTypes.h"
#include "platform/CodePage.h"
#include "platform/FileStream.h"

namespace mizuru {

void TCmdOpt::CheckQuotable(std::string_view value) {
    if (value.find_first_of("\"\r\n") != std::string_view::npos)
        throw EArchiver(std::string(messages::UnsafeNamePrefix) + std::string(value));
}

std::string TCmdOpt::NeutralizeLeadingAt(const std::string& name) {
    return !name.empty() && name.front() == '@' ? "./" + name : name;
}

void TCmdOpt::Add(std::string_view text) {
    CmdLine += ' ';
    CmdLine += text;
}

void TCmdOpt::AddStringOption(std::string_view name, std::string_view value) {
    if (IsUnset(value)) return;
    CheckQuotable(value);
    std::string text;
    if (name.empty()) {
        text = "\"" + std::string(value) + "\"";
    } else {
        // A name that begins with a blank is a complete switch: no dash is added.
        std::string switchText =
            name.front() == ' ' ? std::string(name.substr(1)) : "-" + std::string(name);
        text = QuoteWhole ? "\"" + switchText + std::string(value) + "\""
                          : switchText + " \"" + std::string(value) + "\"";
    }
    Add(text);
}

void TCmdOpt::AddNumberOption(std::string_view name, int32_t number) {
    if (number == -1) return;
    Add("-" + std::string(name) + std::to_string(number));
}

void TCmdOpt::AddSwitch(std::string_view name, bool flag) {
    if (flag) Add("-" + std::string(name));
}

void TCmdOpt::AddQuoted(std::string_view name, std::string_view value) {
    AddStringOption(name, value);
}

void TCmdOpt::AddPath(std::string_view name, std::string_view dir) {
    if (dir.empty() || IsUnset(dir)) return;
    std::string path(dir);
    if (platform::LastChar(path) != "/") path += '/';
    AddQuoted(name, path);
}

std::string TCmdOpt::MapFileName(const std::string& fileName) const {
    return OnFileName ? OnFileName(fileName) : fileName;
}

void TCmdOpt::AddFile(std::string_view name, const std::string& fileName) {
    std::string mapped = MapFileName(fileName);
    // A switch operand (such as an exclusion pattern) is not read as a response file.
    AddQuoted(name, name.empty() ? NeutralizeLeadingAt(mapped) : mapped);
}

void TCmdOpt::AddFiles(std::string_view name, const TFileList& items) {
    ForEachFileName(items, [&](const std::string& fileName) { AddFile(name, fileName); });
}

void TCmdOpt::AddResponseFile(const TFileList& items, const std::string& path) {
    // Every name is checked before the file is written, so a bad name leaves nothing behind.
    std::string contents;
    ForEachFileName(items, [&](const std::string& fileName) {
        std::string mapped = MapFileName(fileName);
        CheckQuotable(mapped);
        contents += '"';
        contents += NeutralizeLeadingAt(mapped);
        contents += "\"\r\n";
    });
    CheckQuotable(path);
    {
        // The file may lie in a shared directory: never write through a link planted there.
        platform::TFileStream file(path, platform::FileMode::CreateNoLink);
        file.Write(contents.data(), contents.size());
    }
    AddQuoted("", "@" + path);
}

}  // namespace mizuru
