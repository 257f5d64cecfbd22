// CRC-32: published check values, the raw-register contract of crc32_update, and chaining.
// Every test runs once on the portable table path and once on the run-time choice (the
// carry-less multiply path where the CPU has it), which must agree bit for bit.
#include "base/crc32.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

enum class CrcPath { Portable, Accelerated };

void PrintTo(CrcPath path, std::ostream* os) { *os << (path == CrcPath::Portable ? "Portable" : "Accelerated"); }

class CrcPaths : public ::testing::TestWithParam<CrcPath> {
protected:
    void SetUp() override {
        if (GetParam() == CrcPath::Accelerated && !crc32_accelerated_available())
            GTEST_SKIP() << "no accelerated CRC-32 on this CPU";
        crc32_force_portable(GetParam() == CrcPath::Portable);
    }
    void TearDown() override { crc32_force_portable(false); }
};

// The definition, one bit at a time: the oracle for arbitrary start registers and lengths.
uint32_t crc32_bitwise(uint32_t reg, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        reg ^= p[i];
        for (int bit = 0; bit < 8; ++bit) reg = (reg >> 1) ^ ((reg & 1) ? 0xEDB88320u : 0u);
    }
    return reg;
}

std::vector<uint8_t> noise(size_t n) {
    std::vector<uint8_t> v(n);
    uint32_t x = 2463534242u;
    for (auto& b : v) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = uint8_t(x);
    }
    return v;
}

std::string ascending_bytes() {
    std::string s(256, '\0');
    std::iota(s.begin(), s.end(), '\0');
    return s;
}

struct CrcCase {
    const char* name;
    std::string data;
    uint32_t crc;
};

const CrcCase kCrcCases[] = {
    {"check string", "123456789", 0xCBF43926},
    {"empty", "", 0x00000000},
    {"one byte", "a", 0xE8B7BE43},
    {"pangram", "The quick brown fox jumps over the lazy dog", 0x414FA339},
    {"bytes 0 to 255", ascending_bytes(), 0x29058C73},
    {"4 KiB of zeros", std::string(4096, '\0'), 0xC71C0011},
    {"one million a", std::string(1000000, 'a'), 0xDC25BFBC},
};

TEST_P(CrcPaths, KnownValues) {
    for (const auto& c : kCrcCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(crc32_compute(c.data.data(), c.data.size()), c.crc);
        EXPECT_EQ(~crc32_update(0xFFFFFFFFu, c.data.data(), c.data.size()), c.crc);
    }
}

TEST_P(CrcPaths, ZeroLengthLeavesRegisterAlone) {
    const uint8_t byte = 0x5A;
    for (uint32_t reg : {0u, 0xFFFFFFFFu, 0x12345678u}) {
        EXPECT_EQ(crc32_update(reg, &byte, 0), reg);
        EXPECT_EQ(crc32_update(reg, nullptr, 0), reg);
    }
    EXPECT_EQ(crc32_compute(nullptr, 0), 0u);
}

// Starting values other than 0xFFFFFFFF give exactly the register after the bytes; lengths and
// offsets cover every tail size and alignment around the eight-byte and folding steps.
TEST_P(CrcPaths, UpdateFromAnyRegisterMatchesDefinition) {
    const std::vector<uint8_t> buf = noise(1100);
    for (uint32_t reg : {0u, 0xFFFFFFFFu, 0xDEADBEEFu}) {
        for (size_t offset = 0; offset < 16; offset += 5) {
            for (size_t n = 0; n + offset <= buf.size(); n += (n < 300 ? 1 : 97)) {
                ASSERT_EQ(crc32_update(reg, buf.data() + offset, n), crc32_bitwise(reg, buf.data() + offset, n))
                    << "reg " << std::hex << reg << std::dec << " offset " << offset << " length " << n;
            }
        }
    }
}

TEST_P(CrcPaths, ChainingOverEverySplitPointMatchesOneCall) {
    const std::vector<uint8_t> buf = noise(700);
    const uint32_t whole = crc32_compute(buf.data(), buf.size());
    for (size_t split = 0; split <= buf.size(); ++split) {
        uint32_t reg = crc32_update(0xFFFFFFFFu, buf.data(), split);
        reg = crc32_update(reg, buf.data() + split, buf.size() - split);
        ASSERT_EQ(~reg, whole) << "split at " << split;
    }
}

INSTANTIATE_TEST_SUITE_P(Crc32, CrcPaths, ::testing::Values(CrcPath::Portable, CrcPath::Accelerated),
                         ::testing::PrintToStringParamName());

}  // namespace
