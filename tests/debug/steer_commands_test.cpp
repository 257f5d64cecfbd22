// The steering commands over a socket: guest memory through the bus, registers and watchpoints;
// scripted input read back through the real pad path into SIO; savestate requests through the
// slot code; the code-cache and overlay switches with their dump files and floors; the shadow
// windows. A server on a free loopback port is polled by this thread as the main loop would.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio_input/host_input.h"
#include "audio_input/sio.h"
#include "base/crc32.h"
#include "codecache/overlay_dispatch.h"
#include "config/game_options.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "debug/debug_hooks.h"
#include "debug/debug_server.h"
#include "debug/steer_commands.h"
#include "net/psx_netplay.h"
#include "state/savestate.h"
#include "tests/support/debug_client.h"
#include "tests/support/json_value.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Starts a server session for each test and moves the process into a temporary directory, so
// relative dump paths land there. Requests go through ask, ask_json or expect; fixed replies are
// compared as whole text, including key order, and the rest are parsed. Much of the state behind
// the commands belongs to the process and not to the session, so tests also set it up and read it
// back by direct calls. TearDown clears watchpoints and scripted input, while a test that changes
// other globals puts them back itself.
class SteerCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session_.start());
        saved_cwd_ = fs::current_path();
        fs::current_path(dir_.path());  // dump files land in the test's own directory
    }
    void TearDown() override {
        // Members are destroyed after TearDown, so the process has left the temporary directory by
        // the time dir_ goes away.
        fs::current_path(saved_cwd_);
        session_.stop();
        // Watchpoints, a held press and a route are cleared by direct calls, so the next test
        // starts with free slots and a released pad.
        debug_server_watch_clear();
        debug_server_clear_input();
        debug_server_input_route_clear();
    }
    std::string ask(const std::string& line) { return session_.command(line); }
    JsonValue ask_json(const std::string& line) {
        JsonValue v;
        std::string error;
        const std::string reply = ask(line);
        // EXPECT and not ASSERT, because gtest's fatal assertions only compile in functions
        // returning void. After a parse failure the caller goes on with whatever v holds.
        EXPECT_TRUE(json_parse(reply, &v, &error)) << line << " -> " << reply << ": " << error;
        return v;
    }
    // Cases run in the order listed on one session, so a later case may rely on what an earlier
    // one changed, such as a read after a write.
    void expect(const std::vector<std::pair<std::string, std::string>>& cases) {
        for (const auto& c : cases) EXPECT_EQ(ask(c.first), c.second) << c.first;
    }
    DebugServerSession session_;
    TempDir dir_;
    fs::path saved_cwd_;
};

/* ------------------------------------------------------------------ memory */

TEST_F(SteerCommands, ReadRamTakesEveryAddressFormAndClampsItsLength) {
    psx_write_byte(0x80000000, 0x5A);
    psx_write_byte(0x80001000, 0x0A);
    psx_write_byte(0x80001001, 0xFF);
    // An address string is read as hex with or without 0x, while a bare JSON number is decimal:
    // 2147483648 is 0x80000000. Address 0 reaches the same RAM byte as 0x80000000, hence 5a again.
    // Lengths of 0 and -9 are both raised to 1.
    expect({
        {R"({"cmd":"read_ram","id":1})", R"({"id":1,"ok":false,"error":"missing addr"})"},
        {R"({"cmd":"read_ram","id":2,"addr":"80000000"})", R"({"id":2,"ok":true,"addr":"0x80000000","len":1,"hex":"5a"})"},
        {R"({"cmd":"read_ram","id":3,"addr":"0x80000000"})", R"({"id":3,"ok":true,"addr":"0x80000000","len":1,"hex":"5a"})"},
        {R"({"cmd":"read_ram","id":4,"addr":2147483648})", R"({"id":4,"ok":true,"addr":"0x80000000","len":1,"hex":"5a"})"},
        {R"({"cmd":"dump_ram","id":5,"addr":"0x00000000"})", R"({"id":5,"ok":true,"addr":"0x00000000","len":1,"hex":"5a"})"},
        {R"({"cmd":"read_ram","id":6,"addr":"80001000","len":2})",
         R"({"id":6,"ok":true,"addr":"0x80001000","len":2,"hex":"0aff"})"},
        {R"({"cmd":"read_ram","id":7,"addr":"80001000","len":0})",
         R"({"id":7,"ok":true,"addr":"0x80001000","len":1,"hex":"0a"})"},
        {R"({"cmd":"read_ram","id":8,"addr":"80001000","len":-9})",
         R"({"id":8,"ok":true,"addr":"0x80001000","len":1,"hex":"0a"})"},
    });
    // Main RAM is 2 MiB, so 3000000 is cut to 2097152 bytes, and two hex digits a byte make
    // 4194304 characters.
    const JsonValue big = ask_json(R"({"cmd":"read_ram","id":9,"addr":"80000000","len":3000000})");
    EXPECT_EQ(big.get("len")->text, "2097152");
    EXPECT_EQ(big.get("hex")->text.size(), 4194304u);
    // Byte 0x1000 starts at character 0x2000, since each byte takes two.
    EXPECT_EQ(big.get("hex")->text.substr(0x2000, 4), "0aff");
}

