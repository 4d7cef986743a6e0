/*
 * Compresses a byte source into static Huffman blocks of LZ77 symbols. encodeLh drives it all:
 * MatchFinder pulls input into its sliding buffer and proposes earlier repeats, the loop chooses
 * between literal and match one byte late, BlockWriter buffers the chosen symbols and cuts them
 * into blocks, and BitWriter packs the codes into bytes for the sink. The limit is enforced at the
 * bottom, in BitWriter, whose LimitReached unwinds to encodeLh and becomes fitted = false. Buffer
 * indices change when MatchFinder slides its buffer, so each round starts with ensureLookahead and
 * subtracts its result from the position.
 */
#include "plugins/lzh/Encoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "plugins/lzh/Crc16.h"
#include "plugins/lzh/Error.h"
#include "plugins/lzh/Huffman.h"

namespace mizuru::lzh {
namespace {

// 256 literals plus the 254 match lengths 3 to 256. A length is coded as length + 253, so 3
// becomes symbol 256 and 256 becomes 509.
constexpr int kNC = 510;
// Symbols 0 to 2 stand for zero lengths and runs of them, and a code length k is symbol k + 2, so
// 19 symbols reach lengths up to 16.
constexpr int kNT = 19;
constexpr int kTBit = 5;
constexpr int kCBit = 9;
constexpr int kMaxNP = 17;
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 256;
constexpr int kTooFar = 4096;                  // a 3-byte match farther than this costs more than literals
constexpr std::size_t kReadChunk = 64 * 1024;  // small enough that a small file costs little
constexpr uint64_t kProgressStep = 1 << 20;

// Signals that the output outgrew its limit.
struct LimitReached {};

// Packs codes with the most significant bit first. Between calls fewer than 32 unsent bits wait in
// bits_, so a code of up to 32 bits still fits. A value must have no bits set above its lowest n,
// or it would corrupt the codes before it.
class BitWriter {
public:
    BitWriter(ByteSink &sink, uint64_t limit) : sink_(sink), limit_(limit) { out_.reserve(kFlushAt + 64); }
    void put(int n, uint32_t value) {
        bits_ = (bits_ << n) | value;
        count_ += n;
        if (count_ >= 32) {
            count_ -= 32;
            // Takes the 32 oldest bits: with 30 waiting, a put of 5 makes 35, and 3 stay behind.
            // Bits already sent linger above count_ in bits_; the cast drops them.
            uint32_t w = static_cast<uint32_t>(bits_ >> count_);
            uint8_t b[4] = {static_cast<uint8_t>(w >> 24), static_cast<uint8_t>(w >> 16), static_cast<uint8_t>(w >> 8),
                            static_cast<uint8_t>(w)};
            out_.insert(out_.end(), b, b + 4);
            if (out_.size() >= kFlushAt) flush();
        }
    }
    void finish() {
        while (count_ >= 8) {
            count_ -= 8;
            out_.push_back(static_cast<uint8_t>(bits_ >> count_));
        }
        // Pads the last byte with zero bits on the right: leftover bits 101 become 10100000.
        if (count_ > 0) out_.push_back(static_cast<uint8_t>(bits_ << (8 - count_)));
        count_ = 0;
        flush();
    }
    // Leaves out the bits still waiting in bits_, so the figure is final only after finish().
    uint64_t written() const { return written_ + out_.size(); }

private:
    static constexpr std::size_t kFlushAt = 64 * 1024;
    void flush() {
        // Checked before the sink is called, so the sink gets at most limit_ bytes. An overrun is
        // noticed only when the buffer fills or at finish().
        if (written_ + out_.size() > limit_) throw LimitReached{};
        sink_.write(out_.data(), out_.size());
        written_ += out_.size();
        out_.clear();
    }
    ByteSink &sink_;
    uint64_t limit_;
    std::vector<uint8_t> out_;
    uint64_t bits_ = 0;
    int count_ = 0;
    uint64_t written_ = 0;
};

// Number of significant bits: 5 gives 3. Zero is handled apart because __builtin_clz is undefined
// for it.
int bitLength(uint32_t v) { return v ? 32 - __builtin_clz(v) : 0; }

// Counts the bits a block would take instead of writing them.
struct BitCounter {
    uint64_t bits = 0;
    void put(int n, uint32_t) { bits += static_cast<uint64_t>(n); }
};

// Collects symbols and sends them as Huffman blocks. A full buffer is split in halves, and
// those again, as long as the halves with trees of their own take fewer bits than the whole:
// blocks follow the data (text, then a binary table...) instead of a fixed size.
class BlockWriter {
public:
    // blockSymbols must lie in 1 to 65535, since a block's symbol count is sent in 16 bits. The
    // floor of 256 for the smallest block keeps both halves non-empty, and so the recursion in
    // split() finite, whatever the tuning says.
    BlockWriter(BitWriter &out, int np, int pbit, int blockSymbols, int minBlockSymbols)
        : out_(out),
          np_(np),
          pbit_(pbit),
          capacity_(blockSymbols),
          minBlock_(std::max(minBlockSymbols, 256)),
          symbols_(new uint16_t[static_cast<std::size_t>(blockSymbols)]),
          positions_(new uint16_t[static_cast<std::size_t>(blockSymbols)]) {}

