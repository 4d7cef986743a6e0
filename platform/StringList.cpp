/*
 * Keeps lists of strings, optionally sorted without regard to case by the process's collation
 * locale. CompareNames defines the order, and the binary search in Find works only while lines_ is
 * in that order; Add keeps it by inserting where Find points, SetSorted by sorting everything. The
 * locale is consulted anew at each comparison, so after a locale change a sorted list needs
 * SetSorted(true) again before it is searched.
 */
#include "platform/StringList.h"

#include <algorithm>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <stdexcept>

namespace mizuru::platform {
namespace {

// In the C locale (and its UTF-8 variant) collation is by bytes, so ASCII case folding plus
// byte order is the locale's own order and needs no conversion.
bool CollationIsBytewise() {
    const char* collate = std::setlocale(LC_COLLATE, nullptr);
    return !collate || std::strcmp(collate, "C") == 0 || std::strcmp(collate, "POSIX") == 0 ||
           std::strncmp(collate, "C.", 2) == 0;
}

int FoldedByteCompare(std::string_view a, std::string_view b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned values put bytes from 0x80 up after ASCII; as signed chars they would be
        // negative and come first.
        unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca + 32);
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb + 32);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::wstring FoldedWide(std::string_view s) {
    std::wstring out;
    std::mbstate_t state{};
    const char* p = s.data();
    const char* end = s.data() + s.size();
    while (p < end) {
        wchar_t wc = 0;
        std::size_t n = std::mbrtowc(&wc, p, static_cast<std::size_t>(end - p), &state);
        // -1 is an invalid sequence, -2 one cut off by the end of the text. Either way a single
        // byte is taken, 0xFF becoming 0x1100FF, and the conversion state is reset so that the
        // next byte starts a new character.
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
            // Bytes that are no character in the locale keep their value, ordered after text.
            wc = static_cast<wchar_t>(0x110000 + static_cast<unsigned char>(*p));
            n = 1;
            state = {};
        } else if (n == 0) {
            // mbrtowc returns 0 for a zero byte; without a step of 1 the loop would never end.
            n = 1;
        }
        out.push_back(static_cast<wchar_t>(std::towlower(static_cast<wint_t>(wc))));
        p += n;
    }
    return out;
}

}  // namespace

int CompareNames(std::string_view a, std::string_view b) {
    int folded = 0;
    if (CollationIsBytewise()) {
        folded = FoldedByteCompare(a, b);
    } else {
        std::wstring wa = FoldedWide(a), wb = FoldedWide(b);
        folded = std::wcscoll(wa.c_str(), wb.c_str());
    }
    if (folded != 0) return folded < 0 ? -1 : 1;
    // Names that differ only in case get a fixed order by bytes, "README" before "Readme", so the
    // result is 0 only for identical strings.
    int exact = a.compare(b);
    return exact < 0 ? -1 : (exact > 0 ? 1 : 0);
}

void TStrings::Assign(const TStrings& source) {
    if (&source == this) return;
    std::vector<std::string> copy = source.Lines();
    Clear();
    for (auto& line : copy) Add(line);
}

std::vector<std::string> TStrings::Lines() const {
    std::vector<std::string> lines;
    lines.reserve(Count());
    for (std::size_t i = 0; i < Count(); ++i) lines.push_back((*this)[i]);
    return lines;
}

TStringList::TStringList(std::initializer_list<std::string> lines) {
    for (const auto& line : lines) Add(line);
}

bool TStringList::Find(std::string_view line, std::size_t& index) const {
    auto it = std::lower_bound(
        lines_.begin(), lines_.end(), line,
        [](const std::string& a, std::string_view b) { return CompareNames(a, b) < 0; });
    // On a miss this is where the line belongs: "b" in {"a", "c"} gives index 1 and false.
    index = static_cast<std::size_t>(it - lines_.begin());
    return it != lines_.end() && CompareNames(*it, line) == 0;
}

std::size_t TStringList::Add(const std::string& line) {
    if (!sorted_) {
        lines_.push_back(line);
        return lines_.size() - 1;
    }
    std::size_t index = 0;
    if (Find(line, index)) {
        // Find matches identical strings only, so "a" and "A" are not duplicates. With Accept the
        // new line goes in front of its equals.
        if (duplicates_ == TDuplicates::Ignore) return index;
        if (duplicates_ == TDuplicates::Error)
            throw std::invalid_argument("String list does not allow duplicates");
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(index), line);
    return index;
}

void TStringList::AddMany(std::vector<std::string> lines) {
    if (!sorted_) {
        for (auto& line : lines) lines_.push_back(std::move(line));
        return;
    }
    for (auto& line : lines) lines_.push_back(std::move(line));
    // Appending everything and sorting once avoids a search and a shift of the tail for each line;
    // SetSorted also applies the duplicate rule.
    SetSorted(true);
}

void TStringList::Delete(std::size_t index) {
    if (index >= lines_.size()) throw std::out_of_range("String list index out of bounds");
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(index));
}

long TStringList::IndexOf(std::string_view line) const {
    if (sorted_) {
        std::size_t index = 0;
        return Find(line, index) ? static_cast<long>(index) : -1;
    }
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i] == line) return static_cast<long>(i);
    return -1;
}

void TStringList::SetSorted(bool sorted) {
    sorted_ = sorted;
    if (!sorted_) return;
    if (CollationIsBytewise()) {
        std::stable_sort(
            lines_.begin(), lines_.end(),
            [](const std::string& a, const std::string& b) { return CompareNames(a, b) < 0; });
    } else {
        // Each line's collation key is worked out once (wcsxfrm orders as wcscoll does), so a
        // large list sorts without converting both names at every comparison.
        struct Keyed {
            std::wstring key;
            std::string line;
        };
        std::vector<Keyed> keyed;
        keyed.reserve(lines_.size());
        for (auto& line : lines_) {
            std::wstring folded = FoldedWide(line);
            // The first wcsxfrm call only measures, and its result leaves out the terminator: + 1
            // makes room for it, and the resize below drops it again.
            std::wstring key(std::wcsxfrm(nullptr, folded.c_str(), 0) + 1, L'\0');
            key.resize(std::wcsxfrm(key.data(), folded.c_str(), key.size()));
            keyed.push_back({std::move(key), std::move(line)});
        }
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
            int byKey = a.key.compare(b.key);
            // Equal keys fall back to the original bytes, as in CompareNames, so that Find's
            // binary search agrees with this order.
            return byKey != 0 ? byKey < 0 : a.line < b.line;
        });
        for (std::size_t i = 0; i < keyed.size(); ++i) lines_[i] = std::move(keyed[i].line);
    }
    if (duplicates_ != TDuplicates::Accept) {
        // Identical lines are neighbours after the sort, which unique needs to find every
        // duplicate.
        auto last = std::unique(lines_.begin(), lines_.end());
        if (duplicates_ == TDuplicates::Error && last != lines_.end())
            throw std::invalid_argument("String list does not allow duplicates");
        lines_.erase(last, lines_.end());
    }
}

}  // namespace mizuru::platform