TEST_F(SteerCommands, WriteRamWritesOneByteAndMemWordsClampsItsCount) {
    // The surrounding bytes get a known value, so a write wider than one byte would show.
    for (uint32_t a = 0x80002000; a < 0x80002008; a++) psx_write_byte(a, 0x11);
    // Only the low byte of 0x1234 is stored, giving 11 34 11 11 in memory. Read as a little-endian
    // word, that is 0x11113411.
    expect({
        {R"({"cmd":"write_ram","id":1,"val":"1"})", R"({"id":1,"ok":false,"error":"missing addr"})"},
        {R"({"cmd":"write_ram","id":2,"addr":"80002001"})", R"({"id":2,"ok":false,"error":"missing val"})"},
        {R"({"cmd":"write_ram","id":3,"addr":"80002001","val":"0x1234"})", R"({"id":3,"ok":true})"},
        {R"({"cmd":"read_ram","id":4,"addr":"80002000","len":4})",
         R"({"id":4,"ok":true,"addr":"0x80002000","len":4,"hex":"11341111"})"},
        {R"({"cmd":"mem_words","id":5,"addr":"0x80002000","count":2})",
         R"({"id":5,"ok":true,"addr":"0x80002000","words":["0x11113411","0x11111111"]})"},
        {R"({"cmd":"mem_words","id":6})", R"({"id":6,"ok":false,"error":"missing addr"})"},
    });
    // A 16-bit write of 0x1234 at 0x80002001 would have left 0x12 here.
    EXPECT_EQ(psx_read_byte(0x80002002), 0x11);
    // Without a count the reply has 16 words; 1000 is cut to 256 and 0 is raised to 1.
    EXPECT_EQ(ask_json(R"({"cmd":"mem_words","id":7,"addr":"80002000"})").get("words")->items.size(), 16u);
    EXPECT_EQ(ask_json(R"({"cmd":"mem_words","id":8,"addr":"80002000","count":1000})").get("words")->items.size(), 256u);
    EXPECT_EQ(ask_json(R"({"cmd":"mem_words","id":9,"addr":"80002000","count":0})").get("words")->items.size(), 1u);
}

TEST_F(SteerCommands, GetRegistersReadsTheRegisteredContext) {
    // The context pointer is global and is about to point at a local, so the old value is kept for
    // putting back.
    GuestCpuContext* saved = debug_cpu_ptr;
    debug_server_set_cpu(nullptr);
    expect({{R"({"cmd":"get_registers","id":1})", R"({"id":1,"ok":false,"error":"no cpu"})"}});
    GuestCpuContext ctx{};
    // Each register gets its own value, so a swapped index would show: r31 holds 0x1000 * 31 =
    // 0x1F000.
    for (int r = 0; r < 32; r++) ctx.gpr[r] = 0x1000u * uint32_t(r);
    ctx.pc = 0x80010000;
    ctx.hi = 7;
    ctx.lo = 8;
    ctx.cop0[COP0_SR] = 0x40000401;
    ctx.cop0[COP0_EPC] = 0x80020000;
    debug_server_set_cpu(&ctx);
    const JsonValue v = ask_json(R"({"cmd":"get_registers","id":2})");
    // Restored before the first ASSERT, which could leave the test early with the global still
    // pointing at ctx.
    debug_server_set_cpu(saved);
    // keys() is compared as an ordered list, so adding, dropping or moving a field in the reply
    // fails here.
    EXPECT_EQ(v.keys(), (std::vector<std::string>{"id", "ok", "frame", "gpr", "hi", "lo", "cop0_sr", "cop0_cause",
                                                  "cop0_epc", "i_stat", "i_mask", "pc"}));
    ASSERT_EQ(v.get("gpr")->items.size(), 32u);
    EXPECT_EQ(v.get("gpr")->items[31].text, "0x0001F000");
    EXPECT_EQ(v.get("hi")->text, "0x00000007");
    EXPECT_EQ(v.get("cop0_sr")->text, "0x40000401");
    EXPECT_EQ(v.get("cop0_epc")->text, "0x80020000");
    EXPECT_EQ(v.get("pc")->text, "0x80010000");
}

// Eight slots; a ninth watch fails, and a freed slot is the next one taken. One address may hold
// two slots, and unwatch frees the lower.
TEST_F(SteerCommands, WatchpointsHoldEightSlotsAndReuseTheFreedOne) {
    for (int i = 0; i < 8; i++) {
        // Slots 0 to 6 take 0x80003000 to 0x80003006, and the eighth watch repeats the first
        // address, so 0x80003000 ends up in slots 0 and 7.
        const std::string addr = i == 7 ? "0x80003000" : "0x8000300" + std::to_string(i);
        EXPECT_EQ(ask(R"({"cmd":"watch","id":1,"addr":")" + addr + "\"}"),
                  "{\"id\":1,\"ok\":true,\"slot\":" + std::to_string(i) + ",\"addr\":\"0x" +
                      (i == 7 ? std::string("80003000") : "8000300" + std::to_string(i)) + "\"}");
    }
    EXPECT_EQ(debug_server_watch_count(), 8u);
    // These cases depend on their order. Freeing 0x80003003 opens slot 3, which the next watch
    // takes. The second unwatch of 0x80003000 finds slot 7, and the third finds nothing.
    expect({
        {R"({"cmd":"watch","id":2,"addr":"80003010"})", R"j({"id":2,"ok":false,"error":"all watchpoint slots full (max 8)"})j"},
        {R"({"cmd":"watch","id":3})", R"({"id":3,"ok":false,"error":"missing addr"})"},
        {R"({"cmd":"unwatch","id":4,"addr":"80003010"})", R"({"id":4,"ok":false,"error":"watchpoint not found"})"},
        {R"({"cmd":"unwatch","id":5,"addr":"80003003"})", R"({"id":5,"ok":true})"},
        {R"({"cmd":"watch","id":6,"addr":"80003010"})", R"({"id":6,"ok":true,"slot":3,"addr":"0x80003010"})"},
        // 0x80003000 sits in slots 0 and 7: the first unwatch frees slot 0 only.
        {R"({"cmd":"unwatch","id":7,"addr":"80003000"})", R"({"id":7,"ok":true})"},
        {R"({"cmd":"watch","id":8,"addr":"80003020"})", R"({"id":8,"ok":true,"slot":0,"addr":"0x80003020"})"},
        {R"({"cmd":"unwatch","id":9,"addr":"80003000"})", R"({"id":9,"ok":true})"},
        {R"({"cmd":"unwatch","id":10,"addr":"80003000"})", R"({"id":10,"ok":false,"error":"watchpoint not found"})"},
    });
    // Three unwatches and two watches succeeded above: 8 - 3 + 2 = 7.
    EXPECT_EQ(debug_server_watch_count(), 7u);
}

