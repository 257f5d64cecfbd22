// DEFLATE decoder: streams zlib makes (every level, random and text data up to 1 MiB) inflate to
// the original, and hand-made stored, fixed and dynamic blocks hit every refusal.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "mods/mod_deflate.h"

namespace {

using KrovanethV4::inflate_deflate;
using Bytes = std::vector<uint8_t>;

// A raw DEFLATE stream (no zlib header) of the data at the level.
Bytes zlib_deflate(const Bytes& data, int level) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&z, uLong(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (uint8_t& x : b) x = uint8_t(rng());
    return b;
}

// Words drawn from a small vocabulary: long matches and skewed literals, as text has.
Bytes text_bytes(size_t n, uint32_t seed) {
    static const char* kWords[] = {"the ", "mod ", "package ", "manifest ", "overlay\n", "disc ", "sector ",
                                   "patch ", "feature = true\n", "[[option]]\n", "id = \"speed\"\n", "0x8001a2b4 "};
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        const char* w = kWords[rng() % (sizeof kWords / sizeof kWords[0])];
        b.insert(b.end(), w, w + strlen(w));
    }
    b.resize(n);
    return b;
}

// Bytes spread like a sum of four random bytes, without repeats to speak of: the literal code's
// rare values at both ends get codes longer than the lookup table's ten bits.
Bytes skewed_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (uint8_t& x : b) {
        const uint32_t r = rng();
        x = uint8_t(((r & 0xFF) + (r >> 8 & 0xFF) + (r >> 16 & 0xFF) + (r >> 24)) >> 2);
    }
    return b;
}

Bytes deflate_sample(int kind, size_t n, uint32_t seed) {
    return kind == 0 ? random_bytes(n, seed) : kind == 1 ? text_bytes(n, seed) : skewed_bytes(n, seed);
}

TEST(ModDeflate, InflatesWhatZlibMakesAtEveryLevel) {
    const size_t sizes[] = {0, 1, 100, 65535, 65536 + 17, 1 << 20};
    for (int level = 0; level <= 9; level++) {
        for (size_t size : sizes) {
            // Every level on 1 MiB would be slow at level 9 on random data; the largest size at
            // the ends of the range and the default.
            if (size == (1u << 20) && level != 0 && level != 6 && level != 9) continue;
            for (int kind = 0; kind < 3; kind++) {
                const Bytes data = deflate_sample(kind, size, uint32_t(level));
                const Bytes packed = zlib_deflate(data, level);
                Bytes out;
                ASSERT_TRUE(inflate_deflate(packed.data(), packed.size(), data.size(), &out))
                    << "level " << level << " size " << size << " kind " << kind;
                ASSERT_TRUE(out == data) << "level " << level << " size " << size;
                // One byte more or less than announced fails.
                EXPECT_FALSE(inflate_deflate(packed.data(), packed.size(), data.size() + 1, &out));
                if (size) {
                    EXPECT_FALSE(inflate_deflate(packed.data(), packed.size(), data.size() - 1, &out));
                }
                // A cut stream fails.
                if (packed.size() > 2) {
                    EXPECT_FALSE(inflate_deflate(packed.data(), packed.size() / 2, data.size(), &out));
                }
            }
        }
    }
}

// Streams cut anywhere, also inside a code longer than the lookup table, fail, and what came out
// until then is the start of the data.
TEST(ModDeflate, CutStreamsFailWithTheBytesBeforeTheCut) {
    for (int kind = 0; kind < 3; kind++) {
        const Bytes data = deflate_sample(kind, 20000, 99);
        const Bytes packed = zlib_deflate(data, 6);
        for (size_t cut = 0; cut < packed.size(); cut += cut < 64 || packed.size() - cut < 64 ? 1 : 37) {
            Bytes out;
            ASSERT_FALSE(inflate_deflate(packed.data(), cut, data.size(), &out)) << "kind " << kind << " cut " << cut;
            ASSERT_LE(out.size(), data.size());
            ASSERT_TRUE(std::equal(out.begin(), out.end(), data.begin())) << "kind " << kind << " cut " << cut;
        }
    }
}

// Writes bits least significant first, and Huffman codes first bit first.
struct BitWriter {
    Bytes bytes;
    int bit = 0;
    void put(uint32_t value, int n) {
        for (int i = 0; i < n; i++) {
            if (bit == 0) bytes.push_back(0);
            bytes.back() |= uint8_t(((value >> i) & 1) << bit);
            bit = (bit + 1) & 7;
        }
    }
    void code(uint32_t code, int length) {
        for (int i = length - 1; i >= 0; i--) put((code >> i) & 1, 1);
    }
};

bool inflates_to(const Bytes& stream, size_t expected_size, const std::string& text) {
    Bytes out;
    if (!inflate_deflate(stream.data(), stream.size(), expected_size, &out)) return false;
    return out == Bytes(text.begin(), text.end());
}

