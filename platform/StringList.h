// String lists: plain (in the order added), or sorted with duplicates ignored.
//
// The sorted order is locale-aware and case-insensitive with a case-sensitive tie-break, and
// a name counts as a duplicate only when it is byte-identical: on a case-sensitive file system
// README and readme are two files, and dropping one would lose data.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mizuru::platform {

// <0, 0 or >0: the order of sorted lists (0 only for byte-identical texts).
int CompareNames(std::string_view a, std::string_view b);

enum class TDuplicates { Ignore, Accept, Error };

// The base of string lists, so that any list can be passed where lines are read.
class TStrings {
public:
    virtual ~TStrings() = default;
    virtual std::size_t Count() const = 0;
    virtual const std::string& operator[](std::size_t index) const = 0;
    // Adds a line; returns its index (for a sorted list that ignores it as a duplicate, the
    // index of the equal line already there).
    virtual std::size_t Add(const std::string& line) = 0;
    virtual void Clear() = 0;
    // Replaces the lines with those of source.
    void Assign(const TStrings& source);
    std::vector<std::string> Lines() const;
};

class TStringList : public TStrings {
public:
    TStringList() = default;
    explicit TStringList(bool sorted, TDuplicates duplicates = TDuplicates::Ignore)
        : sorted_(sorted), duplicates_(duplicates) {}
    TStringList(std::initializer_list<std::string> lines);
    TStringList(const TStringList& other) = default;
    TStringList& operator=(const TStringList& other) = default;

    std::size_t Count() const override { return lines_.size(); }
    const std::string& operator[](std::size_t index) const override { return lines_.at(index); }
    std::size_t Add(const std::string& line) override;
    void Clear() override { lines_.clear(); }
    void Delete(std::size_t index);
    // The index of a byte-identical line, or -1.
    long IndexOf(std::string_view line) const;
    // Sorted lists: the index where line is or would be inserted, and whether it is there.
    bool Find(std::string_view line, std::size_t& index) const;

    bool Sorted() const { return sorted_; }
    // Switching sorting on sorts the lines now (dropping duplicates by the list's rule).
    void SetSorted(bool sorted);
    TDuplicates Duplicates() const { return duplicates_; }
    void SetDuplicates(TDuplicates duplicates) { duplicates_ = duplicates; }

    // Adds many lines at once; for a sorted list this sorts once instead of inserting each.
    void AddMany(std::vector<std::string> lines);

    auto begin() const { return lines_.begin(); }
    auto end() const { return lines_.end(); }

private:
    std::vector<std::string> lines_;
    bool sorted_ = false;
    TDuplicates duplicates_ = TDuplicates::Ignore;
};

}  // namespace mizuru::platform