/* ------------------------------------------------------------------ scripted input */

// What a host does once per pad sample: the scripted word, when there is one, goes down the pad
// path into SIO's pad 0. Answers the word SIO then holds.
int pad_sample() {
    // Each sample uses up one frame of a timed press or route step, so the tests count calls to
    // this function as frames.
    const int word = debug_server_get_input_override();
    // A negative word means no override. Zero is a real pad word, since pad bits are active low
    // and 0xFFFF is the released pad.
    if (word >= 0) apply_input_override_to_sio(uint16_t(word));
    else sio_set_pad_state_slot(0, 0xFFFF);
    return sio_get_pad_buttons_slot(0);
}

TEST_F(SteerCommands, PressLastsItsFramesOfPadSamplesAndSetInputHolds) {
    // A buttons value of -1 is refused as missing, the same number that pad_status shows for no
    // override.
    expect({{R"({"cmd":"press","id":1})", R"({"id":1,"ok":false,"error":"missing buttons"})"},
            {R"({"cmd":"press","id":2,"buttons":-1})", R"({"id":2,"ok":false,"error":"missing buttons"})"},
            {R"({"cmd":"press","id":3,"buttons":"0x4000"})", R"({"id":3,"ok":true})"}});
    // Asking for the status uses up no frame: the two samples that follow still see the press.
    const JsonValue st = ask_json(R"({"cmd":"pad_status","id":4})");
    EXPECT_EQ(st.keys(), (std::vector<std::string>{"id", "ok", "pad", "slot0", "slot1", "override", "override_frames",
                                                   "override_axes", "override_axes_valid"}));
    // The override is reported in decimal, and 0x4000 is 16384.
    EXPECT_EQ(st.get("override")->text, "16384");
    EXPECT_EQ(st.get("override_frames")->text, "2");
    EXPECT_FALSE(st.get("override_axes_valid")->boolean);
    // Without frames: two samples, then the pad is released again.
    EXPECT_EQ(pad_sample(), 0x4000);
    EXPECT_EQ(pad_sample(), 0x4000);
    EXPECT_EQ(pad_sample(), 0xFFFF);
    EXPECT_EQ(ask_json(R"({"cmd":"pad_status","id":5})").get("override")->text, "-1");

    expect({{R"({"cmd":"press","id":6,"buttons":"0xBFFF","frames":5})", R"({"id":6,"ok":true})"}});
    for (int i = 0; i < 5; i++) EXPECT_EQ(pad_sample(), 0xBFFF) << i;
    EXPECT_EQ(pad_sample(), 0xFFFF);
    EXPECT_EQ(ask_json(R"({"cmd":"pad_status","id":7})").get("pad")->text, "0xFFFF");

    // frames 0 holds until clear_input, and so does set_input, whose bare number means the same.
    expect({{R"({"cmd":"press","id":8,"buttons":"0xFFEF","frames":0})", R"({"id":8,"ok":true})"}});
    // Ten samples go well past the default of two, so a press with frames 0 that quietly fell back
    // to the default would fail.
    for (int i = 0; i < 10; i++) EXPECT_EQ(pad_sample(), 0xFFEF);
    EXPECT_EQ(ask_json(R"({"cmd":"pad_status","id":9})").get("slot0")->get("buttons")->text, "0xFFEF");
    expect({{R"({"cmd":"clear_input","id":10})", R"({"id":10,"ok":true})"}});
    EXPECT_EQ(pad_sample(), 0xFFFF);
    // Quoted digits are read as hex even without 0x, so "4000" gives 16384; the bare number 16384
    // further down sets the same word.
    expect({{R"({"cmd":"set_input","id":11})", R"({"id":11,"ok":false,"error":"missing buttons"})"},
            {R"({"cmd":"set_input","id":12,"buttons":"4000"})", R"({"id":12,"ok":true})"}});
    EXPECT_EQ(ask_json(R"({"cmd":"pad_status","id":13})").get("override")->text, "16384");
    expect({{R"({"cmd":"set_input","id":14,"buttons":16384})", R"({"id":14,"ok":true})"}});
    for (int i = 0; i < 4; i++) EXPECT_EQ(pad_sample(), 0x4000);
    // Zero frames here stands for a hold, as the four samples just taken did not end it.
    EXPECT_EQ(ask_json(R"({"cmd":"pad_status","id":15})").get("override_frames")->text, "0");

    // One axis given: the axis override is on with the other three centred.
    expect({{R"({"cmd":"press","id":16,"buttons":0,"lx":0,"ry":999})", R"({"id":16,"ok":true})"}});
    const JsonValue axes = ask_json(R"({"cmd":"pad_status","id":17})");
    EXPECT_TRUE(axes.get("override_axes_valid")->boolean);
    const auto& a = axes.get("override_axes")->items;
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0].text + "," + a[1].text + "," + a[2].text + "," + a[3].text, "0,128,128,255");
    // clear_input drops the axis override together with the buttons.
    expect({{R"({"cmd":"clear_input","id":18})", R"({"id":18,"ok":true})"}});
    EXPECT_FALSE(ask_json(R"({"cmd":"pad_status","id":19})").get("override_axes_valid")->boolean);
}

