// The SIO port and memory-card commands over a socket: the empty traces and their required keys,
// and byte ranges of a card image with the clamps at its end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_input/memcard.h"
#include "tests/support/debug_client.h"
#include "tests/support/json_value.h"
#include "tests/support/temp_dir.h"

namespace {

class PortCommands : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(session_.start()); }
    void TearDown() override { session_.stop(); }
    void expect(const std::vector<std::pair<std::string, std::string>>& cases) {
        for (const auto& c : cases) EXPECT_EQ(session_.command(c.first), c.second) << c.first;
    }
    DebugServerSession session_;
    TempDir dir_;
};

TEST_F(PortCommands, SioTracesWindowsAndTheEmptyTraces) {
    expect({
        {R"({"cmd":"sio_trace_window","id":1})", R"({"id":1,"ok":false,"error":"missing seq"})"},
        {R"({"cmd":"sio_irq_window","id":2,"byte_seq":-1})", R"({"id":2,"ok":false,"error":"missing byte_seq"})"},
        {R"({"cmd":"sio_ctrl_reg_window","id":3})", R"({"id":3,"ok":false,"error":"missing byte_seq"})"},
        {R"({"cmd":"sio_pc_window","id":4})", R"({"id":4,"ok":false,"error":"missing byte_seq"})"},
        {R"({"cmd":"sio_pc_window","id":5,"byte_seq":7})",
         R"({"id":5,"ok":true,"total":0,"available":0,"byte_seq":7,"entries":[],"emitted":0})"},
        {R"({"cmd":"sio_pc_trace","id":6})", R"({"id":6,"ok":true,"total":0,"available":0,"entries":[]})"},
        {R"({"cmd":"chain_trace","id":7})", R"({"id":7,"ok":true,"total":0,"available":0,"entries":[]})"},
        {R"({"cmd":"sio_ctrl_reg_clear","id":8})", R"({"id":8,"ok":true})"},
        {R"({"cmd":"sio_ctrl_reg_trace","id":9,"count":-4})", R"({"id":9,"ok":true,"total":0,"available":0,"entries":[]})"},
        {R"({"cmd":"sio_burst_stats","id":10})",
         R"({"id":10,"ok":true,"calls":0,"iters_total":0,"iter_max":0,"break_idle":0,"break_mode_clear":0,"break_capped":0,"fires_in_burst":0,"last_iters":0,"last_break_reason":"n/a"})"},
    });
    for (const char* line : {R"({"cmd":"sio_trace","id":11,"count":0})", R"({"cmd":"sio_irq_dump","id":12,"src":2})",
                             R"({"cmd":"sio_trace_window","id":13,"seq":5,"before":10})"}) {
        JsonValue v;
        std::string error;
        EXPECT_TRUE(json_parse(session_.command(line), &v, &error)) << line << ": " << error;
        EXPECT_TRUE(v.get("ok")->boolean);
    }
}

TEST_F(PortCommands, CardBufferDumpClampsAtTheCardsEndAndNamesBadInput) {
    memcard_init(dir_.path().c_str());  // fresh, formatted cards: the image begins "MC"
    JsonValue status;
    std::string error;
    ASSERT_TRUE(json_parse(session_.command(R"({"cmd":"mc_status","id":1})"), &status, &error)) << error;
    EXPECT_TRUE(status.get("slot0")->get("present")->boolean);
    EXPECT_EQ(status.get("slot0")->get("magic")->text, "MC");
    EXPECT_EQ(status.get("slot0")->get("magic_hex")->text, "4D43");
    expect({
        {R"({"cmd":"card_buffer_dump","id":2,"slot":2})", R"({"id":2,"ok":false,"error":"bad slot"})"},
        {R"({"cmd":"card_buffer_dump","id":3,"slot":-1})", R"({"id":3,"ok":false,"error":"bad slot"})"},
        {R"({"cmd":"card_buffer_dump","id":4,"offset":-1})", R"({"id":4,"ok":false,"error":"bad offset"})"},
        {R"({"cmd":"card_buffer_dump","id":5,"len":0})", R"({"id":5,"ok":false,"error":"bad len"})"},
        {R"({"cmd":"card_buffer_dump","id":6,"offset":131072})",
         R"({"id":6,"ok":false,"error":"slot empty or read failed"})"},
        {R"({"cmd":"card_buffer_dump","id":7,"len":2})", R"({"id":7,"ok":true,"slot":0,"offset":0,"len":2,"hex":"4d43"})"},
        {R"({"cmd":"card_trace_dump","id":8,"addr_lo":"0x10"})",
         R"({"id":8,"ok":true,"total":0,"count":200,"filtered":1,"entries":[]})"},
        {R"({"cmd":"card_mgr_clear","id":9})", R"({"id":9,"ok":true})"},
        {R"({"cmd":"card_mgr_trace","id":10})", R"({"id":10,"ok":true,"total":0,"oldest":0,"entries":[]})"},
    });
    JsonValue tail;
    ASSERT_TRUE(json_parse(session_.command(R"({"cmd":"card_buffer_dump","id":11,"offset":131000,"len":256})"), &tail,
                           &error))
        << error;
    EXPECT_EQ(tail.get("len")->text, "72");
    EXPECT_EQ(tail.get("hex")->text.size(), 144u);
}

}  // namespace
