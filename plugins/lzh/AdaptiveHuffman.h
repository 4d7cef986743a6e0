// The adaptive Huffman tree of -lh1- (LHarc's LZHUF): 314 symbols (256 literals and match
// lengths 3..60) whose codes follow their running frequencies. Decoder and any encoder must
// update it identically after every symbol.
#pragma once

#include <cstdint>

namespace mizuru::lzh {

class AdaptiveHuffman {
public:
    static constexpr int kSymbols = 314;
    static constexpr int kNodes = 2 * kSymbols - 1;
    static constexpr int kRoot = kNodes - 1;

    AdaptiveHuffman();

    // Walking the tree: start at root(), then child(node, bit) until isLeaf(); symbolOf(leaf).
    int root() const { return kRoot; }
    int child(int node, int bit) const { return son_[node] + bit; }
    bool isLeaf(int node) const { return son_[node] >= kNodes; }
    int symbolOf(int leaf) const { return son_[leaf] - kNodes; }
    // Encoding: the leaf of a symbol and the parent of a node (the root's parent is the root).
    int leafOf(int symbol) const { return parent_[symbol + kNodes]; }
    int parentOf(int node) const { return parent_[node]; }

    // Counts one more occurrence of `symbol` and restores the tree's sibling order.
    void update(int symbol);

private:
    void rebuild();
    static constexpr uint32_t kMaxFreq = 0x8000;
    uint32_t freq_[kNodes + 1];
    int parent_[kNodes + kSymbols];
    int son_[kNodes];
};

}  // namespace mizuru::lzh