// A route plays its steps back to back, each for exactly its frames, and holds 4,096 steps.
TEST_F(SteerCommands, InputRoutePlaysStepsThroughThePadPathAndStopsAtItsCap) {
    // The first refused appends must leave the route empty, which the steps counts of 1 and 2
    // afterwards prove. 65536 is the first value that no longer fits 16 bits. The held press of
    // 0x1111 is set last so that starting the route has something to displace.
    expect({
        {R"({"cmd":"input_route_start","id":1})", R"({"id":1,"ok":false,"error":"input route is empty"})"},
        {R"({"cmd":"input_route_append","id":2,"buttons":1})", R"({"id":2,"ok":false,"error":"frames must be positive"})"},
        {R"({"cmd":"input_route_append","id":3,"frames":0,"buttons":1})",
         R"({"id":3,"ok":false,"error":"frames must be positive"})"},
        {R"({"cmd":"input_route_append","id":4,"frames":1,"buttons":65536})",
         R"({"id":4,"ok":false,"error":"buttons must be a 16-bit pad word"})"},
        {R"({"cmd":"input_route_append","id":5,"frames":1,"buttons":-1})",
         R"({"id":5,"ok":false,"error":"buttons must be a 16-bit pad word"})"},
        {R"({"cmd":"input_route_append","id":6,"frames":2,"buttons":"0xFFFE"})", R"({"id":6,"ok":true,"steps":1})"},
        {R"({"cmd":"input_route_append","id":7,"frames":3,"buttons":"0xFFFD"})", R"({"id":7,"ok":true,"steps":2})"},
        {R"({"cmd":"press","id":8,"buttons":"0x1111","frames":0})", R"({"id":8,"ok":true})"},
    });
    const JsonValue start = ask_json(R"({"cmd":"input_route_start","id":9})");
    EXPECT_EQ(start.keys(), (std::vector<std::string>{"id", "ok", "steps", "start_frame"}));
    EXPECT_EQ(start.get("steps")->text, "2");
    // An active route takes no new steps. The remaining value counts frames left in the current
    // step, not in the route: 2 for the first step, although five frames are still to play.
    expect({{R"({"cmd":"input_route_append","id":10,"frames":1,"buttons":1})",
             R"({"id":10,"ok":false,"error":"input route is active"})"},
            {R"({"cmd":"input_route_status","id":11})", R"({"id":11,"ok":true,"active":true,"steps":2,"index":0,"remaining":2})"}});
    // The route cancelled the press: after its five samples the pad is released.
    const int expected[] = {0xFFFE, 0xFFFE, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFF};
    // A press that had survived the route would make the sixth sample 0x1111 and not 0xFFFF.
    for (int e : expected) EXPECT_EQ(pad_sample(), e);
    // An index equal to the number of steps shows that the route ran to its end.
    expect({{R"({"cmd":"input_route_status","id":12})", R"({"id":12,"ok":true,"active":false,"steps":2,"index":2,"remaining":0})"}});

    // Started again, then cleared by clear_input: the steps stay.
    ask(R"({"cmd":"input_route_start","id":13})");
    EXPECT_EQ(pad_sample(), 0xFFFE);
    // One frame of the first step was already played, yet clearing sets remaining to 0 and leaves
    // both steps stored. Stopping a route that is no longer active still answers ok.
    expect({{R"({"cmd":"clear_input","id":14})", R"({"id":14,"ok":true})"},
            {R"({"cmd":"input_route_status","id":15})", R"({"id":15,"ok":true,"active":false,"steps":2,"index":0,"remaining":0})"},
            {R"({"cmd":"input_route_stop","id":16})", R"({"id":16,"ok":true})"}});

    // Fill to the cap (directly, to keep the test fast), then the socket sees the last slot and
    // the refusal.
    for (int i = 2; i < 4095; i++) ASSERT_GT(debug_server_input_route_append(1, 0xFFFF), 0);
    expect({{R"({"cmd":"input_route_append","id":17,"frames":1,"buttons":0})", R"({"id":17,"ok":true,"steps":4096})"},
            {R"({"cmd":"input_route_append","id":18,"frames":1,"buttons":0})",
             R"({"id":18,"ok":false,"error":"input route is full"})"},
            {R"({"cmd":"input_route_clear","id":19})", R"({"id":19,"ok":true})"},
            {R"({"cmd":"input_route_status","id":20})", R"({"id":20,"ok":true,"active":false,"steps":0,"index":0,"remaining":0})"}});
}

/* ------------------------------------------------------------------ savestates, turbo, break */