    void literal(uint8_t c) {
        symbols_[count_] = c;
        if (++count_ == capacity_) flushSymbols();
    }
    void match(int length, uint32_t distance) {
        symbols_[count_] = static_cast<uint16_t>(length + 253);
        positions_[count_] = static_cast<uint16_t>(distance - 1);
        if (++count_ == capacity_) flushSymbols();
    }
    void finish() {
        // Empty input leaves count_ at 0, and then no block is written at all.
        if (count_) flushSymbols();
        out_.finish();
    }

private:
    // Scratch space shared by trial costing and real writing. Each writeBlock() call overwrites
    // it, so nothing in it may be relied on from one call to the next.
    struct Codes {
        uint8_t cLen[kNC], pLen[kMaxNP], tLen[kNT];
        uint16_t cCode[kNC], pCode[kMaxNP], tCode[kNT];
        uint32_t cFreq[kNC], pFreq[kMaxNP];
        int cUsed, pUsed, tUsed, cSingle, pSingle, tSingle, n;
    };

    void flushSymbols() {
        split(0, count_);
        count_ = 0;
    }

    void split(int begin, int end) {
        // Both halves must reach minBlock_: with 1024, a range of 2047 symbols stays whole and one
        // of 2048 may be cut. On equal cost the range also stays whole. Only the first cut is
        // compared, so a range whose two halves don't pay is not searched further.
        if (end - begin >= 2 * minBlock_) {
            int mid = begin + (end - begin) / 2;
            if (cost(begin, mid) + cost(mid, end) < cost(begin, end)) {
                split(begin, mid);
                split(mid, end);
                return;
            }
        }
        writeBlock(out_, begin, end);
    }

    uint64_t cost(int begin, int end) {
        BitCounter counter;
        writeBlock(counter, begin, end);
        return counter.bits;
    }

    // Sends the code lengths of the pre-tree or of the position tree. Trailing zeros are dropped
    // and the remaining count goes first, in nbit bits. `special` is the index after which a 2-bit
    // zero skip is inserted; -1 turns that off.
    template <class Writer>
    void writePtLengths(Writer &w, const uint8_t *len, int n, int nbit, int special) {
        while (n > 0 && len[n - 1] == 0) --n;
        w.put(nbit, static_cast<uint32_t>(n));
        int i = 0;
        while (i < n) {
            // Lengths up to 6 take 3 bits. Longer ones are a row of ones closed by a zero, so 7 is
            // 1110 and 9 is 111110.
            int k = len[i++];
            if (k <= 6)
                w.put(3, static_cast<uint32_t>(k));
            else
                w.put(k - 3, (1u << (k - 3)) - 2);
            // After the third length, up to three zero lengths are replaced by their count. The
            // scan may pass n, but it stays below index 6 and so inside the 19 pre-tree entries.
            if (i == special) {
                while (i < 6 && len[i] == 0) ++i;
                w.put(2, static_cast<uint32_t>((i - 3) & 3));
            }
        }
    }

