/*
 * Turns one member's packed bytes back into its data and returns the CRC of what came out;
 * comparing it with the header is left to the caller. decodeMember picks a routine by method id:
 * stored data goes straight from source to sink, while packed data is read through a BitReader and
 * written through a History, which keeps the output count and the CRC. The packed loops have no
 * end code to look for: they run until the produced count reaches the original size. Broken
 * tables, short input and cancelling all leave by exception, possibly after part of the output has
 * reached the sink.
 */
#include "plugins/lzh/Decoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "plugins/lzh/AdaptiveHuffman.h"
#include "plugins/lzh/BitReader.h"
#include "plugins/lzh/Crc16.h"
#include "plugins/lzh/Error.h"
#include "plugins/lzh/History.h"
#include "plugins/lzh/Huffman.h"

namespace mizuru::lzh {
namespace {

constexpr int kNC = 510;  // literal/length symbols
constexpr int kNT = 19;   // pre-tree symbols
// Width of the count field before the pre-tree lengths, as kCBit is for the literal/length tree.
// Both fields can hold more than the tables do (31 against 19, 511 against 510), so counts are
// checked after reading.
constexpr int kTBit = 5;
constexpr int kCBit = 9;
constexpr int kMaxNP = 17;
constexpr std::size_t kProgressStep = 1 << 20;

[[noreturn]] void badTable(const char *what) {
    throw Error(ErrorKind::HuffmanTable, std::string("bad Huffman table: ") + what);
}

// Decodes data made of blocks, each with an item count and three code tables of its own. The
// position tree's size and the width of its count field are what differ between the methods.
class StaticHuffmanDecoder {
public:
    StaticHuffmanDecoder(BitReader &in, int np, int pbit) : in_(in), np_(np), pbit_(pbit) {}

    void run(History &out, uint64_t total) {
        uint32_t blockLeft = 0;
        while (out.produced() < total) {
            if (blockLeft == 0) {
                blockLeft = in_.get(16);
                if (blockLeft == 0) blockLeft = 65536;  // what the reference decoder does
                // The order is fixed by the stream, and readCLengths() decodes with the pre-tree
                // read just before it. The pre-tree has a 2-bit zero run after its third length;
                // -1 never equals the index, so the position tree has none.
                readPtLengths(kNT, kTBit, 3, preTree_);
                readCLengths();
                readPtLengths(np_, pbit_, -1, posTree_);
            }
            --blockLeft;
            int len;
            int c = cTree_.decode(in_.peek16(), len);
            if (c < 0) badTable("unassigned literal/length code");
            in_.skip(len);
            if (c < 256) {
                out.literal(static_cast<uint8_t>(c));
                continue;
            }
            // Symbol 256 stands for length 3 and the last one, 509, for length 256.
            std::size_t length = static_cast<std::size_t>(c) - 253;
            int p = posTree_.decode(in_.peek16(), len);
            if (p < 0) badTable("unassigned position code");
            in_.skip(len);
            // Codes 0 and 1 are the value itself; a larger p gives the top bit, and p - 1 further
            // bits follow. For p = 5 that is 16 plus 4 bits, so 16..31, passed on as distances
            // 17..32.
            std::size_t distance = p <= 1 ? static_cast<std::size_t>(p) : (std::size_t(1) << (p - 1)) + in_.get(p - 1);
            out.match(distance + 1, length);
        }
    }

private:
    // Pre-tree and position-tree lengths: 3 bits each, 7 and up continued in unary.
    void readPtLengths(int nn, int nbit, int special, DecodeTable &table) {
        int n = static_cast<int>(in_.get(nbit));
        // A count of zero means that a single symbol is in use, and its number follows instead of
        // lengths.
        if (n == 0) {
            int c = static_cast<int>(in_.get(nbit));
            if (c >= nn) badTable("single symbol out of range");
            table.buildSingle(c);
            return;
        }
        if (n > nn) badTable("too many lengths");
        // Sized for either tree, and zeroed so that symbols past the n transmitted ones have no
        // code.
        uint8_t lengths[kMaxNP + kNT] = {};
        int i = 0;
        while (i < n) {
            int c = static_cast<int>(in_.peek16() >> 13);
            // Each 1 bit after the leading 111 adds one and a 0 ends the run: 1110 is 7 and 11110
            // is 8. The code takes c - 3 bits including that 0, so 8 skips 5 bits. Stopping at 17
            // bounds the scan and still lets the check below reject the value.
            if (c == 7) {
                uint32_t bits = in_.peek16();
                uint32_t mask = 1u << 12;
                while ((bits & mask) && c < 17) {
                    mask >>= 1;
                    ++c;
                }
                if (c > kMaxCodeLength) badTable("code length above 16");
                in_.skip(c - 3);
            } else {
                in_.skip(3);
            }
            lengths[i++] = static_cast<uint8_t>(c);
            if (i == special) {
                // The run may carry i beyond n, which just ends the loop; only passing nn is an
                // error.
                int zeros = static_cast<int>(in_.get(2));
                if (i + zeros > nn) badTable("zero run past the end");
                while (zeros-- > 0) lengths[i++] = 0;
            }
        }
        if (!table.build(lengths, nn, 8)) badTable("over-subscribed lengths");
    }