TEST_F(SteerCommands, SavestateValidatesItsOpAndQueuesThroughTheSlotCode) {
    // Puts the slot code back to its unconfigured state, which the refusal of request 6 depends
    // on.
    savestate_reset_for_test();
    const std::string refused =
        "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)";
    // The slot range is checked with the slot as it was sent: 4294967295 is reported in full and
    // does not wrap to -1. The op must match exactly, so neither a capital letter nor a longer
    // word such as saved passes. These checks answer even while no save directory is configured.
    expect({
        {R"({"cmd":"savestate","id":1,"op":"save"})", R"({"id":1,"ok":false,"error":"missing slot"})"},
        {R"({"cmd":"savestate","id":2,"slot":-1,"op":"save"})",
         R"({"id":2,"ok":false,"error":"slot -1 is outside 0..11"})"},
        {R"({"cmd":"savestate","id":2,"slot":"4294967295","op":"load"})",
         R"({"id":2,"ok":false,"error":"slot 4294967295 is outside 0..11"})"},
        {R"({"cmd":"savestate","id":2,"slot":"two","op":"load"})",
         R"({"id":2,"ok":false,"error":"slot must be a whole number in 0..11"})"},
        {R"({"cmd":"savestate","id":3,"slot":0})", R"({"id":3,"ok":false,"error":"missing op"})"},
        {R"({"cmd":"savestate","id":4,"slot":0,"op":"Save"})", R"({"id":4,"ok":false,"error":"op must be save|load"})"},
        {R"({"cmd":"savestate","id":5,"slot":0,"op":"saved"})", R"({"id":5,"ok":false,"error":"op must be save|load"})"},
        // Not configured: the slot code refuses.
        {R"({"cmd":"savestate","id":6,"slot":0,"op":"save"})", "{\"id\":6,\"ok\":false,\"error\":\"" + refused + "\"}"},
    });
    savestate_configure((dir_.path() / "saves").c_str(), 0x1234, 0x80010000, "test", 0);
    // Slot 11 is the last one, and 12 gets the range message for both operations even though the
    // slot code is now configured.
    expect({
        {R"({"cmd":"savestate","id":7,"slot":12,"op":"save"})", R"({"id":7,"ok":false,"error":"slot 12 is outside 0..11"})"},
        {R"({"cmd":"savestate","id":7,"slot":12,"op":"load"})", R"({"id":7,"ok":false,"error":"slot 12 is outside 0..11"})"},
        {R"({"cmd":"savestate","id":8,"slot":11,"op":"save"})", R"({"id":8,"ok":true,"op":"save","slot":11})"},
    });
    // The ok above means the request was queued, not that a state was written; it is still pending
    // here.
    EXPECT_EQ(savestate_pending(), 1);
    const JsonValue status = ask_json(R"({"cmd":"savestate_status","id":9})");
    EXPECT_EQ(status.keys(),
              (std::vector<std::string>{"id", "ok", "generation", "pending", "last_ok", "last_op", "last_slot"}));
    EXPECT_EQ(status.get("pending")->text, "1");
    // Drops the queued save so that it does not stay pending for a later test.
    savestate_reset_for_test();
}

// A netplay guest is refused, the host goes through netplay, offline goes to the slot code; the
// session predicate as it stands today reports no session, so a request takes the offline way.
TEST_F(SteerCommands, SavestateRoutesByTheNetplayPredicate) {
    // All four combinations are listed. Without an active session the host flag makes no
    // difference.
    struct Case {
        int active, host, route;
    } cases[] = {{0, 0, SAVESTATE_ROUTE_OFFLINE},
                 {0, 1, SAVESTATE_ROUTE_OFFLINE},
                 {1, 1, SAVESTATE_ROUTE_NETPLAY_HOST},
                 {1, 0, SAVESTATE_ROUTE_REFUSED}};
    for (const Case& c : cases) EXPECT_EQ(debug_savestate_route(c.active, c.host), c.route) << c.active << c.host;
    // The expected route is worked out from the same live predicates, so this check holds whether
    // or not they report a session.
    EXPECT_EQ(debug_savestate_route(psx_netplay_active(), psx_netplay_is_host()),
              psx_netplay_active() ? (psx_netplay_is_host() ? SAVESTATE_ROUTE_NETPLAY_HOST : SAVESTATE_ROUTE_REFUSED)
                                   : SAVESTATE_ROUTE_OFFLINE);
}

TEST_F(SteerCommands, TurboAndTheDirtyBreak) {
    // The key on stands in for enabled, but enabled wins when both are sent, as request 3 shows.
    // Any nonzero value tried here is stored as 1, including 5. The bounds "80" and "0x80" are the
    // same hex number, and a range whose ends are equal is refused.
    expect({
        {R"({"cmd":"turbo","id":1})", R"({"id":1,"ok":false,"error":"missing enabled"})"},
        {R"({"cmd":"turbo","id":2,"on":1})", R"({"id":2,"ok":true,"enabled":1})"},
        {R"({"cmd":"turbo","id":3,"enabled":0,"on":1})", R"({"id":3,"ok":true,"enabled":0})"},
        {R"({"cmd":"turbo","id":4,"enabled":5})", R"({"id":4,"ok":true,"enabled":1})"},
        {R"({"cmd":"turbo_state","id":5})", R"({"id":5,"ok":true,"enabled":1})"},
        {R"({"cmd":"dirty_break_range","id":6,"hi":"80"})", R"({"id":6,"ok":false,"error":"missing lo"})"},
        {R"({"cmd":"dirty_break_range","id":7,"lo":"80"})", R"({"id":7,"ok":false,"error":"missing hi"})"},
        {R"({"cmd":"dirty_break_range","id":8,"lo":"80","hi":"0x80"})", R"({"id":8,"ok":false,"error":"invalid range"})"},
        {R"({"cmd":"dirty_break_range","id":9,"lo":"0x80020000","hi":"80020100"})",
         R"({"id":9,"ok":true,"active":true,"lo":"0x80020000","hi":"0x80020100"})"},
    });
    // Request 4 left turbo on, and that setting would otherwise outlast this test.
    debug_server_set_turbo(0);
    GuestCpuContext ctx{};
    // The break copies registers from the context it is handed, so ra needs a value that can be
    // recognised in the reply.
    ctx.gpr[REG_RA] = 0x80011111;
    ctx.gpr[REG_A0] = 0xA0;
    // 0x80020010 lies inside the armed range, so the call reports a hit. One hit also disarms the
    // range, which is why active is false straight afterwards.
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80020010, &ctx), 1);
    JsonValue st = ask_json(R"({"cmd":"dirty_break_state","id":10})");
    EXPECT_FALSE(st.get("active")->boolean);
    EXPECT_EQ(st.get("target")->text, "0x80020010");
    EXPECT_EQ(st.get("ra")->text, "0x80011111");
    EXPECT_FALSE(st.get("paused")->boolean);
    // The count is kept as it was read and not compared with 1, because arming does not reset it
    // and earlier hits may be included.
    const std::string hits = st.get("hits")->text;
    // Arming again zeroes the captured context and keeps the count; clear disarms.
    ask(R"({"cmd":"dirty_break_range","id":11,"lo":"0x80020000","hi":"80020100"})");
    st = ask_json(R"({"cmd":"dirty_break_state","id":12})");
    EXPECT_TRUE(st.get("active")->boolean);
    EXPECT_EQ(st.get("target")->text, "0x00000000");
    EXPECT_EQ(st.get("hits")->text, hits);
    expect({{R"({"cmd":"dirty_break_clear","id":13})", R"({"id":13,"ok":true})"}});
    EXPECT_FALSE(ask_json(R"({"cmd":"dirty_break_state","id":14})").get("active")->boolean);
    const JsonValue go = ask_json(R"({"cmd":"game_options","id":15})");
    EXPECT_EQ(go.get("go")->get("format_version")->text, "1");
}