    // The run encoding of the literal/length lengths, as pre-tree symbols with extra bits.
    template <class Emit>
    static void forEachCLengthItem(const uint8_t *cLen, int n, Emit emit) {
        int i = 0;
        while (i < n) {
            int k = cLen[i++];
            if (k == 0) {
                int run = 1;
                while (i < n && cLen[i] == 0) {
                    ++i;
                    ++run;
                }
                // A run of 3 to 18 zeros is symbol 1 with run - 3 in 4 bits, and one of 20 or more
                // is symbol 2 with run - 20 in 9 bits: 25 zeros give symbol 2 and extra value 5.
                // The longest possible run still fits, as there are only 510 lengths.
                if (run <= 2) {
                    for (int r = 0; r < run; ++r) emit(0, 0, 0);
                } else if (run <= 18)
                    emit(1, 4, run - 3);
                else if (run == 19) {
                    // 19 falls between the two ranges, so it goes out as one single zero and a run
                    // of 18.
                    emit(0, 0, 0);
                    emit(1, 4, 15);
                } else
                    emit(2, kCBit, run - 20);
            } else {
                emit(k + 2, 0, 0);
            }
        }
    }

    // Runs with BitCounter to price a range and with BitWriter to send it. Sharing the header code
    // keeps the price equal to the real size. The order is fixed: symbol count, pre-tree,
    // literal/length lengths, position lengths, then the symbols.
    template <class Writer>
    void writeBlock(Writer &w, int begin, int end) {
        Codes &k = codes_;
        std::fill(std::begin(k.cFreq), std::end(k.cFreq), 0);
        std::fill(std::begin(k.pFreq), std::end(k.pFreq), 0);
        for (int i = begin; i < end; ++i) {
            uint16_t s = symbols_[i];
            k.cFreq[s]++;
            if (s >= 256) k.pFreq[bitLength(positions_[i])]++;
        }
        k.cUsed = makeCodeLengths(k.cFreq, kNC, k.cLen, k.cSingle);
        w.put(16, static_cast<uint32_t>(end - begin));
        if (k.cUsed >= 2) {
            k.n = kNC;
            while (k.n > 0 && k.cLen[k.n - 1] == 0) --k.n;
            // The same items are walked twice: first to count the pre-tree symbols and build their
            // code, then to write them with it.
            uint32_t tFreq[kNT] = {};
            forEachCLengthItem(k.cLen, k.n, [&](int sym, int, int) { tFreq[sym]++; });
            k.tUsed = makeCodeLengths(tFreq, kNT, k.tLen, k.tSingle);
            if (k.tUsed >= 2) {
                writePtLengths(w, k.tLen, kNT, kTBit, 3);
            } else {
                w.put(kTBit, 0);
                w.put(kTBit, static_cast<uint32_t>(k.tSingle));
            }
            makeCodes(k.tLen, kNT, k.tCode);
            w.put(kCBit, static_cast<uint32_t>(k.n));
            forEachCLengthItem(k.cLen, k.n, [&](int sym, int extraBits, int extra) {
                w.put(k.tLen[sym], k.tCode[sym]);
                if (extraBits) w.put(extraBits, static_cast<uint32_t>(extra));
            });
        } else {
            // With a single distinct symbol there is no tree to send: an empty pre-tree, then a
            // count of 0 followed by the symbol itself.
            w.put(kTBit, 0);
            w.put(kTBit, 0);
            w.put(kCBit, 0);
            w.put(kCBit, static_cast<uint32_t>(k.cSingle));
        }
        k.pUsed = makeCodeLengths(k.pFreq, np_, k.pLen, k.pSingle);
        if (k.pUsed >= 2) {
            writePtLengths(w, k.pLen, np_, pbit_, -1);
        } else {
            w.put(pbit_, 0);
            w.put(pbit_, static_cast<uint32_t>(k.pSingle));
        }
        if constexpr (std::is_same_v<Writer, BitCounter>) {
            // The symbols' bits follow from the frequencies.
            for (int s = 0; s < kNC; ++s) w.bits += uint64_t(k.cFreq[s]) * k.cLen[s];
            for (int c = 0; c < np_; ++c) w.bits += uint64_t(k.pFreq[c]) * (k.pLen[c] + (c > 1 ? c - 1 : 0));
        } else {
            makeCodes(k.cLen, kNC, k.cCode);
            makeCodes(k.pLen, np_, k.pCode);
            for (int i = begin; i < end; ++i) {
                uint16_t s = symbols_[i];
                w.put(k.cLen[s], k.cCode[s]);
                if (s >= 256) {
                    uint32_t p = positions_[i];
                    // A position is sent as its bit length, Huffman coded, then the bits below the
                    // leading one, which the length already implies. Distance 6 is p = 5, binary
                    // 101: class 3, then the two bits 01. Classes 0 and 1 need no extra bits.
                    int c = bitLength(p);
                    w.put(k.pLen[c], k.pCode[c]);
                    if (c > 1) w.put(c - 1, p & ((1u << (c - 1)) - 1));
                }
            }
        }
    }