TEST(ModDeflate, StoredBlocks) {
    const Bytes abc = {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'};
    EXPECT_TRUE(inflates_to(abc, 3, "abc"));
    Bytes trailing = abc;
    trailing.push_back(0xEE);  // after the final block: ignored
    EXPECT_TRUE(inflates_to(trailing, 3, "abc"));
    EXPECT_FALSE(inflates_to(abc, 4, "abc"));  // shorter than announced
    EXPECT_FALSE(inflates_to(abc, 2, "ab"));   // longer than announced
    Bytes bad_nlen = abc;
    bad_nlen[3] = 0xFB;
    EXPECT_FALSE(inflates_to(bad_nlen, 3, "abc"));
    EXPECT_FALSE(inflates_to(Bytes(abc.begin(), abc.end() - 1), 3, "abc"));  // input ends inside
    EXPECT_FALSE(inflates_to({0x07}, 0, ""));                                 // block type 3
    EXPECT_FALSE(inflates_to({}, 0, ""));
    // A non-final stored block, then a final empty one.
    EXPECT_TRUE(inflates_to({0x00, 0x02, 0x00, 0xFD, 0xFF, 'h', 'i', 0x01, 0x00, 0x00, 0xFF, 0xFF}, 2, "hi"));
}

TEST(ModDeflate, FixedBlockLongestMatchAtDistanceOne) {
    BitWriter w;
    w.put(1, 1);             // final
    w.put(1, 2);             // fixed codes
    w.code(0x30 + 'x', 8);   // literal x
    w.code(0xC0 + 5, 8);     // length symbol 285: 258
    w.code(0, 5);            // distance symbol 0: 1
    w.code(0, 7);            // end of block
    EXPECT_TRUE(inflates_to(w.bytes, 259, std::string(259, 'x')));
    EXPECT_FALSE(inflates_to(w.bytes, 258, std::string(258, 'x')));

    BitWriter far;  // a match before any output
    far.put(1, 1);
    far.put(1, 2);
    far.code(0xC0 + 5, 8);
    far.code(0, 5);
    far.code(0, 7);
    EXPECT_FALSE(inflates_to(far.bytes, 258, std::string(258, 'x')));

    BitWriter d30;  // distance symbols 30 and 31 exist in the fixed code but mean nothing
    d30.put(1, 1);
    d30.put(1, 2);
    d30.code(0x30 + 'x', 8);
    d30.code(1, 7);  // length symbol 257: 3
    d30.code(30, 5);
    d30.code(0, 7);
    EXPECT_FALSE(inflates_to(d30.bytes, 4, "xxxx"));
}

// A dynamic block whose literal code holds 'a' and end-of-block (one bit each) and whose
// distance code is one length given by the caller, followed by "a" and the end.
Bytes dynamic_block(int distance_length) {
    BitWriter w;
    w.put(1, 1);
    w.put(2, 2);
    w.put(0, 5);   // 257 literal/length codes
    w.put(0, 5);   // 1 distance code
    w.put(14, 4);  // 18 code length codes: up to symbol 1 in the transmitted order
    // Order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1: symbols 0, 1 and 18 get length 2 (an
    // incomplete code: 00, 01, 10).
    const int order_lengths[18] = {0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    for (int len : order_lengths) w.put(uint32_t(len), 3);
    const auto zeros = [&](int n) {  // symbol 18 runs
        while (n >= 11) {
            const int run = n > 138 ? 138 : n;
            w.code(2, 2);
            w.put(uint32_t(run - 11), 7);
            n -= run;
        }
        for (; n > 0; n--) w.code(0, 2);
    };
    zeros('a');
    w.code(1, 2);  // 'a': length 1
    zeros(256 - 'a' - 1);
    w.code(1, 2);  // end of block: length 1
    w.code(uint32_t(distance_length), 2);
    w.code(0, 1);  // 'a'
    w.code(1, 1);  // end of block
    return w.bytes;
}

TEST(ModDeflate, DynamicBlocks) {
    EXPECT_TRUE(inflates_to(dynamic_block(1), 1, "a"));  // incomplete codes are accepted
    EXPECT_FALSE(inflates_to(dynamic_block(0), 1, "a"));  // an all-zero distance code is not

    BitWriter repeat_first;  // code lengths that start with symbol 16
    repeat_first.put(1, 1);
    repeat_first.put(2, 2);
    repeat_first.put(0, 5);
    repeat_first.put(0, 5);
    repeat_first.put(0, 4);  // 4 code length codes: 16 17 18 0
    for (int len : {1, 0, 0, 1}) repeat_first.put(uint32_t(len), 3);
    repeat_first.code(1, 1);  // symbol 16
    repeat_first.put(0, 2);
    repeat_first.put(0, 32);
    EXPECT_FALSE(inflates_to(repeat_first.bytes, 1, "a"));

    BitWriter oversubscribed;  // three code length codes of length 1
    oversubscribed.put(1, 1);
    oversubscribed.put(2, 2);
    oversubscribed.put(0, 5);
    oversubscribed.put(0, 5);
    oversubscribed.put(0, 4);
    for (int len : {1, 1, 1, 0}) oversubscribed.put(uint32_t(len), 3);
    oversubscribed.put(0, 32);
    EXPECT_FALSE(inflates_to(oversubscribed.bytes, 1, "a"));
}

}  // namespace