// A full option store renders past the usual 3 KiB; the reply still carries every field whole.
TEST_F(SteerCommands, GameOptionsAnswersAStoreLongerThanItsBufferWhole) {
    std::vector<std::string> names;
    std::vector<const char*> name_ptrs;
    std::vector<uint32_t> addrs;
    std::vector<uint8_t> sizes(kGameOptionsMax, 1);
    for (int i = 0; i < kGameOptionsMax; i++) {
        names.push_back((i < 10 ? "option_with_a_longer_name_0" : "option_with_a_longer_name_") + std::to_string(i));
        addrs.push_back(0x80004000u + 4u * uint32_t(i));
    }
    // The pointers are taken only once names is complete, since growing the vector can move its
    // strings and leave earlier pointers dangling.
    for (const std::string& n : names) name_ptrs.push_back(n.c_str());
    game_options_configure((dir_.path() / "options.txt").c_str(), addrs.data(), sizes.data(), name_ptrs.data(), nullptr,
                           nullptr, kGameOptionsMax);
    const std::string reply = ask(R"({"cmd":"game_options","id":1})");
    // The store is emptied before the first ASSERT, so an early exit cannot leave these options
    // configured for later tests.
    game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    // Guards the test itself: with a reply of 3 KiB or less, the checks below would pass without
    // reaching the long case.
    EXPECT_GT(reply.size(), 3072u);
    JsonValue v;
    std::string error;
    ASSERT_TRUE(json_parse(reply, &v, &error)) << error;
    ASSERT_EQ(v.get("go")->get("fields")->items.size(), size_t(kGameOptionsMax));
    // The last field is the one a cut reply would lose first.
    EXPECT_EQ(v.get("go")->get("fields")->items.back().get("name")->text, names.back());
}

/* ------------------------------------------------------------------ code cache and overlays */