    BitWriter &out_;
    // np_ may not exceed kMaxNP, the size of the position arrays in Codes.
    int np_, pbit_;
    int capacity_, minBlock_;
    std::unique_ptr<uint16_t[]> symbols_, positions_;  // filled before read: not zeroed
    int count_ = 0;
    Codes codes_{};
};

// Finds matches in a sliding buffer that keeps at least one window of history. Positions
// are chained by a hash of their first four bytes, so a chain holds few candidates that
// cannot give a match of four or more; three-byte matches come from a second table that
// keeps only the latest position of each three-byte hash.
class MatchFinder {
public:
    // Keeps references to the source and the tuning, so both must outlive the finder.
    MatchFinder(int dictionaryBits, ByteSource &source, const EncoderTuning &tuning)
        : window_(1u << dictionaryBits),
          hashBits_(dictionaryBits <= 13 ? 15 : 16),
          source_(source),
          tuning_(tuning),
          buffer_(window_ + kReadChunk + kMaxMatch + 64, 0),
          head4_(std::size_t(1) << hashBits_, 0),
          head3_(std::size_t(1) << kHash3Bits, 0),
          prev_(window_, 0) {}

    // Makes sure at least kMaxMatch bytes are ahead of `pos` unless the input ends first.
    // May move the buffer: positions are indices into it, adjusted by the return value.
    std::size_t ensureLookahead(std::size_t pos) {
        if (eof_ || end_ - pos >= kMaxMatch) return 0;
        std::size_t shift = 0;
        if (pos > window_ && end_ + kReadChunk / 2 > capacity()) {
            // Moves `pos` down to index window_, which keeps a full window behind it. Raising
            // base_ by the same amount leaves absolute positions unchanged, so the hash tables
            // need no rewriting.
            shift = pos - window_;
            std::memmove(buffer_.data(), buffer_.data() + shift, end_ - shift);
            base_ += static_cast<uint32_t>(shift);
            end_ -= shift;
        }
        while (!eof_ && end_ < capacity()) {
            std::size_t got = source_.read(buffer_.data() + end_, capacity() - end_);
            if (got == 0) {
                eof_ = true;
                break;
            }
            // CRC and total cover input as it is read, ahead of what is encoded; they describe the
            // whole input once the end is reached.
            crc_ = crc16Update(crc_, buffer_.data() + end_, got);
            total_ += got;
            end_ += got;
        }
        return shift;
    }

    std::size_t end() const { return end_; }
    const uint8_t *data() const { return buffer_.data(); }
    uint64_t total() const { return total_; }
    uint16_t crc() const { return crc_; }