    void readCLengths() {
        int n = static_cast<int>(in_.get(kCBit));
        if (n == 0) {
            int c = static_cast<int>(in_.get(kCBit));
            if (c >= kNC) badTable("single symbol out of range");
            cTree_.buildSingle(c);
            return;
        }
        if (n > kNC) badTable("too many lengths");
        uint8_t lengths[kNC] = {};
        int i = 0;
        while (i < n) {
            int len;
            int c = preTree_.decode(in_.peek16(), len);
            if (c < 0) badTable("unassigned pre-tree code");
            in_.skip(len);
            // Pre-tree symbols 0 to 2 are runs of unused symbols: one, 3..18 or 20..531 of them.
            // The longest would overrun the array, hence the check. Symbols from 3 up are a code
            // length plus 2, so 18 means 16 bits.
            if (c <= 2) {
                int run = c == 0   ? 1
                          : c == 1 ? static_cast<int>(in_.get(4)) + 3
                                   : static_cast<int>(in_.get(kCBit)) + 20;
                if (i + run > kNC) badTable("zero run past the end");
                while (run-- > 0) lengths[i++] = 0;
            } else {
                lengths[i++] = static_cast<uint8_t>(c - 2);
            }
        }
        if (!cTree_.build(lengths, kNC, 12)) badTable("over-subscribed lengths");
    }

