/*
 * Keeps an adaptive Huffman tree in flat arrays sorted by ascending frequency, with siblings in
 * adjacent slots and the root last. A son_ value of kNodes or more is a leaf holding symbol +
 * kNodes. update() counts one symbol and restores the order up to the root, first calling
 * rebuild() when the root's count is at its limit.
 */
#include "plugins/lzh/AdaptiveHuffman.h"

#include <cstring>

namespace mizuru::lzh {

AdaptiveHuffman::AdaptiveHuffman() {
    for (int i = 0; i < kSymbols; ++i) {
        freq_[i] = 1;
        son_[i] = i + kNodes;
        parent_[i + kNodes] = i;
    }
    for (int i = 0, j = kSymbols; j <= kRoot; i += 2, ++j) {
        freq_[j] = freq_[i] + freq_[i + 1];
        son_[j] = i;
        parent_[i] = parent_[i + 1] = j;
    }
    freq_[kNodes] = 0xFFFF;  // a sentinel above every real frequency
    // Zero as the root's parent ends the climb in update().
    parent_[kRoot] = 0;
}

// Halves the frequencies and rebuilds the tree when the root's count reaches the limit.
void AdaptiveHuffman::rebuild() {
    int j = 0;
    for (int i = 0; i < kNodes; ++i) {
        if (son_[i] >= kNodes) {
            // Rounding up keeps a count of 1 at 1, never 0.
            freq_[j] = (freq_[i] + 1) / 2;
            son_[j] = son_[i];
            ++j;
        }
    }
    for (int i = 0, k = kSymbols; k < kNodes; i += 2, ++k) {
        uint32_t f = freq_[i] + freq_[i + 1];
        freq_[k] = f;
        // The new parent goes after the last node not above f, which keeps the order ascending.
        int l = k - 1;
        while (f < freq_[l]) --l;
        ++l;
        std::memmove(&freq_[l + 1], &freq_[l], sizeof(freq_[0]) * static_cast<std::size_t>(k - l));
        freq_[l] = f;
        std::memmove(&son_[l + 1], &son_[l], sizeof(son_[0]) * static_cast<std::size_t>(k - l));
        son_[l] = i;
    }
    for (int i = 0; i < kNodes; ++i) {
        int k = son_[i];
        if (k >= kNodes)
            parent_[k] = i;
        else
            parent_[k] = parent_[k + 1] = i;
    }
}

void AdaptiveHuffman::update(int symbol) {
    if (freq_[kRoot] == kMaxFreq) rebuild();
    int c = parent_[symbol + kNodes];
    do {
        uint32_t k = ++freq_[c];
        int l = c + 1;
        // Swaps with the last node of lower count: 3,3,3,5 becomes 4,3,3,5, then 3,3,4,5.
        if (k > freq_[l]) {
            while (k > freq_[++l]) {}
            --l;
            freq_[c] = freq_[l];
            freq_[l] = k;
            int i = son_[c];
            parent_[i] = l;
            if (i < kNodes) parent_[i + 1] = l;
            int j = son_[l];
            son_[l] = i;
            parent_[j] = c;
            if (j < kNodes) parent_[j + 1] = c;
            son_[c] = j;
            c = l;
        }
        c = parent_[c];
    } while (c != 0);
}

}  // namespace mizuru::lzh