    struct Candidates {
        uint32_t chain;  // the latest earlier position with the same four-byte hash
        uint32_t three;  // the latest earlier position with the same three-byte hash
    };
    // Inserts `pos` (needs 3 bytes; chained only with 4) and returns the earlier candidates.
    Candidates insert(std::size_t pos) {
        // The candidates are picked up before the tables are overwritten with `pos`, otherwise a
        // position would find itself. With only 3 bytes left, chain stays 0, which is out of reach
        // and ends the search at once.
        const uint8_t *p = buffer_.data() + pos;
        const uint32_t abs = absolute(pos);
        uint32_t v3 = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
        uint32_t &h3 = head3_[(v3 * 0x9E3779B1u) >> (32 - kHash3Bits)];
        Candidates c{0, h3};
        h3 = abs;
        if (pos + 4 <= end_) {
            uint32_t v4 = (v3 << 8) | p[3];
            uint32_t &h4 = head4_[(v4 * 0x9E3779B1u) >> (32 - hashBits_)];
            c.chain = h4;
            // prev_ is a ring with one slot per window position; a slot is reused once its
            // position is a whole window back.
            prev_[abs & (window_ - 1)] = h4;
            h4 = abs;
        }
        return c;
    }

    // The longest match at `pos` longer than `best`; sets `distance`.
    int longestMatch(std::size_t pos, Candidates candidates, int best, int avail, uint32_t &distance) const {
        if (best >= avail) return best;
        const uint8_t *cur = buffer_.data() + pos;
        const uint32_t abs = absolute(pos);
        const uint64_t history = static_cast<uint64_t>(abs) - kBase;
        // Limits the distance to the window and, near the start, to the bytes seen so far: at the
        // sixth byte at most 5. This also keeps cur - dist inside the buffer.
        const uint32_t maxDistance = static_cast<uint32_t>(std::min<uint64_t>(window_ - 1, history));
        if (best < kMinMatch) {
            uint32_t dist = abs - candidates.three;
            if (dist != 0 && dist <= maxDistance) {
                const uint8_t *m = cur - dist;
                // Different triples can share a hash, so the bytes themselves must be compared.
                if (m[0] == cur[0] && m[1] == cur[1] && m[2] == cur[2]) {
                    best = matchLength(m, cur, avail);
                    distance = dist;
                }
            }
        }
        // With a good match already in hand, only a quarter of the candidates are tried: 64
        // instead of 256 by default.
        int chain = best >= tuning_.goodLength ? tuning_.maxChain / 4 : tuning_.maxChain;
        const int nice = std::min(tuning_.niceLength, avail);
        if (best >= nice) return best;
        uint32_t cand = candidates.chain;
        for (;;) {
            uint32_t dist = abs - cand;
            if (dist == 0 || dist > maxDistance) break;
            const uint8_t *m = cur - dist;
            // The bytes that would make the match longer than the best one decide first.
            if (m[best] == cur[best] && load32(m) == load32(cur)) {
                int len = matchLength(m, cur, avail);
                if (len > best) {
                    best = len;
                    distance = dist;
                    if (len >= nice) break;
                }
            }
            if (--chain <= 0) break;
            uint32_t next = prev_[cand & (window_ - 1)];
            if (abs - next <= dist) break;  // chains only go back in time
            cand = next;
        }
        return best;
    }

private:
    static uint32_t load32(const uint8_t *p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    // Compares 8 bytes at a time. The lowest set bit of the XOR marks the first difference on a
    // little-endian machine: bit 16 means 2 equal bytes. The ranges may overlap, which is how a
    // short distance yields a long match.
    static int matchLength(const uint8_t *a, const uint8_t *b, int limit) {
        int n = 0;
        while (n + 8 <= limit) {
            uint64_t x, y;
            std::memcpy(&x, a + n, 8);
            std::memcpy(&y, b + n, 8);
            if (uint64_t d = x ^ y) return n + (__builtin_ctzll(d) >> 3);
            n += 8;
        }
        while (n < limit && a[n] == b[n]) ++n;
        return n;
    }
    std::size_t capacity() const { return window_ + kReadChunk + kMaxMatch; }
    uint32_t absolute(std::size_t pos) const { return base_ + static_cast<uint32_t>(pos); }

    // Absolute positions start high, so the zeroed table entries are never within reach.
    static constexpr uint32_t kBase = 1u << 17;
    static constexpr int kHash3Bits = 14;
    const uint32_t window_;
    const int hashBits_;
    ByteSource &source_;
    const EncoderTuning &tuning_;
    std::vector<uint8_t> buffer_;
    std::vector<uint32_t> head4_, head3_, prev_;
    uint32_t base_ = kBase;
    std::size_t end_ = 0;
    bool eof_ = false;
    uint64_t total_ = 0;
    uint16_t crc_ = 0;
};

}  // namespace

EncodeResult encodeLh(int dictionaryBits, ByteSource &source, ByteSink &sink, uint64_t limit, const Progress &progress,
                      const EncoderTuning &tuning) {
    // Positions run up to window - 2, so 13 bits need classes 0 to 13, which is 14. That count
    // fits in 4 bits; 16 or 17 classes need 5.
    const int np = dictionaryBits + 1;
    const int pbit = dictionaryBits <= 13 ? 4 : 5;
    MatchFinder finder(dictionaryBits, source, tuning);
    BitWriter bits(sink, limit);
    BlockWriter block(bits, np, pbit, std::clamp(tuning.blockSymbols, 1, 65535), tuning.minBlockSymbols);
    EncodeResult result;
    try {
        std::size_t pos = 0;
        int prevLength = kMinMatch - 1;
        uint32_t prevDistance = 0;
        bool pending = false;  // a literal at pos - 1 waits for the lazy decision
        uint64_t reported = 0;
        for (;;) {
            pos -= finder.ensureLookahead(pos);
            if (pos >= finder.end()) break;
            if (progress && finder.total() - reported >= kProgressStep) {
                reported = finder.total();
                // Error is not caught below, so cancelling leaves by exception, unlike an exceeded
                // limit.
                if (!progress(reported)) throw Error(ErrorKind::Cancelled, "cancelled");
            }
            const uint8_t *data = finder.data();
            const int avail = static_cast<int>(std::min<std::size_t>(kMaxMatch, finder.end() - pos));
            int length = kMinMatch - 1;
            uint32_t distance = 0;
            if (avail >= kMinMatch) {
                MatchFinder::Candidates candidates = finder.insert(pos);
                if (prevLength < tuning.lazyLength) {
                    // The search starts from the held match's length, so only a strictly longer
                    // one counts. After a match of lazyLength or more it is skipped, and the held
                    // match is taken.
                    length = finder.longestMatch(pos, candidates, prevLength > length ? prevLength : length, avail,
                                                 distance);
                    if (length <= prevLength) length = kMinMatch - 1;  // nothing better found
                    if (length == kMinMatch && distance > kTooFar) length = kMinMatch - 1;
                }
            }
            if (prevLength >= kMinMatch && length <= prevLength) {
                // The match at pos - 1 is at least as good as the one here: take it.
                block.match(prevLength, prevDistance);
                // `last` is the first byte after the match, which began at pos - 1. Positions pos
                // - 1 and pos were already handled, so the loop inserts the remaining ones for
                // later matches to find.
                std::size_t last = pos - 1 + static_cast<std::size_t>(prevLength);
                for (++pos; pos < last; ++pos)
                    if (pos + kMinMatch <= finder.end()) finder.insert(pos);
                pending = false;
                prevLength = kMinMatch - 1;
            } else {
                // The match here is longer, or none was held: the byte before goes out as a
                // literal and this position waits in turn. Holding length 4 and finding 6 gives
                // one literal, then 6 is held.
                if (pending) block.literal(data[pos - 1]);
                pending = true;
                prevLength = length;
                prevDistance = distance;
                ++pos;
            }
        }
        // What is left can only be a literal: a held match covers at least 3 bytes, so the loop
        // would have had another round to send it.
        if (pending) block.literal(finder.data()[pos - 1]);
        block.finish();
    } catch (const LimitReached &) {
        result.fitted = false;
        return result;
    }
    if (bits.written() > limit) {
        result.fitted = false;
        return result;
    }
    result.compressedSize = bits.written();
    result.originalSize = finder.total();
    result.crc = finder.crc();
    return result;
}

}  // namespace mizuru::lzh