    BitReader &in_;
    int np_, pbit_;
    DecodeTable preTree_, cTree_, posTree_;
};

// -lh1-: adaptive Huffman literals and lengths, positions in a 4 KiB window whose high six
// bits have fixed codes (3 to 8 bits long) and whose low six bits are sent as they are.
void decodeLh1(BitReader &in, History &out, uint64_t total) {
    // Built on the first call and shared afterwards. The 64 codes fill the code space exactly (1/8
    // + 3/16 + 8/32 + 12/64 + 24/128 + 16/256 = 1), so every bit pattern decodes and the result
    // below needs no check for an unassigned code.
    static const DecodeTable positions = [] {
        uint8_t lengths[64];
        const int counts[] = {1, 3, 8, 12, 24, 16};  // codes of 3, 4, 5, 6, 7 and 8 bits
        int k = 0;
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < counts[i]; ++j) lengths[k++] = static_cast<uint8_t>(3 + i);
        DecodeTable t;
        t.build(lengths, 64, 8);
        return t;
    }();
    AdaptiveHuffman tree;
    while (out.produced() < total) {
        int node = tree.root();
        uint32_t bits = in.peek16();
        int used = 0;
        while (!tree.isLeaf(node)) {
            if (used == 16) {  // the tree is at most 313 deep: refill as it goes
                in.skip(16);
                bits = in.peek16();
                used = 0;
            }
            node = tree.child(node, static_cast<int>((bits >> (15 - used)) & 1));
            ++used;
        }
        in.skip(used);
        int c = tree.symbolOf(node);
        // The symbol is taken from the leaf before this call, because the update may rearrange the
        // tree. It runs for literals and match lengths alike, or later codes would be misread.
        tree.update(c);
        if (c < 256) {
            out.literal(static_cast<uint8_t>(c));
            continue;
        }
        int len;
        int high = positions.decode(in.peek16(), len);
        in.skip(len);
        // With high = 2 and low bits 5 the distance is 2 * 64 + 5 + 1 = 134; the largest is 4096,
        // the size of the history.
        std::size_t distance = (static_cast<std::size_t>(high) << 6 | in.get(6)) + 1;
        out.match(distance, static_cast<std::size_t>(c) - 253);
    }
}

// LArc's methods copy from absolute positions of a ring buffer rather than from distances.
class Ring {
public:
    // The size must be a power of two, since positions wrap by masking with size - 1.
    Ring(std::size_t size, std::size_t start) : bytes_(size, ' '), mask_(size - 1), pos_(start) {}
    uint8_t *data() { return bytes_.data(); }
    void put(History &out, uint8_t b) {
        out.literal(b);
        bytes_[pos_] = b;
        pos_ = (pos_ + 1) & mask_;
    }
    // Goes byte by byte because the source may overlap the bytes being written: a start one behind
    // the write position repeats the last byte.
    void copy(History &out, std::size_t start, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) put(out, bytes_[(start + i) & mask_]);
    }

private:
    std::vector<uint8_t> bytes_;
    std::size_t mask_, pos_;
};

// -lz5-: a flag byte for every eight items (bit set: a literal byte; clear: two bytes giving
// a 12-bit ring position and a length of 3..18), in a 4 KiB ring preloaded with patterns.
void decodeLz5(BitReader &in, History &out, uint64_t total) {
    Ring ring(4096, 4096 - 18);
    // The patterns add up to the whole ring: 3328 + 256 + 256 + 128 + 110 + 18 = 4096. Writing
    // starts at 4078, where the last 18 zeros begin. Matches may refer to these bytes before any
    // output exists, so their layout is part of the format.
    uint8_t *p = ring.data();
    for (int i = 0; i < 256; ++i)
        for (int j = 0; j < 13; ++j) *p++ = static_cast<uint8_t>(i);
    for (int i = 0; i < 256; ++i) *p++ = static_cast<uint8_t>(i);
    for (int i = 0; i < 256; ++i) *p++ = static_cast<uint8_t>(255 - i);
    for (int i = 0; i < 128; ++i) *p++ = 0;
    for (int i = 0; i < 110; ++i) *p++ = ' ';
    for (int i = 0; i < 18; ++i) *p++ = 0;
    while (out.produced() < total) {
        uint32_t flags = in.get(8);
        // The size is tested for every item too, as the last flag byte may have unused bits.
        for (int bit = 0; bit < 8 && out.produced() < total; ++bit) {
            if (flags & (1u << bit)) {
                ring.put(out, static_cast<uint8_t>(in.get(8)));
            } else {
                // Low byte 0x34 and high byte 0x21 give position 0x234 and length 4.
                uint32_t low = in.get(8), high = in.get(8);
                ring.copy(out, ((high & 0xF0) << 4) | low, (high & 0x0F) + 3);
            }
        }
    }
}

// -lzs-: a bit per item (set: an 8-bit literal; clear: an 11-bit ring position and a 4-bit
// length of 2..17) in a 2 KiB ring of blanks.
void decodeLzs(BitReader &in, History &out, uint64_t total) {
    Ring ring(2048, 2048 - 17);
    while (out.produced() < total) {
        if (in.get(1)) {
            ring.put(out, static_cast<uint8_t>(in.get(8)));
        } else {
            // Read into a variable first: C++ does not fix the order in which arguments are
            // evaluated, and the position comes before the length in the stream.
            uint32_t start = in.get(11);
            ring.copy(out, start, in.get(4) + 2);
        }
    }
}

