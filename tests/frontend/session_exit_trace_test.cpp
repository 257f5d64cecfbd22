// The exit trace: its keys in order, the newest function-trace records oldest first (at most 128),
// and the 40 stack words read through the context's callback.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "debug/fntrace.h"
#include "frontend/exit_trace.h"
#include "tests/support/temp_dir.h"

namespace {

// Tests build a guest context by hand, let exit_trace_write turn it into a JSON file in a
// temporary directory, and compare the text. Trace records reach the writer through the global
// ring pointer and g_fntrace_seq: record() fills slots, while the test itself sets the counter.
// write() then produces the file and lines_starting picks its one-line records out by prefix. The
// stack reader depends on nothing but the address, so expected values can be worked out by hand:
// 0x801FFEC0 ^ 0xA5A50000 = 0x25BAFEC0.
uint32_t stack_word(uint32_t address) { return address ^ 0xA5A50000u; }

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
}

class ExitTraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = GuestCpuContext{};
        ctx_.pc = 0;
        ctx_.gpr[31] = 0x80010044;
        ctx_.gpr[29] = 0x801FFF02;  // not word aligned: the stack window is rounded down
        ctx_.read_word = stack_word;
    }
    // The global pointer refers to storage owned by ring_, which dies with the fixture, so it is
    // cleared here; a counter left above 0 would announce records to the next test.
    void TearDown() override {
        g_fntrace_ring = nullptr;
        g_fntrace_seq = 0;
    }
    // The whole ring (150 MiB) only for the tests that record.
    void record(uint64_t seq, uint32_t target) {
        if (ring_.empty()) {
            ring_.assign(FNTRACE_RING_SIZE, PsxFnTraceRecord{});
            g_fntrace_ring = ring_.data();
        }
        // The mask folds the sequence number into a slot, so numbers past the ring size reuse
        // slots from the start.
        PsxFnTraceRecord& r = ring_[seq & FNTRACE_RING_MASK];
        // The frame is seq + 7, so a writer that mixed up the two fields would show: seq 4 must
        // print frame 11.
        r = PsxFnTraceRecord{uint32_t(seq + 7), target, 0x80020000, 0x11, 0x22, 0, 0, 0, 0x801FFE00};
    }
    std::string write() {
        const std::filesystem::path path = dir_.path() / kExitTraceFileName;
        // A failed write does not stop here; the read then yields an empty string and the caller's
        // checks fail on it.
        EXPECT_EQ(exit_trace_write(path.c_str(), &ctx_), 0);
        return read_text(path);
    }
    std::vector<PsxFnTraceRecord> ring_;
    GuestCpuContext ctx_;
    TempDir dir_;
};

TEST_F(ExitTraceTest, KeysInOrderWithTailAndFortyStackWords) {
    for (uint64_t seq = 0; seq < 5; seq++) record(seq, 0x80010000 + uint32_t(seq) * 0x10);
    g_fntrace_seq = 5;
    const std::string text = write();

    const char* keys[] = {"\"final_pc\": \"0x00000000\"", "\"final_ra\": \"0x80010044\"", "\"final_sp\": \"0x801FFF02\"",
                          "\"fntrace_seq\": 5", "\"tail\": [", "\"stack\": ["};
    size_t at = 0;
    for (const char* key : keys) {
        const size_t found = text.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << " missing or out of order in\n" << text;
        at = found;
    }
    EXPECT_EQ(text.substr(0, 2), "{\n");
    EXPECT_EQ(text.substr(text.size() - 6), "  ]\n}\n");

    const std::vector<std::string> tail = lines_starting(text, "    {\"seq\":");
    ASSERT_EQ(tail.size(), 5u);
    EXPECT_EQ(tail[0],
              "    {\"seq\":0,\"frame\":7,\"target\":\"0x80010000\",\"ra\":\"0x80020000\",\"sp\":\"0x801FFE00\","
              "\"a0\":\"0x00000011\",\"a1\":\"0x00000022\"},");
    EXPECT_EQ(tail[4].substr(0, 27), "    {\"seq\":4,\"frame\":11,\"ta");
    EXPECT_EQ(tail[4].back(), '}') << "no comma after the last record";

    const std::vector<std::string> stack = lines_starting(text, "    {\"addr\":");
    ASSERT_EQ(stack.size(), 40u);
    // 0x801FFF02 - 0x40 is 0x801FFEC2, and clearing the low two bits gives 0x801FFEC0. The last of
    // the 40 words lies 39 * 4 = 0x9C bytes higher, at 0x801FFF5C.
    EXPECT_EQ(stack[0], "    {\"addr\":\"0x801FFEC0\",\"val\":\"0x25BAFEC0\"},") << "(SP - 0x40) rounded down";
    EXPECT_EQ(stack[39], "    {\"addr\":\"0x801FFF5C\",\"val\":\"0x25BAFF5C\"}");
}

TEST_F(ExitTraceTest, TailKeepsTheNewest128AcrossTheRingWrap) {
    const uint64_t count = FNTRACE_RING_SIZE + 300;
    // Storing just the newest 128 is enough, since the writer must not look further back.
    for (uint64_t seq = count - 128; seq < count; seq++) record(seq, uint32_t(seq));
    g_fntrace_seq = count;
    const std::vector<std::string> tail = lines_starting(write(), "    {\"seq\":");
    ASSERT_EQ(tail.size(), 128u);
    EXPECT_NE(tail.front().find("\"seq\":" + std::to_string(count - 128) + ","), std::string::npos);
    EXPECT_NE(tail.back().find("\"seq\":" + std::to_string(count - 1) + ","), std::string::npos);
}

TEST_F(ExitTraceTest, NoRecordsGivesAnEmptyTail) {
    // record() is not called, so the ring pointer stays null and the writer has to manage without
    // a ring.
    g_fntrace_seq = 0;
    const std::string text = write();
    EXPECT_NE(text.find("\"tail\": [\n  ],\n  \"stack\": ["), std::string::npos) << text;
}

TEST_F(ExitTraceTest, UnopenablePathWritesNothing) {
    const std::filesystem::path path = dir_.path() / "missing-dir" / kExitTraceFileName;
    EXPECT_EQ(exit_trace_write(path.c_str(), &ctx_), -1);
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
