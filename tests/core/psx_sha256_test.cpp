// SHA-256: FIPS 180-4 example messages and padding boundaries, each fed in one call, split at
// every point into two calls, and in fixed-size pieces. Every test runs once on the portable
// block function and once on the run-time choice (the SHA instructions where the CPU has them).
#include "base/psx_sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

enum class ShaPath { Portable, Accelerated };

void PrintTo(ShaPath path, std::ostream* os) { *os << (path == ShaPath::Portable ? "Portable" : "Accelerated"); }

class Sha256Paths : public ::testing::TestWithParam<ShaPath> {
protected:
    void SetUp() override {
        if (GetParam() == ShaPath::Accelerated && !psx_sha256_accelerated_available())
            GTEST_SKIP() << "no SHA instructions on this CPU";
        psx_sha256_force_portable(GetParam() == ShaPath::Portable);
    }
    void TearDown() override { psx_sha256_force_portable(false); }
};

std::string to_hex(const uint8_t digest[32]) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 32; ++i) s += {digits[digest[i] >> 4], digits[digest[i] & 15]};
    return s;
}

// Feeds the message in consecutive pieces of at most `piece` bytes.
std::string digest_in_pieces(const std::string& msg, size_t piece) {
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    for (size_t at = 0; at < msg.size(); at += piece)
        psx_sha256_update(&ctx, msg.data() + at, std::min(piece, msg.size() - at));
    uint8_t out[32];
    psx_sha256_final(&ctx, out);
    return to_hex(out);
}

std::string digest_split_at(const std::string& msg, size_t split) {
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, msg.data(), split);
    psx_sha256_update(&ctx, msg.data() + split, msg.size() - split);
    uint8_t out[32];
    psx_sha256_final(&ctx, out);
    return to_hex(out);
}

struct ShaCase {
    const char* name;
    std::string message;
    const char* digest;
};

// FIPS 180-4 examples, then messages whose padding lands on either side of a block boundary:
// up to 55 bytes the length fits behind the 0x80 in the same block, from 56 it needs another.
const ShaCase kShaCases[] = {
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"896 bits",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"55 a", std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {"56 a", std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {"63 a", std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
    {"64 a", std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {"119 a", std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
    {"120 a", std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
};

const char kMillionADigest[] = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

TEST_P(Sha256Paths, KnownDigestsWhateverTheSplit) {
    for (const auto& c : kShaCases) {
        SCOPED_TRACE(c.name);
        uint8_t out[32];
        psx_sha256_compute(c.message.data(), c.message.size(), out);
        EXPECT_EQ(to_hex(out), c.digest);
        for (size_t split = 0; split <= c.message.size(); ++split)
            ASSERT_EQ(digest_split_at(c.message, split), c.digest) << "split at " << split;
        for (size_t piece : {1, 63, 64, 65}) EXPECT_EQ(digest_in_pieces(c.message, piece), c.digest) << "pieces of " << piece;
    }
}

TEST_P(Sha256Paths, OneMillionA) {
    const std::string msg(1000000, 'a');
    uint8_t out[32];
    psx_sha256_compute(msg.data(), msg.size(), out);
    EXPECT_EQ(to_hex(out), kMillionADigest);
    for (size_t piece : {1, 63, 64, 65}) EXPECT_EQ(digest_in_pieces(msg, piece), kMillionADigest) << "pieces of " << piece;
}

TEST_P(Sha256Paths, EmptyUpdatesChangeNothing) {
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, nullptr, 0);
    psx_sha256_update(&ctx, "ab", 2);
    psx_sha256_update(&ctx, nullptr, 0);
    psx_sha256_update(&ctx, "c", 1);
    uint8_t out[32];
    psx_sha256_final(&ctx, out);
    EXPECT_EQ(to_hex(out), kShaCases[0].digest);
}

INSTANTIATE_TEST_SUITE_P(Sha256, Sha256Paths, ::testing::Values(ShaPath::Portable, ShaPath::Accelerated),
                         ::testing::PrintToStringParamName());

}  // namespace
