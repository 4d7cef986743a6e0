/*
 * Flattens a mixed list into single names by visiting each variant element and passing its texts
 * to the callback at once. Empty and duplicate names go through unchanged, and an exception from
 * the callback ends the walk.
 */
#include "archives/FileList.h"

#include "platform/CodePage.h"

namespace mizuru {
namespace {

struct NameYielder {
    // Held by reference, so a yielder must not outlive the callback it was built with.
    const std::function<void(const std::string&)>& each;

    void operator()(const std::string& text) const { each(text); }
    void operator()(const char* text) const {
        if (text) each(text);
    }
    void operator()(const TPCharArray& array) const {
        if (!array.items) return;
        // Stops at the null pointer that ends the array; without one the loop would read past it.
        for (const char* const* item = array.items; *item; ++item) each(*item);
    }
    void operator()(const TStrings* list) const {
        if (!list) return;
        for (std::size_t i = 0; i < list->Count(); ++i) each((*list)[i]);
    }
    void operator()(const std::vector<std::string>& texts) const {
        for (const auto& text : texts) each(text);
    }
    void operator()(const std::u16string& text) const {
        each(platform::WideToCodePage(text, platform::ActiveCodePage()));
    }
    void operator()(const std::wstring& text) const {
        each(platform::WideToCodePage(text, platform::ActiveCodePage()));
    }
    // Kinds that yield nothing.
    void operator()(TNoNames) const {}
    // std::visit needs an overload for every alternative, even those without names.
    void operator()(int64_t) const {}
    void operator()(bool) const {}
    void operator()(double) const {}
};

}  // namespace

void ForEachFileName(const TFileList& files, const std::function<void(const std::string&)>& each) {
    NameYielder yielder{each};
    for (const auto& item : files) std::visit(yielder, item);
}

}  // namespace mizuru