struct StaticMethod {
    const char *id;
    int window;  // history kept: large enough for every distance the position codes allow
    int np;
    int pbit;
};
// The window follows from np: the highest position code, np - 1, reaches distance 2^(np - 1). For
// np = 14 that is 8192, or 1 << 13. Change them together.
constexpr StaticMethod kStaticMethods[] = {
    {"-lh4-", 1 << 13, 14, 4},
    {"-lh5-", 1 << 13, 14, 4},
    {"-lh6-", 1 << 15, 16, 5},
    {"-lh7-", 1 << 16, 17, 5},
};

const StaticMethod *findStatic(const std::string &method) {
    for (const auto &m : kStaticMethods)
        if (method == m.id) return &m;
    return nullptr;
}

uint16_t copyStored(ByteSource &source, uint64_t compressedSize, uint64_t originalSize, ByteSink &sink,
                    const Progress &progress) {
    // Checked before anything is written, since the loop below counts by the original size alone.
    if (compressedSize != originalSize) throw Error(ErrorKind::HeaderBroken, "stored member whose sizes differ");
    std::vector<uint8_t> buffer(256 * 1024);
    uint16_t crc = 0;
    uint64_t done = 0, reported = 0;
    while (done < originalSize) {
        std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(buffer.size(), originalSize - done));
        std::size_t got = source.read(buffer.data(), want);
        if (got == 0) throw Error(ErrorKind::Truncated, "stored data ends too early");
        crc = crc16Update(crc, buffer.data(), got);
        sink.write(buffer.data(), got);
        done += got;
        if (progress && done - reported >= kProgressStep) {
            reported = done;
            if (!progress(done)) throw Error(ErrorKind::Cancelled, "cancelled");
        }
    }
    return crc;
}

}  // namespace

// Runs the block decoder on the caller's reader and history. It does not flush, so that is left to
// the caller.
void decodeStaticHuffman(BitReader &in, History &out, uint64_t total, int np, int pbit) {
    StaticHuffmanDecoder(in, np, pbit).run(out, total);
}

// Must accept the same ids as decodeMember(), which throws for the others.
bool canDecode(const std::string &method) {
    return method == "-lh0-" || method == "-lhd-" || method == "-lz4-" || method == "-lh1-" || method == "-lz5-" ||
           method == "-lzs-" || findStatic(method);
}

uint16_t decodeMember(const std::string &method, ByteSource &source, uint64_t compressedSize, uint64_t originalSize,
                      ByteSink &sink, const Progress &progress) {
    if (method == "-lhd-") return 0;
    if (method == "-lh0-" || method == "-lz4-") return copyStored(source, compressedSize, originalSize, sink, progress);
    // An empty member ends here without reading its packed bytes; 0 is the CRC of no data. Stored
    // members were handled above, so their sizes are compared even when empty.
    if (originalSize == 0) return 0;
    using Legacy = void (*)(BitReader &, History &, uint64_t);
    Legacy legacy = method == "-lh1-"   ? decodeLh1
                    : method == "-lz5-" ? decodeLz5
                    : method == "-lzs-" ? decodeLzs
                                        : nullptr;
    if (legacy) {
        BitReader in(source, compressedSize);
        // 4096 covers the farthest -lh1- match; the two ring methods keep their own window and
        // send only literals here.
        History out(4096, sink, originalSize, progress);
        legacy(in, out, originalSize);
        out.flush();
        return out.crc();
    }
    const StaticMethod *m = findStatic(method);
    if (!m) throw Error(ErrorKind::Method, "unsupported method " + method);
    BitReader in(source, compressedSize);
    History out(static_cast<std::size_t>(m->window), sink, originalSize, progress);
    StaticHuffmanDecoder decoder(in, m->np, m->pbit);
    decoder.run(out, originalSize);
    out.flush();
    // Reports the full size once at the end; returning false even now cancels the member.
    if (progress && !progress(originalSize)) throw Error(ErrorKind::Cancelled, "cancelled");
    return out.crc();
}

}  // namespace mizuru::lzh
