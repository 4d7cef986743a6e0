/*
 * Turns symbol frequencies into length-limited code lengths, lengths into code values, and lengths
 * into lookup tables for decoding. Lengths alone describe a code: makeCodes and DecodeTable::build
 * run the same first-code recurrence and number codes of equal length in symbol order, so a change
 * of order in one must be matched in the other. Decoding tries the fast table first and leaves
 * codes longer than its index to decodeSlow.
 */
#include "plugins/lzh/Huffman.h"

#include <algorithm>
#include <numeric>

namespace mizuru::lzh {

int makeCodeLengths(const uint32_t *freq, int n, uint8_t *lengths, int &single) {
    std::fill(lengths, lengths + n, 0);
    std::vector<int> used;
    for (int i = 0; i < n; ++i)
        if (freq[i]) used.push_back(i);
    single = used.empty() ? 0 : used[0];
    if (used.size() < 2) return static_cast<int>(used.size());

    // Least frequent first; ties broken by symbol so the result is deterministic.
    std::stable_sort(used.begin(), used.end(), [&](int a, int b) { return freq[a] < freq[b]; });
    const std::size_t m = used.size();

    // Two-queue Huffman construction over the sorted leaves: node i < m is leaf used[i].
    std::vector<uint64_t> weight(2 * m);
    std::vector<int> parent(2 * m, -1);
    for (std::size_t i = 0; i < m; ++i) weight[i] = freq[used[i]];
    std::size_t leaf = 0, inner = m, next = m;
    // A tie takes the leaf, which keeps the tree shallow. Frequencies 1, 1, 2, 4 merge into nodes
    // of weight 2, 4 and 8 and end with lengths 3, 3, 2, 1.
    auto takeSmallest = [&]() {
        if (leaf < m && (inner >= next || weight[leaf] <= weight[inner])) return leaf++;
        return inner++;
    };
    while (next < 2 * m - 1) {
        std::size_t a = takeSmallest(), b = takeSmallest();
        weight[next] = weight[a] + weight[b];
        parent[a] = parent[b] = static_cast<int>(next);
        ++next;
    }
    // Depths, counted per length with everything deeper than 16 clamped to 16.
    std::vector<int> depth(2 * m - 1, 0);
    uint32_t lengthCount[kMaxCodeLength + 1] = {};
    // A parent is created after its children and so has the higher index; walking down from the
    // root at 2m - 2 finds each parent's depth already set.
    for (std::size_t i = 2 * m - 2; i-- > 0;) depth[i] = depth[parent[i]] + 1;
    for (std::size_t i = 0; i < m; ++i) lengthCount[std::min(depth[i], kMaxCodeLength)]++;

    // Clamping over-subscribes the code; move leaves down until the Kraft sum is exact.
    uint32_t kraft = 0;
    for (int len = 1; len <= kMaxCodeLength; ++len) kraft += lengthCount[len] << (kMaxCodeLength - len);
    // Each pass drops one 16-bit leaf and splits the longest shorter leaf into two that are one
    // bit longer. The split leaves the sum unchanged and the drop takes off 1, while the number of
    // leaves stays m.
    while (kraft > (1u << kMaxCodeLength)) {
        lengthCount[kMaxCodeLength]--;
        for (int len = kMaxCodeLength - 1; len > 0; --len) {
            if (lengthCount[len]) {
                lengthCount[len]--;
                lengthCount[len + 1] += 2;
                break;
            }
        }
        kraft--;
    }
    // The longest codes go to the least frequent symbols.
    std::size_t k = 0;
    for (int len = kMaxCodeLength; len >= 1; --len)
        for (uint32_t c = 0; c < lengthCount[len]; ++c) lengths[used[k++]] = static_cast<uint8_t>(len);
    return static_cast<int>(m);
}

// Lengths index count unchecked, so none may exceed 16. Lengths 2, 1, 3, 3 give the first codes 0,
// 2 and 6, hence the binary codes 10, 0, 110, 111, held in the low bits.
void makeCodes(const uint8_t *lengths, int n, uint16_t *codes) {
    uint32_t count[kMaxCodeLength + 1] = {};
    for (int i = 0; i < n; ++i) count[lengths[i]]++;
    uint32_t start[kMaxCodeLength + 2] = {};
    uint32_t code = 0;
    count[0] = 0;
    for (int len = 1; len <= kMaxCodeLength; ++len) {
        code = (code + count[len - 1]) << 1;
        start[len] = code;
    }
    for (int i = 0; i < n; ++i) codes[i] = lengths[i] ? static_cast<uint16_t>(start[lengths[i]]++) : 0;
}

// Symbols must stay below 2048 to fit beside the 5-bit length in a fast_ entry, and tableBits may
// be at most 16. After a false return the members are partly updated: build again with success, or
// call buildSingle, before decoding.
bool DecodeTable::build(const uint8_t *lengths, int n, int tableBits) {
    single_ = -1;
    bits_ = tableBits;
    std::fill(std::begin(count_), std::end(count_), 0);
    for (int i = 0; i < n; ++i) {
        if (lengths[i] > kMaxCodeLength) return false;
        count_[lengths[i]]++;
    }
    count_[0] = 0;
    // Reject over-subscribed sets: they would give two symbols the same code.
    uint32_t kraft = 0;
    for (int len = 1; len <= kMaxCodeLength; ++len) kraft += count_[len] << (kMaxCodeLength - len);
    if (kraft > (1u << kMaxCodeLength)) return false;

    uint32_t code = 0;
    uint16_t offset = 0;
    for (int len = 1; len <= kMaxCodeLength; ++len) {
        firstCode_[len] = code;
        offset_[len] = offset;
        offset += count_[len];
        code = (code + count_[len]) << 1;
    }
    sorted_.assign(offset, 0);
    uint16_t fill[kMaxCodeLength + 1];
    std::copy(std::begin(offset_), std::end(offset_), fill);
    for (int i = 0; i < n; ++i)
        if (lengths[i]) sorted_[fill[lengths[i]]++] = static_cast<uint16_t>(i);

    fast_.assign(std::size_t(1) << tableBits, 0);
    for (int len = 1; len <= tableBits; ++len) {
        for (uint16_t k = 0; k < count_[len]; ++k) {
            uint32_t c = firstCode_[len] + k;
            uint16_t sym = sorted_[offset_[len] + k];
            // A code fills all indexes that begin with it: with tableBits 4, code 10 of length 2
            // takes entries 8 to 11.
            uint32_t lo = c << (tableBits - len), hi = (c + 1) << (tableBits - len);
            for (uint32_t e = lo; e < hi; ++e) fast_[e] = static_cast<uint16_t>((sym << 5) | len);
        }
    }
    return true;
}

void DecodeTable::buildSingle(int symbol) { single_ = symbol; }

int DecodeTable::decodeSlow(uint32_t peek16, int &length) const {
    for (int len = bits_ + 1; len <= kMaxCodeLength; ++len) {
        uint32_t c = peek16 >> (16 - len);
        // The subtraction is unsigned, so a value below the first code wraps to a huge one and a
        // single comparison checks both ends.
        if (c - firstCode_[len] < count_[len]) {
            length = len;
            return sorted_[offset_[len] + (c - firstCode_[len])];
        }
    }
    return -1;
}

}  // namespace mizuru::lzh