std::vector<uint8_t> read_file(const fs::path& path) {
    // A file that cannot be opened gives an empty vector, so the size checks below also catch a
    // missing file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each run of dirty pages from the start page on becomes one file named by its CRC-32 and holding
// its bytes; the directory is made even when nothing is listed, and must stay below the working
// directory.
TEST_F(SteerCommands, OverlayDumpWritesEachDirtyRunToItsOwnFile) {
    // The dirty bitmap is shared with the rest of the process, so all of it is copied before the
    // test replaces it.
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    std::vector<uint32_t> saved(words);
    for (uint32_t i = 0; i < words; i++) saved[i] = dirty_ram_get_bitmap_word(i);
    std::vector<uint32_t> bits(words, 0);
    // Pages 0x97 (below the default start), 0x98..0x99 and 0x9C.
    for (uint32_t page : {0x97u, 0x98u, 0x99u, 0x9Cu}) bits[page / 32] |= 1u << (page % 32);
    dirty_ram_set_bitmap_words(bits.data(), words);
    uint8_t* ram = memory_get_ram_ptr();
    // The two runs get different patterns, so their checksums, and with them their file names,
    // differ.
    for (uint32_t i = 0; i < 2 * 4096; i++) ram[0x98000 + i] = uint8_t(i * 7 + 3);
    for (uint32_t i = 0; i < 4096; i++) ram[0x9C000 + i] = uint8_t(i ^ 0x5A);
    // Pages 0x98 and 0x99 touch and form one run, so their checksum spans 8192 bytes.
    const uint32_t crc_a = crc32_compute(ram + 0x98000, 2 * 4096), crc_b = crc32_compute(ram + 0x9C000, 4096);

    // All four requests are sent before the bitmap is put back, and the replies are checked only
    // after that, so a failing ASSERT cannot leave the altered bitmap in place.
    const JsonValue v = ask_json(R"({"cmd":"overlay_dump","id":1,"dir":"out/overlays"})");
    // The start address is used as given and not reduced to 0x98000, so no dirty page lies at or
    // after it and the list is empty.
    const JsonValue empty = ask_json(R"({"cmd":"overlay_dump","id":2,"dir":"kseg","lo":"0x80098000"})");
    const std::string absolute = ask(R"({"cmd":"overlay_dump","id":3,"dir":"/tmp/x"})");
    // The path enters a, leaves it and then climbs one more level, so it ends above the working
    // directory even though it begins inside.
    const std::string upward = ask(R"({"cmd":"overlay_dump","id":4,"dir":"a/../../x"})");
    dirty_ram_set_bitmap_words(saved.data(), words);

    const auto& regions = v.get("regions")->items;
    // Page 0x97 lies below the default start and is left out, and the clean pages 0x9A and 0x9B
    // split the rest into two runs.
    ASSERT_EQ(regions.size(), 2u);
    char name_a[16], name_b[16];
    // Eight hex digits, ".bin" and the terminator need 13 bytes, so 16 are enough.
    std::snprintf(name_a, sizeof name_a, "%08X.bin", crc_a);
    std::snprintf(name_b, sizeof name_b, "%08X.bin", crc_b);
    EXPECT_EQ(regions[0].get("addr")->text, "0x00098000");
    EXPECT_EQ(regions[0].get("size")->text, "8192");
    EXPECT_EQ(regions[0].get("file")->text, name_a);
    EXPECT_EQ(regions[1].get("addr")->text, "0x0009C000");
    EXPECT_EQ(regions[1].get("file")->text, name_b);
    const std::vector<uint8_t> file_a = read_file(dir_.path() / "out/overlays" / name_a);
    ASSERT_EQ(file_a.size(), 8192u);
    EXPECT_EQ(std::memcmp(file_a.data(), ram + 0x98000, 8192), 0);
    EXPECT_EQ(read_file(dir_.path() / "out/overlays" / name_b).size(), 4096u);

    EXPECT_TRUE(empty.get("regions")->items.empty());
    EXPECT_TRUE(fs::is_directory(dir_.path() / "kseg"));
    EXPECT_EQ(absolute, R"({"id":3,"ok":false,"error":"unsafe path: /tmp/x: leads outside the folder"})");
    EXPECT_EQ(upward, R"({"id":4,"ok":false,"error":"unsafe path: a/../../x: leads outside the folder"})");
    // The refusal must come before any file is written, not just change the reply.
    EXPECT_FALSE(fs::exists("/tmp/x/" + std::string(name_a)));
    expect({{R"({"cmd":"overlay_fp_dump","id":5,"path":"../fp.json"})", R"({"id":5,"ok":false,"error":"unsafe path: ../fp.json: leads outside the folder"})"}});
}

// The rate limit never falls below 1, suppression off reports the count it ended, the block list
// takes an address once, the compare of the event mode is exact, and the provider compiles nothing.
TEST_F(SteerCommands, OverlaySwitchesFloorsAndTheAutocompileAnswer) {
    // Zero and negative limits are raised to 1, and a request without n also answers 1 here.
    // Setting a limit turns suppression on as well.
    expect({
        {R"({"cmd":"overlay_irq_ratelimit","id":1,"n":0})", R"({"id":1,"ok":true,"irq_suppress":1,"ratelimit":1})"},
        {R"({"cmd":"overlay_irq_ratelimit","id":2,"n":-7})", R"({"id":2,"ok":true,"irq_suppress":1,"ratelimit":1})"},
        {R"({"cmd":"overlay_irq_ratelimit","id":3})", R"({"id":3,"ok":true,"irq_suppress":1,"ratelimit":1})"},
    });
    int on = 0;
    uint32_t rate = 0;
    uint64_t suppressed = 0;
    // Reads the setting back directly, so a reply that merely echoed the floor without storing it
    // would be caught.
    overlay_loader_get_irq_suppress(&on, &rate, &suppressed);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(rate, 1u);
    // In request 8 the list is cleared before the address is added, so the count is 1. Addresses
    // are stored without their segment bits: 0x80012340 and 12340 both become 0x00012340, and the
    // second adds nothing. An unmatched mode such as Conservative is not an error but selects
    // normal. The probe reply shows the values of a probe that has not been hit.
    expect({
        {R"({"cmd":"overlay_irq_ratelimit","id":4,"n":"0x10"})", R"({"id":4,"ok":true,"irq_suppress":1,"ratelimit":16})"},
        {R"({"cmd":"overlay_irq_suppress_on","id":5})", R"({"id":5,"ok":true,"irq_suppress":1})"},
        {R"({"cmd":"overlay_irq_suppress_off","id":6})", R"({"id":6,"ok":true,"irq_suppress":0,"was_suppressed":0})"},
        {R"({"cmd":"autocompile_run","id":7})", R"({"id":7,"ok":true,"started":0,"backend":"gcc"})"},
        {R"({"cmd":"overlay_native_block","id":8,"clear":1,"addr":"0x80012340"})",
         R"({"id":8,"ok":true,"count":1,"hits":0,"blocked":["0x00012340"]})"},
        {R"({"cmd":"overlay_native_block","id":9,"addr":"12340"})",
         R"({"id":9,"ok":true,"count":1,"hits":0,"blocked":["0x00012340"]})"},
        {R"({"cmd":"overlay_native_block","id":10,"clear":1})", R"({"id":10,"ok":true,"count":0,"hits":0,"blocked":[]})"},
        {R"({"cmd":"overlay_native_event_granularity","id":11})",
         R"j({"id":11,"ok":false,"error":"missing mode (conservative|normal)"})j"},
        {R"({"cmd":"overlay_native_event_granularity","id":12,"mode":"conservative"})",
         R"({"id":12,"ok":true,"event_granularity":"conservative"})"},
        {R"({"cmd":"overlay_native_event_granularity","id":13,"mode":"Conservative"})",
         R"({"id":13,"ok":true,"event_granularity":"normal"})"},
        {R"({"cmd":"overlay_native_off","id":14})", R"({"id":14,"ok":true,"native_exec":0})"},
        {R"({"cmd":"overlay_diff_off","id":15})", R"({"id":15,"ok":true,"diff_mode":0})"},
        {R"({"cmd":"overlay_rescan","id":16})", R"({"id":16,"ok":true})"},
        {R"({"cmd":"overlay_cps_probe","id":17,"addr":"0x80045678"})",
         R"({"id":17,"ok":true,"probe_pc":"0x00045678","count":0,"chosen_addr":"0x00000000","ci":-2,"chosen_nranges":-1,"cands_in_range":0,"crc_matched":-1,"outcome":-1})"},
    });
    // Request 13 replaced the conservative mode set just before it, so the flag must be back to 0.
    EXPECT_EQ(g_event_step_conservative, 0u);
    const uint32_t ds_before = ask_json(R"({"cmd":"data_shards","id":18})").get("enabled")->text == "1";
    // The value 2 leaves the switch as it was, so the reply must repeat the state read just
    // before.
    EXPECT_EQ(ask_json(R"({"cmd":"data_shards","id":19,"enable":2})").get("enabled")->text, ds_before ? "1" : "0");
    // Every remaining reply parses as one object with its key.
    const std::pair<const char*, const char*> shapes[] = {
        {R"({"cmd":"overlay_loader_status","id":20})", "image_warm_pending"},
        {R"({"cmd":"overlay_candidates","id":21})", "candidates"},
        {R"({"cmd":"overlay_candidates","id":22,"pc":"80010000","lazy":1})", "candidates"},
        {R"({"cmd":"overlay_native_ring","id":23})", "ring"},
        {R"({"cmd":"overlay_shadow_dump","id":24})", "shadow"},
        {R"({"cmd":"overlay_shadow_detail","id":25})", "detail"},
        {R"({"cmd":"autocompile_status","id":26})", "compile"},
        {R"({"cmd":"overlay_capture_dump","id":27})", "capture_entries"},
    };
    for (const auto& s : shapes) {
        // The contents depend on what has run in the process, so only the presence of the key is
        // checked, and get answers null for one that is absent.
        const JsonValue v = ask_json(s.first);
        EXPECT_NE(v.get(s.second), nullptr) << s.first;
    }
    // Suppression and the block list are global to the loader, so both are cleared for the tests
    // that follow.
    overlay_loader_set_irq_suppress(0, 0);
    overlay_loader_native_block_clear();
}

/* ------------------------------------------------------------------ shadow checks, profiles */

TEST_F(SteerCommands, LockstepChangesItsWindowOnlyWithBothBounds) {
    const std::string before = ask(R"({"cmd":"lockstep","id":1})");
    // The id is 1 in all three requests so that the whole replies can be compared as text; a
    // single bound must leave every reported value as it was.
    EXPECT_EQ(ask(R"({"cmd":"lockstep","id":1,"lo":100})"), before);
    EXPECT_EQ(ask(R"({"cmd":"lockstep","id":1,"hi":200})"), before);
    const JsonValue set = ask_json(R"({"cmd":"lockstep","id":2,"lo":100,"hi":200})");
    const auto& window = set.get("lockstep")->get("window")->items;
    ASSERT_EQ(window.size(), 2u);
    EXPECT_EQ(window[0].text + "-" + window[1].text, "100-200");
    const std::string func_before = ask(R"({"cmd":"lockstep_func","id":3})");
    EXPECT_EQ(ask(R"({"cmd":"lockstep_func","id":3,"lo":7})"), func_before);
    // Puts the window back to 0..0 so that 100..200 does not stay set.
    ask(R"({"cmd":"lockstep","id":4,"lo":0,"hi":0})");

    const int32_t saved = g_idle_skip_enabled;
    // The skip counters may already be above zero, so the expected reply is built from the live
    // globals and not from fixed numbers. It is complete before the request goes out, so switching
    // the feature on must not move the counters.
    expect({{R"({"cmd":"idle_skip","id":5,"enable":1})",
             "{\"id\":5,\"ok\":true,\"enabled\":1,\"skips\":" + std::to_string(g_idle_skip_count) +
                 ",\"cycles_skipped\":" + std::to_string(g_idle_skip_cycles) + ",\"last_pc\":\"0x" + [] {
                     char b[16];
                     std::snprintf(b, sizeof b, "%08X", g_idle_skip_last_pc);
                     return std::string(b);
                 }() + "\",\"last_quantum\":" + std::to_string(g_idle_skip_last_quantum) + "}"}});
    // A nonzero value such as 7 is reported as 1, and 0 switches it off.
    EXPECT_EQ(ask_json(R"({"cmd":"idle_skip","id":6,"enable":7})").get("enabled")->text, "1");
    EXPECT_EQ(ask_json(R"({"cmd":"idle_skip","id":7,"enable":0})").get("enabled")->text, "0");
    // The switch is a global that the requests above changed, so the value from before them is
    // written back.
    g_idle_skip_enabled = saved;

    const JsonValue vs = ask_json(R"({"cmd":"vsync_query_hle","id":8,"horizon":0})");
    EXPECT_EQ(vs.get("horizon_enabled")->text, "0");
    // This is the reply of a profile with no entries and no frames; cur_frame then reads
    // 4294967295, which is 0xFFFFFFFF. The text matches only while nothing in the process has
    // recorded a profile entry.
    expect({{R"({"cmd":"ce_profile","id":9})",
             R"({"id":9,"ok":true,"ce":{"cur_frame":4294967295,"cur_entries":0,"cur_max_kb":0,"trip":{"frame":0,"kb":0,"base":"0x0","dealloc":"0x0","sp":"0x0"},"frames":[]}})"}});
    const JsonValue sp = ask_json(R"({"cmd":"stack_profile","id":10})");
    EXPECT_EQ(sp.get("sp")->get("stride")->text, "128");
}

}  // namespace
