// The trace command families as a client meets them: a server on a free loopback port, records
// made through the machine's own hooks (the bus, the dispatch hook, the scheduler's thread-context
// hook), and each request's reply compared with what the command promises.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "audio_input/sio.h"
#include "base/diag_hooks.h"
#include "base/event_ring.h"
#include "base/frame_count.h"
#include "base/irq_lines.h"
#include "core/dirty_ram_dispatch.h"
#include "core/dirty_ram_interp.h"
#include "core/memory.h"
#include "core/dirty_ram.h"
#include "core/bios_backend.h"
#include "core/bios_hle.h"
#include "core/interrupt_check.h"
#include "core/psx_cycles.h"
#include "core/scheduler.h"
#include "debug/debug_hooks.h"
#include "debug/debug_server.h"
#include "debug/device_trace.h"
#include "debug/diag_wiring.h"
#include "debug/fn_rings.h"
#include "debug/freeze_heartbeat.h"
#include "debug/parity_trace.h"
#include "debug/thread_trace.h"
#include "debug/write_trace.h"
#include "tests/support/debug_client.h"
#include "tests/support/fake_devices.h"
#include "tests/support/guest_files.h"
#include "tests/support/guest_runner.h"
#include "tests/support/json_value.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_backends.h"

namespace fs = std::filesystem;

namespace {

// The guest CPU that the fixture's tests share. Tests load its registers and then call a hook or
// the interpreter, and the recorders take ra, sp, a0 and the saved registers from it, so a
// register must be set before the call that is meant to record it. SetUp zeroes it, which keeps
// one test's register values out of the next when the whole binary runs in one process.
GuestCpuContext g_ctx;

// Guest words for the parity trace's reader.
std::map<uint32_t, uint32_t> g_words;
// Matches the exact address with no folding of segments, so 0x108 and 0x80000108 would be
// different keys. An address that was not set up reads as 0, and find is used instead of
// operator[] so that a read does not add an entry to the map.
uint32_t read_map_word(uint32_t address) {
    auto it = g_words.find(address);
    return it == g_words.end() ? 0 : it->second;
}

// Gives each test a fresh machine with a running debug server and a client session on it. The
// recorders behind the commands are process-wide and can outlive a session, so tests clear the
// rings and arming flags they depend on, and TearDown undoes the global wiring made here.
class TraceCommands : public ::testing::Test {
protected:
    // The order matters: memory exists before the context is bound to it, and the CPU and the hook
    // table are in place before the server starts. The tests that restart the server rely on the
    // same wiring still being there, since they only stop and start the session.
    void SetUp() override {
        // The vector is value-initialised, so the BIOS image is 512 KiB of zeros. The tests need a
        // file of that size to load, not working BIOS code.
        dir_.write_file("bios.bin", std::vector<uint8_t>(512 * 1024));
        memory_init((dir_.path() / "bios.bin").c_str());
        // Zeroing has to come before memory_cpu_context_init, since it would wipe whatever that
        // call stores in the context, such as the read_word pointer that a later test hands to the
        // parity trace.
        std::memset(&g_ctx, 0, sizeof g_ctx);
        memory_cpu_context_init(&g_ctx);
        debug_server_set_cpu(&g_ctx);
        // Taken before debug_install_diag_hooks replaces the table; afterwards the earlier pointer
        // could not be recovered for TearDown.
        saved_hooks_ = g_diag_hooks;
        debug_install_diag_hooks();
        ASSERT_TRUE(session_.start());
        // The frame counter is a process global that tests move by hand. Starting from 0 is what
        // lets replies be compared as whole text, such as the exit dump's "frame":0.
        s_frame_count = 0;
    }
    // The session is stopped first, so that no request is being served while the hook table is
    // swapped and the CPU pointer is taken away.
    void TearDown() override {
        session_.stop();
        diag_hooks_install(saved_hooks_);  // the program's own wiring, which later tests rely on
        g_diag_store_traces_armed = 0;
        debug_server_set_cpu(nullptr);
    }
    const DiagHookTable* saved_hooks_ = nullptr;
    // Sends one request without its line end and gives back the reply for comparison without one.
    // Tests that care about the exact line breaks of a reply call session_.request instead, which
    // takes the newline as part of the request.
    std::string cmd(const std::string& line) { return session_.command(line); }
    // The reply parsed strictly; fails the test when it is not one JSON object.
    JsonValue json(const std::string& line) {
        // A parse failure is reported with EXPECT, so the test goes on with whatever v holds. A
        // later get may then return null, which is why tests check sizes or totals with ASSERT
        // before they index into entries.
        JsonValue v;
        std::string error;
        const std::string reply = cmd(line);
        EXPECT_TRUE(json_parse(reply, &v, &error)) << line << " -> " << reply << ": " << error;
        return v;
    }
    // A request and its reply as full text. The comparison is exact, so the order of keys, the
    // width of hex numbers and the quoting are part of what is tested.
    struct Case {
        std::string request, reply;
    };
    // Sends the requests in list order over one session, so a case may build on the state left by
    // those before it. A mismatch is reported with its request and does not stop the rest.
    void expect_replies(const std::vector<Case>& cases) {
        for (const Case& c : cases) EXPECT_EQ(cmd(c.request), c.reply) << c.request;
    }
    // Declared before session_, and members are destroyed in reverse order, so the session is gone
    // before the folder that holds its BIOS file is removed.
    TempDir dir_;
    DebugServerSession session_;
};

// Numbers are compared by their JSON text, which shows a change of format as well as of value. A
// missing key gives "<missing>", so the comparison fails with a readable message instead of
// following a null pointer.
std::string num(const JsonValue* v) { return v ? v->text : "<missing>"; }

/* ------------------------------------------------------------------ parity and device traces */

TEST_F(TraceCommands, ParityTraceFoldsRepeatsFreezesAtTheTriggerAndNotesOverlappingWrites) {
    // The word at 0x108 points to 0x80000200, and the word there is 0xA000E35C, the thread given
    // to parity_trace_config below. The records therefore belong to the traced thread; without
    // this chain the reader would return 0 for the current thread.
    g_words = {{0x108, 0x80000200}, {0x80000200, 0xA000E35C}, {0x80001000, 7}};
    const uint32_t watch[] = {0x80001000};
    parity_trace_reset();
    // Traces thread 0xA000E35C, freezes on a target of 0x800CD3F8 and watches one word. The watch
    // is given as 0x80001000 while the writes noted below use physical addresses, so the test also
    // covers matching across the two forms.
    parity_trace_config(0xA000E35C, 0x800CD3F8, 0x88, 0, watch, 1);
    // The second request shows that an arm value of 2 is not taken as "on" or "off": it is
    // ignored, and the reply reports the state left by the first.
    expect_replies({
        {R"({"cmd":"parity_ctl","id":1,"arm":1})", R"({"id":1,"ok":true,"armed":1,"frozen":0,"total":0})"},
        {R"({"cmd":"parity_ctl","id":2,"arm":2})", R"({"id":2,"ok":true,"armed":1,"frozen":0,"total":0})"},
    });
    // Ten identical records count as ten in total but fold into one entry with reps 10 when
    // transitions are asked for. The watched word stays 7 during the loop, so nothing splits the
    // run.
    for (int i = 0; i < 10; i++) parity_trace_record(PARITY_KIND_DISPATCH, 0x80010000, 0, 0, 0x80010000, read_map_word);
    // A 1-byte write to the watched word's last byte counts; one ending at its first byte does not.
    parity_trace_note_write(0x00001003, 1, 0x80020000);
    // Covers 0xFFC to 0xFFF and so stops one byte short of the watched word at 0x1000 to 0x1003.
    // It comes after the overlapping write, so if it were counted the entry's wwpc would no longer
    // be 0x80020000.
    parity_trace_note_write(0x00000FFC, 4, 0x80030000);
    g_words[0x80001000] = 8;
    // The target equals the trigger, so this event is still recorded, is listed with kind
    // "trigger" although it was made as a yield, and freezes the trace. It also carries the
    // changed word, 8. The total is 10 + 1 = 11; the next record finds the trace frozen and adds
    // nothing.
    parity_trace_record(PARITY_KIND_YIELD, 0x80010004, 0, 0, 0x800CD3F8, read_map_word);
    parity_trace_record(PARITY_KIND_DISPATCH, 0x80010008, 0, 0, 1, read_map_word);  // after the freeze

    JsonValue folded = json(R"({"cmd":"parity_dump","id":3,"transitions":1})");
    ASSERT_EQ(num(folded.get("total")), "11");
    EXPECT_EQ(num(folded.get("frozen")), "1");
    const JsonValue* entries = folded.get("entries");
    ASSERT_TRUE(entries && entries->items.size() == 2);
    EXPECT_EQ(num(entries->items[0].get("reps")), "10");
    EXPECT_EQ(entries->items[0].get("kind")->text, "dispatch");
    EXPECT_EQ(entries->items[1].get("kind")->text, "trigger");
    EXPECT_EQ(entries->items[1].get("wwpc")->items[0].text, "0x80020000");
    EXPECT_EQ(entries->items[1].get("w")->items[0].text, "0x00000008");
    // Without transitions the repeats are separate entries, so a count of 3 can be met, where the
    // folded dump of the same records has two entries.
    JsonValue plain = json(R"({"cmd":"parity_dump","id":4,"count":3})");
    EXPECT_EQ(num(plain.get("count")), "3");
    EXPECT_EQ(num(plain.get("emitted")), "3");
    // One request both resets and disarms. The reply shows that a reset also lifts the freeze, not
    // just the total.
    EXPECT_EQ(cmd(R"({"cmd":"parity_ctl","id":5,"reset":1,"arm":0})"),
              R"({"id":5,"ok":true,"armed":0,"frozen":0,"total":0})");
}

TEST_F(TraceCommands, BringUpArmsTheTracesTheEnvironmentAsksFor) {
    // SetUp has already installed the hooks once and the arming flags are process-wide, so both
    // traces are disarmed here to make sure that what follows comes from the environment set in
    // the block.
    parity_trace_arm(0);
    device_trace_arm(0);
    {
        // The watch list ",," has separators but no addresses and must count as 0 watched words.
        // The TCB is given in hex and echoed at full width, and with no trigger variable set the
        // printed trigger is 0x800CD3F8.
        ScopedEnv parity("PSX_PARITY_TRACE", "1"), watch("PSX_PARITY_WATCH", ",,"), tcb("PSX_PARITY_TCB", "0x10");
        ScopedEnv devtrace("PSX_DEVTRACE", "1");
        testing::internal::CaptureStdout();
        // Installing the hooks is the step that reads the environment, so it is repeated inside
        // the lifetime of the ScopedEnv objects. Capturing around this one call lets the whole
        // output be compared.
        debug_install_diag_hooks();
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "krovaneth: parity trace ARMED tcb=0x00000010 trigger=0x800CD3F8 (0 watch)\n"
                  "krovaneth: device-event trace ARMED\n");
    }
    EXPECT_EQ(cmd(R"({"cmd":"parity_ctl","id":1})"), R"({"id":1,"ok":true,"armed":1,"frozen":0,"total":0})");
    EXPECT_EQ(cmd(R"({"cmd":"devtrace_ctl","id":2,"reset":1})"), R"({"id":2,"ok":true,"armed":1,"total":0})");
    {
        // Two ways of asking for nothing: "0" for one variable and no variable at all for the
        // other. Both traces are disarmed first, as the block above left them armed and would hide
        // a wrong result.
        ScopedEnv parity("PSX_PARITY_TRACE", "0"), devtrace("PSX_DEVTRACE", nullptr);
        parity_trace_arm(0);
        device_trace_arm(0);
        testing::internal::CaptureStdout();
        debug_install_diag_hooks();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    EXPECT_EQ(cmd(R"({"cmd":"parity_ctl","id":3,"reset":1})"), R"({"id":3,"ok":true,"armed":0,"frozen":0,"total":0})");
}

// The recording backend stands in for guest code in the thread-switch test; its action is left by
// longjmp, so it keeps no objects with destructors and reports through globals.
const PsxBiosImage kSwitchImage{0, 0, 0, 0, 0, 0x80000, 0, 0, "", "parity-switch", 0};
// Keeps the address of kSwitchImage, so the image is a namespace-scope constant that lives as long
// as the backend does.
const PsxBiosBackend kSwitchBackend = test_backend_recording(&kSwitchImage);
// TCB B directly follows A in the array. The expected 0x800020C0 in the yield entry is kTcbA plus
// one TCB of 0xC0 bytes.
constexpr uint32_t kSwitchHolder = 0x80001000, kTcbA = 0x80002000, kTcbB = kTcbA + PSX_TCB_SIZE;
constexpr uint32_t kPcA = 0x80010000, kPcB = 0x80020000, kSyscallPc = 0x80010400, kRaA = 0x80010444;

// An interpreted dispatch is a parity event of kind dispatch; a ChangeThread that switches threads
// is one of kind yield, carrying the new TCB, and the trace sees the new thread as current.
TEST_F(TraceCommands, DispatchesAndThreadSwitchesAreParityEvents) {
    // The switch goes through the scheduler under PSX_HLE_SCHEDULER. The variable has to stay set
    // until psx_scheduler_run has finished, so the object lives for the whole test.
    ScopedEnv hle("PSX_HLE_SCHEDULER", "1");
    parity_trace_reset();
    parity_trace_config(0, 0, 0x88, 0, nullptr, 0);  // every thread, no watched words, no trigger
    parity_trace_arm(1);
    // These two values are expected back in the dispatch entry as ra and sp. They are replaced
    // later by the guest action, so a mix-up between the two events would show.
    g_ctx.gpr[REG_RA] = 0x80011111;
    g_ctx.gpr[REG_SP] = 0x801FFE00;
    g_diag_hooks->fntrace_maybe_mark_game_started(&g_ctx, 0x80030000);

    // The smallest set of kernel tables that the switch needs: a holder word that points to the
    // current TCB, and the array's base and size. The size covers four TCBs, though just A and B
    // are made runnable.
    psx_write_word(PSX_KERNEL_CURRENT_TCB_HOLDER, kSwitchHolder);
    psx_write_word(PSX_KERNEL_TCB_ARRAY_BASE, kTcbA);
    psx_write_word(PSX_KERNEL_TCB_ARRAY_SIZE, 4 * PSX_TCB_SIZE);
    psx_write_word(kSwitchHolder, kTcbA);
    for (uint32_t tcb : {kTcbA, kTcbB}) psx_write_word(tcb + PSX_TCB_OFFSET_STATUS, PSX_TCB_STATUS_RUNNABLE);
    psx_write_word(kTcbA + PSX_TCB_OFFSET_PC, kPcA);
    psx_write_word(kTcbB + PSX_TCB_OFFSET_PC, kPcB);
    // Activating the test backend replaces both process globals, the active pointer and the image.
    // The image is saved as a copy, since a pointer to the global would show the new contents.
    const PsxBiosBackend* saved_backend = psx_bios_active;
    const PsxBiosImage saved_image = psx_bios_image;
    psx_cycles_reset_for_boot();
    psx_irq_set_cause_ptr(&g_ctx.cop0[COP0_CAUSE]);
    ASSERT_EQ(psx_bios_activate(&kSwitchBackend), 1);
    // Drops switch and resume requests that earlier code in this process may have left, so that
    // the run begins from the boot PC and not from a pending thread.
    g_sched_return_tcb = 0;
    psx_clear_return_to_lobby();
    psx_scheduler_top_level_resume_clear();
    // The backend calls this for the guest addresses it is asked to run. It acts at A's entry and
    // returns at once for others, including B's, so there is one ChangeThread and thus one yield
    // event.
    test_backend_set_action([](GuestCpuContext* ctx, uint32_t pc) {
        if (pc != kPcA) return;
        // a0 selects ChangeThread and a1 names the new TCB. ra, sp and pc are set before the
        // syscall because the yield entry is checked for exactly these values: 0x80010444,
        // 0x801FFD00 and 0x80010400.
        ctx->gpr[REG_A0] = 3;  // ChangeThread to B
        ctx->gpr[REG_A1] = kTcbB;
        ctx->gpr[REG_RA] = kRaA;
        ctx->gpr[REG_SP] = 0x801FFD00;
        ctx->pc = kSyscallPc;
        psx_syscall(ctx);  // does not come back
    });
    g_ctx.pc = PSX_BOOT_PC;
    psx_scheduler_run(&g_ctx);
    // The run's globals are put back before its results are checked, since a failing ASSERT
    // returns from the test at once and would otherwise leave the test backend active for later
    // tests.
    test_backend_set_action({});
    psx_bios_active = saved_backend;
    psx_bios_image = saved_image;
    psx_irq_set_cause_ptr(nullptr);
    g_sched_return_tcb = 0;

    JsonValue dump = json(R"({"cmd":"parity_dump","id":1})");
    // The dump is already held in a JsonValue, so the trace can be disarmed and emptied before the
    // first ASSERT on it.
    parity_trace_arm(0);
    parity_trace_reset();
    // One event comes from the hook call above and one from the switch. The scheduler's own
    // entries into A and B go to the recording backend and add no dispatch events.
    ASSERT_EQ(num(dump.get("total")), "2");
    const JsonValue& dispatch = dump.get("entries")->items[0];
    EXPECT_EQ(dispatch.get("kind")->text, "dispatch");
    EXPECT_EQ(dispatch.get("pc")->text, "0x80030000");
    EXPECT_EQ(dispatch.get("target")->text, "0x80030000");
    EXPECT_EQ(dispatch.get("ra")->text, "0x80011111");
    EXPECT_EQ(dispatch.get("sp")->text, "0x801FFE00");
    const JsonValue& yield = dump.get("entries")->items[1];
    EXPECT_EQ(yield.get("kind")->text, "yield");
    EXPECT_EQ(yield.get("pc")->text, "0x80010400");
    EXPECT_EQ(yield.get("ra")->text, "0x80010444");
    EXPECT_EQ(yield.get("sp")->text, "0x801FFD00");
    // For a yield the target is the new TCB, not a code address. cur_tcb has the same value, which
    // shows that the event is recorded after the current thread has changed.
    EXPECT_EQ(yield.get("target")->text, "0x800020C0");
    EXPECT_EQ(yield.get("cur_tcb")->text, "0x800020C0");
}

// PSX_RECORD_FRAME and PSX_READ_WATCH at the server's start: the bus's reads inside the range
// during that frame are recorded, RAM words as "ramr" at their physical address and I/O registers
// as the reads that record_reads_dump lists. A range that is empty or has no comma (or '-') arms
// nothing; the README's "lo-hi" form arms the same range as "lo,hi".
TEST_F(TraceCommands, TheServerStartArmsFrameRecordingAndTheReadWatchFromTheEnvironment) {
    // Restarts the server with the two variables set just while it starts, as f and w end with the
    // lambda. The arming is cleared between stop and start so that a range from an earlier call
    // cannot pass for one taken from the environment. The ASSERT leaves the lambda, not the test.
    auto restart = [&](const char* frame, const char* range) {
        session_.stop();
        EXPECT_EQ(g_ram_read_watch_active, 0u) << "a stopped server watches no reads";
        ScopedEnv f("PSX_RECORD_FRAME", frame), w("PSX_READ_WATCH", range);
        debug_server_record_arm(-1, 0, 0);
        ASSERT_TRUE(session_.start());
    };
    // In order: equal bounds, no separator, an empty string, a separator that is not accepted, a
    // missing upper bound, and bounds the wrong way round. None of these may arm the watch.
    for (const char* range : {"0x1000,0x1000", "0x1000", "", "0x1000;0x2000", "0x1000-", "0x2000-0x1000"}) {
        restart("5", range);
        EXPECT_EQ(g_ram_read_watch_active, 0u) << range;
    }
    restart("5", "0x80001000-0x80001008");
    uint32_t lo = 0, hi = 0;
    // The range is kept as physical addresses, so 0x80001000 is reported as 0x1000. That is what
    // lets a read through another segment match it.
    debug_server_record_range(&lo, &hi);
    EXPECT_EQ(g_ram_read_watch_active, 1u);
    EXPECT_EQ(lo, 0x1000u);
    EXPECT_EQ(hi, 0x1008u);
    restart("5", "0x80001000,0x80001008");
    ASSERT_EQ(g_ram_read_watch_active, 1u);
    // Stored before the frame counter is moved, so the read in frame 5 has a known value and the
    // one in frame 4 shows that the frame is checked too.
    psx_write_word(0x80001004, 0x1234);
    s_frame_count = 4;
    psx_read_word(0x80001000);  // not the recording frame
    s_frame_count = 5;
    // The uncached mirror of 0x80001004. It is recorded at the physical address 0x00001004, and it
    // is the one read here that meets both conditions, which gives a total of 1.
    psx_read_word(0xA0001004);
    // The upper bound is exclusive: 0x1008 equals hi and is not recorded.
    psx_read_word(0x80001008);  // past the range
    cmd(R"({"cmd":"mem_words","addr":"0x80001004","count":1})");  // the server's read, not the guest's
    EXPECT_EQ(cmd(R"({"cmd":"record_frame_dump","id":1,"count":4})"),
              R"({"id":1,"ok":true,"frame":5,"total":1,"overflow":0,"offset":0,"entries":[{"i":0,"kind":"ramr",)"
              R"("addr":"0x00001004","val":"0x00001234","pc":"0x00000000","ra":"0x00000000","cyc":)" +
                  std::to_string(debug_server_record_get(0)->cycle) + "}]}");

    // The frame number may be given in hex as well as in decimal, as the "5" above was. The range
    // covers I/O registers this time, so the read appears in record_reads_dump.
    restart("0x7", "0x1F801070,0x1F801078");
    psx_write_word(0x1F801074, 0x5);
    // The record's pc is taken from the CPU context, so it must be set before the read. The RAM
    // case above left it at 0 and expects 0.
    g_ctx.pc = 0x80010010;
    s_frame_count = 7;
    psx_read_word(0x1F801074);
    psx_read_word(0x1F801110);  // a timer, outside the range
    EXPECT_EQ(cmd(R"({"cmd":"record_reads_dump","id":2})"),
              R"({"id":2,"ok":true,"frame":7,"total":1,"offset":0,"entries":[{"i":0,"addr":"0x1F801074",)"
              R"("val":"0x00000005","pc":"0x80010010"}]})");
    // The arming is process-wide, so without this a later test that reaches frame 7 could record
    // reads too.
    debug_server_record_arm(-1, 0, 0);
}

// PSX_ZQ_INTRO_PROBE (a preset list by number) and PSX_PC_PROBE (a list of its own) arm the PC
// probes when the server starts, with 48 samples, and say so.
TEST_F(TraceCommands, TheServerStartArmsPcProbesFromTheEnvironment) {
    // A null pointer stands for a variable that is not set. The expected PC counts are after
    // merging: "2" gives a list of 8; "7" gives 9, and of the two PCs added to it one is already
    // there, so 10; three listed PCs with one repeated give 2.
    struct Case {
        const char *intro, *pcs;
        int armed, n_pcs;
    } const cases[] = {
        {"2", nullptr, 1, 8},
        {"0x3", nullptr, 0, 0},  // a value starting with '0' is off, whatever follows
        {"7", "0x80044580 0x80010000", 1, 10},  // list 1, its first PC again, one more
        {"0", "0x80010000,0x80010000,0x90010000", 1, 2},
        {nullptr, "0", 0, 0},    // nothing to probe: cleared, not armed
        {"0", "", 0, 0},         // neither variable asks: nothing changes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(env_case_name("PSX_ZQ_INTRO_PROBE", c.intro) + " " + env_case_name("PSX_PC_PROBE", c.pcs));
        // Cleared while the session still runs, since it needs a server to answer. The last row
        // expects that nothing changes, and this is what makes "nothing" mean 0 probes and not
        // those of the row before.
        cmd(R"({"cmd":"pc_probe_clear"})");
        session_.stop();
        ScopedEnv intro("PSX_ZQ_INTRO_PROBE", c.intro), pcs("PSX_PC_PROBE", c.pcs);
        // The message is printed while the server starts, so the capture covers just that call.
        // Other start output may be present, which is why the line is searched for and not
        // compared whole.
        testing::internal::CaptureStdout();
        ASSERT_TRUE(session_.start());
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string line = "krovaneth: pc_probe armed (" + std::to_string(c.n_pcs) + " pcs)\n";
        EXPECT_EQ(out.find(line) != std::string::npos, c.armed == 1) << out;
        JsonValue probes = json(R"({"cmd":"pc_probe_dump","id":1})");
        EXPECT_EQ(num(probes.get("armed")), std::to_string(c.armed));
        EXPECT_EQ(num(probes.get("n_pcs")), std::to_string(c.n_pcs));
        // Arming from the environment takes 48 samples, while the pc_probe_arm command without n
        // takes 32, as the probe test further down shows. The difference tells which path armed
        // the probes.
        if (c.armed) EXPECT_EQ(num(probes.get("sample_max")), "48");
    }
    cmd(R"({"cmd":"pc_probe_clear"})");
}

// A byte the server writes is not the game's store: the traces name the server's marker as its
// store PC, and the game's last store PC is kept for its next store.
TEST_F(TraceCommands, WriteRamIsRecordedUnderTheServersMarker) {
    const uint32_t watch[] = {0x80001000};
    parity_trace_reset();
    parity_trace_config(0, 0, 0x88, 0, watch, 1);
    parity_trace_arm(1);
    cmd(R"({"cmd":"wtrace_all_reset"})");
    // Plays the part of the last store made by the game. The server borrows a marker PC for its
    // own write, and the check after the command shows that this value is back in place.
    g_debug_last_store_pc = 0x80012340;
    EXPECT_EQ(cmd(R"({"cmd":"write_ram","id":1,"addr":"0x80001001","val":"0x77"})"), R"({"id":1,"ok":true})");
    EXPECT_EQ(g_debug_last_store_pc, 0x80012340u);
    JsonValue all = json(R"({"cmd":"wtrace_all_dump","id":2})");
    ASSERT_EQ(num(all.get("emitted")), "1");
    EXPECT_EQ(all.get("entries")->items[0].get("pc")->text, "0xFFFFFFFF");
    // Reads the watched word through the real bus, unlike the map reader of the first parity test.
    // The byte 0x77 was written at offset 1 of a little-endian word, so the word reads 0x00007700.
    parity_trace_record(PARITY_KIND_DISPATCH, 0x80010000, 0, 0, 0x80010000, g_ctx.read_word);
    JsonValue parity = json(R"({"cmd":"parity_dump","id":3})");
    parity_trace_arm(0);
    parity_trace_reset();
    ASSERT_EQ(num(parity.get("total")), "1");
    EXPECT_EQ(parity.get("entries")->items[0].get("w")->items[0].text, "0x00007700");
    EXPECT_EQ(parity.get("entries")->items[0].get("wwpc")->items[0].text, "0xFFFFFFFF");
    // This global is not part of what SetUp resets, so the made-up PC is removed here.
    g_debug_last_store_pc = 0;
}

TEST_F(TraceCommands, DeviceTraceRecordsInterruptsWhileArmedAndFiltersBySource) {
    device_trace_reset();
    device_trace_arm(0);
    // Raised before arming, so the total in the replies below must still be 0. The first of those
    // also shows that an arm value of 2 changes nothing.
    psx_irq_raise(3, 2);  // dropped while disarmed
    expect_replies({
        {R"({"cmd":"devtrace_ctl","id":1,"arm":2})", R"({"id":1,"ok":true,"armed":0,"total":0})"},
        {R"({"cmd":"devtrace_ctl","id":2,"arm":1})", R"({"id":2,"ok":true,"armed":1,"total":0})"},
    });
    psx_irq_raise(3, 2);
    psx_irq_raise(2, 5);
    psx_irq_raise(3, 6);
    // Three events were recorded while armed, two of them from source 3, which is listed as "dma".
    // count gives the recorded total and emitted gives what passed the filter; the second match is
    // the last event, with detail 6.
    JsonValue dma = json(R"({"cmd":"devtrace_dump","id":3,"src":3})");
    EXPECT_EQ(num(dma.get("count")), "3");
    ASSERT_EQ(num(dma.get("emitted")), "2");
    EXPECT_EQ(dma.get("events")->items[0].get("src")->text, "dma");
    EXPECT_EQ(num(dma.get("events")->items[1].get("detail")), "6");
    // A lower cycle bound far above what this short test reaches, so the filter passes nothing
    // while the request itself still succeeds.
    JsonValue none = json(R"({"cmd":"devtrace_dump","id":4,"cyc_lo":"0xFFFFFFFF"})");
    EXPECT_EQ(num(none.get("emitted")), "0");
    device_trace_arm(0);
}

/* ------------------------------------------------------------------ write traces */

TEST_F(TraceCommands, WriteTraceRangeTableCommands) {
    JsonValue ranges = json(R"({"cmd":"wtrace_ranges","id":1})");
    ASSERT_EQ(num(ranges.get("count")), "22");
    EXPECT_EQ(ranges.get("ranges")->items[0].get("lo")->text, "0x00079EB0");
    EXPECT_EQ(ranges.get("ranges")->items[0].get("hi")->text, "0x00079EC0");
    // The cases run in order on one table. The 22 presets fill slots 0 to 21, so the new range
    // gets slot 22 and slot 23 is invalid. wtrace_range replaces the whole table; its bounds are
    // both 0x100 once reduced to physical addresses, so the table ends up empty. Deleting slot 0
    // moves the later ranges down, so slot numbers do not stay fixed.
    expect_replies({
        {R"({"cmd":"wtrace_stats","id":2})",
         R"({"id":2,"ok":true,"total":0,"capacity":262144,"oldest_seq":0,"newest_seq":0,"ranges":22})"},
        {R"({"cmd":"wtrace_add","id":3,"lo":"0x80100000","hi":"0x80100010"})",
         R"({"id":3,"ok":true,"slot":22,"lo":"0x00100000","hi":"0x00100010"})"},
        {R"({"cmd":"wtrace_arm","id":4,"hi":"0x10"})", R"({"id":4,"ok":false,"error":"missing lo"})"},
        {R"({"cmd":"wtrace_arm","id":5,"lo":"0x10"})", R"({"id":5,"ok":false,"error":"missing hi"})"},
        {R"({"cmd":"wtrace_del","id":6})", R"({"id":6,"ok":false,"error":"invalid slot"})"},
        {R"({"cmd":"wtrace_del","id":7,"slot":23})", R"({"id":7,"ok":false,"error":"invalid slot"})"},
        {R"({"cmd":"wtrace_range","id":8,"lo":"0x100","hi":"0x80000100"})",
         R"({"id":8,"ok":true,"lo":"0x00000100","hi":"0x00000100"})"},
        {R"({"cmd":"wtrace_ranges","id":9})", R"({"id":9,"ok":true,"count":0,"ranges":[]})"},
        {R"({"cmd":"wtrace_add","id":10,"lo":"0x10","hi":"0x20"})", R"({"id":10,"ok":true,"slot":0,"lo":"0x00000010","hi":"0x00000020"})"},
        {R"({"cmd":"wtrace_add","id":11,"lo":"0x30","hi":"0x40"})", R"({"id":11,"ok":true,"slot":1,"lo":"0x00000030","hi":"0x00000040"})"},
        {R"({"cmd":"wtrace_add","id":12,"lo":"0x50","hi":"0x60"})", R"({"id":12,"ok":true,"slot":2,"lo":"0x00000050","hi":"0x00000060"})"},
        {R"({"cmd":"wtrace_del","id":13,"slot":0})", R"({"id":13,"ok":true})"},
        {R"({"cmd":"wtrace_ranges","id":14})",
         R"({"id":14,"ok":true,"count":2,"ranges":[{"slot":0,"lo":"0x00000030","hi":"0x00000040"},{"slot":1,"lo":"0x00000050","hi":"0x00000060"}]})"},
        {R"({"cmd":"wtrace_disarm_all","id":15})", R"({"id":15,"ok":true})"},
    });
    // The table was just emptied and holds 64 ranges, so the next add is refused. Equal ranges are
    // not merged: each add takes a slot of its own.
    for (int i = 0; i < 64; i++) cmd(R"({"cmd":"wtrace_add","lo":"0x10","hi":"0x20"})");
    EXPECT_EQ(cmd(R"({"cmd":"wtrace_add","id":16,"lo":"0x10","hi":"0x20"})"),
              R"({"id":16,"ok":false,"error":"max ranges reached"})");
}

TEST_F(TraceCommands, BusWritesFillTheStoresAndTheDumpsFilterAndWrap) {
    g_fntrace_game_started = 0;
    // Replaces the presets with one word, so that the totals below count exactly the writes made
    // to 0x80001000.
    cmd(R"({"cmd":"wtrace_range","lo":"0x1000","hi":"0x1004"})");
    // The boot summary's example: 0, 0, 5, 5 and 0xFF into one word, each in its own frame.
    const uint32_t values[] = {0, 0, 5, 5, 0xFF};
    // Write i happens in frame 10 + i at PC 0x80040000 + 4 * i. The third write, value 5 in frame
    // 12 at 0x80040008, can then be picked out by frame alone.
    for (uint32_t i = 0; i < 5; i++) {
        s_frame_count = 10 + i;
        g_debug_last_store_pc = 0x80040000 + 4 * i;
        psx_write_word(0x80001000, values[i]);
    }
    psx_write_word(0x80002000, 1);  // outside the ranges: the all-writes trace only
    // The five writes fold into one entry for their address. 5, 5 and 0xFF are the three nonzero
    // ones, and or_new is 0 | 5 | 0xFF = 0xFF.
    JsonValue summary = json(R"({"cmd":"wtrace_boot_summary","id":1})");
    ASSERT_EQ(num(summary.get("distinct")), "1");
    const JsonValue& e = summary.get("entries")->items[0];
    EXPECT_EQ(num(e.get("writes")), "5");
    EXPECT_EQ(num(e.get("nonzero_writes")), "3");
    EXPECT_EQ(e.get("min_new")->text, "0x00000000");
    EXPECT_EQ(e.get("max_new")->text, "0x000000FF");
    EXPECT_EQ(e.get("or_new")->text, "0x000000FF");
    EXPECT_TRUE(e.get("has_ff")->boolean);
    EXPECT_FALSE(e.get("has_ffff")->boolean);
    EXPECT_EQ(e.get("first_nonzero_new")->text, "0x00000005");
    ASSERT_EQ(e.get("transitions")->items.size(), 3u);
    EXPECT_EQ(e.get("transitions")->items[2].text, "0x000000FF");
    // The boot summary counts the first value seen as well, giving 0, 5 and 0xFF, so it has 3
    // where the transition trace below has 2.
    EXPECT_EQ(num(e.get("transition_count")), "3");

    // Both frame bounds are inclusive, since 12 to 12 finds the one write of frame 12.
    JsonValue frame12 = json(R"({"cmd":"wtrace_dump","id":2,"frame_lo":12,"frame_hi":12})");
    ASSERT_EQ(num(frame12.get("emitted")), "1");
    EXPECT_EQ(frame12.get("entries")->items[0].get("pc")->text, "0x80040008");
    EXPECT_EQ(frame12.get("entries")->items[0].get("new")->text, "0x00000005");
    // A CPU store is marked with channel -1, which keeps it apart from a write by DMA channel 0.
    EXPECT_EQ(num(frame12.get("entries")->items[0].get("dma_ch")), "-1");
    JsonValue newest = json(R"({"cmd":"wtrace_dump","id":3,"newest":1,"count":1})");
    EXPECT_EQ(newest.get("entries")->items[0].get("new")->text, "0x000000FF");
    // Transitions keep only changes: 0 to 5 and 5 to 0xFF.
    JsonValue trans = json(R"({"cmd":"wtrace_trans_dump","id":4,"seq_lo":0})");
    EXPECT_EQ(num(trans.get("total")), "2");
    // The store to 0x80002000 lies outside the armed range and is found here by its physical
    // address, because the all-writes trace does not use the range table.
    JsonValue all = json(R"({"cmd":"wtrace_all_dump","id":5,"addr_lo":"0x2000","addr_hi":"0x2004"})");
    ASSERT_EQ(num(all.get("emitted")), "1");
    EXPECT_EQ(all.get("entries")->items[0].get("new")->text, "0x00000001");

    // Past the ring's capacity the oldest kept record moves up.
    for (uint32_t i = 0; i < 300000 - 5; i++) psx_write_word(0x80001000, i);
    // With the five writes above, 300,000 were made. The ring holds 262,144, so the oldest kept
    // sequence number is 300000 - 262144 = 37856, and the newest is 299999.
    expect_replies({
        {R"({"cmd":"wtrace_stats","id":6})",
         R"({"id":6,"ok":true,"total":300000,"capacity":262144,"oldest_seq":37856,"newest_seq":299999,"ranges":1})"},
        {R"({"cmd":"wtrace_boot_stats","id":7})",
         R"({"id":7,"ok":true,"total":300000,"stored":262144,"capacity":262144,"newest_seq":299999,"ranges":1,"full":true})"},
    });
    // A dump gives at most 2,048 entries whatever count asks for. Without newest it starts from
    // the oldest kept record, so a client has to page through the ring with further requests.
    JsonValue capped = json(R"({"cmd":"wtrace_dump","id":8,"count":5000})");
    EXPECT_EQ(num(capped.get("available")), "262144");
    EXPECT_EQ(capped.get("entries")->items.size(), 2048u);
    EXPECT_EQ(num(capped.get("entries")->items[0].get("seq")), "37856");
    // The write trace and the boot summary are separate stores with their own clear commands; both
    // are emptied and checked here.
    expect_replies({
        {R"({"cmd":"wtrace_clear","id":9})", R"({"id":9,"ok":true})"},
        {R"({"cmd":"wtrace_dump","id":10})", R"({"id":10,"ok":true,"total":0,"available":0,"entries":[],"emitted":0})"},
        {R"({"cmd":"wtrace_boot_reset","id":11})", R"({"id":11,"ok":true})"},
        {R"({"cmd":"wtrace_boot_summary","id":12})",
         R"({"id":12,"ok":true,"total":0,"stored":0,"distinct":0,"overflow":false,"entries":[]})"},
    });
}

/* ------------------------------------------------------------------ read, I/O and probe traces */

TEST_F(TraceCommands, IoTracesRangesProbesAndCycleWatch) {
    // Compared raw because this reply puts line breaks between its entries, and those are part of
    // what a client receives.
    EXPECT_EQ(session_.request("{\"cmd\":\"rtrace_ranges\",\"id\":1}\n"),
              "{\"id\":1,\"ok\":true,\"count\":2,\"ranges\":[\n"
              "{\"slot\":0,\"lo\":\"0x1F801800\",\"hi\":\"0x1F801804\"}\n,\n"
              "{\"slot\":1,\"lo\":\"0x1F801070\",\"hi\":\"0x1F801078\"}\n]}\n");
    psx_read_word(0x1F801074);   // inside the I/O read ranges
    psx_read_word(0x1F801110);   // outside them
    psx_write_word(0x1F801074, 0x5);
    JsonValue reads = json(R"({"cmd":"rtrace_dump","id":2})");
    ASSERT_EQ(num(reads.get("emitted")), "1");
    EXPECT_EQ(reads.get("entries")->items[0].get("addr")->text, "0x1F801074");
    JsonValue writes = json(R"({"cmd":"mmio_dump","id":3,"addr":"0x1F801074"})");
    ASSERT_EQ(num(writes.get("emitted")), "1");
    EXPECT_EQ(writes.get("entries")->items[0].get("val")->text, "0x00000005");
    EXPECT_EQ(num(writes.get("entries")->items[0].get("w")), "4");
    // Two preset ranges plus these six fill the table of eight, so the next rtrace_arm is refused.
    // The new ranges start above the register read earlier, and the total stays at 1.
    for (int i = 0; i < 6; i++) cmd(R"({"cmd":"rtrace_arm","lo":"0x1F801100","hi":"0x1F801110"})");
    // Several cases fix the limits: a PC already in the chosen list is not added twice (n_pcs
    // stays 8), n = 0 is raised to 1 for both the samples and the hits, and a negative count
    // yields no entries. The cyc_watch case leaves a point watch on 0x80010000 armed for one hit,
    // which the hook calls below use up.
    expect_replies({
        {R"({"cmd":"rtrace_stats","id":4})",
         R"({"id":4,"ok":true,"total":1,"capacity":262144,"oldest_seq":0,"newest_seq":0,"ranges":8})"},
        {R"({"cmd":"rtrace_arm","id":5,"lo":"0x1F801100","hi":"0x1F801110"})",
         R"({"id":5,"ok":false,"error":"max ranges reached"})"},
        {R"({"cmd":"pc_probe_arm","id":6,"zq_intro":2,"pcs":"0x80044580"})",
         R"({"id":6,"ok":true,"armed":1,"n_pcs":8,"sample_max":32,"zq_intro":2})"},
        {R"({"cmd":"pc_probe_arm","id":7,"zq_intro":7,"n":0})",
         R"({"id":7,"ok":true,"armed":1,"n_pcs":9,"sample_max":1,"zq_intro":7})"},
        {R"({"cmd":"pc_probe_arm","id":8,"pcs":"010"})",
         R"({"id":8,"ok":true,"armed":1,"n_pcs":1,"sample_max":32,"zq_intro":0})"},
        {R"({"cmd":"pc_probe_arm","id":9})",
         R"({"id":9,"ok":false,"error":"pc_probe_arm needs pcs=... and/or zq_intro=1..5"})"},
        {R"({"cmd":"cyc_watch","id":10})", R"({"id":10,"ok":false,"error":"cyc_watch requires pc"})"},
        {R"({"cmd":"cyc_watch","id":11,"pc":"0x80010000","end":"0","n":0})",
         R"({"id":11,"ok":true,"anchor":"0x80010000","anchor_phys":"0x00010000","end":"0x00000000","end_phys":"0x00000000","region":0,"max_hits":1})"},
        {R"({"cmd":"probe_trace","id":12,"count":-3})", R"({"id":12,"ok":true,"total":0,"available":0,"entries":[]})"},
    });
    // Builds twenty different PCs in decimal, 16 to 320, so that none are merged and the limit of
    // 16 is what cuts the list.
    std::string pcs;
    for (int i = 1; i <= 20; i++) pcs += std::to_string(i * 16) + (i < 20 ? "," : "");
    JsonValue many = json(R"({"cmd":"pc_probe_arm","id":13,"pcs":")" + pcs + R"("})");
    EXPECT_EQ(num(many.get("n_pcs")), "16");

    // The dispatch hook feeds the probes and the cycle watch's point mode.
    cmd(R"({"cmd":"pc_probe_arm","pcs":"0x80010000"})");
    // The probe counts how often t0 was 0 on arrival. The hook is called once with 0 and once with
    // 3, so count is 2 and t0_zero is 1.
    g_ctx.gpr[REG_T0] = 0;
    g_diag_hooks->fntrace_maybe_mark_game_started(&g_ctx, 0x80010000);
    g_ctx.gpr[REG_T0] = 3;
    g_diag_hooks->fntrace_maybe_mark_game_started(&g_ctx, 0x80010000);
    JsonValue probes = json(R"({"cmd":"pc_probe_dump","id":14})");
    ASSERT_EQ(probes.get("slots")->items.size(), 1u);
    EXPECT_EQ(num(probes.get("slots")->items[0].get("count")), "2");
    EXPECT_EQ(num(probes.get("slots")->items[0].get("t0_zero")), "1");
    EXPECT_EQ(num(probes.get("samples_n")), "2");
    debug_server_dirty_break_maybe_pause(0x80010000, &g_ctx);
    // The watched address was passed more than once, but the watch was armed with a limit of one
    // hit. The first hit disarmed it, so hits stays at 1.
    JsonValue watch = json(R"({"cmd":"cyc_watch_dump","id":15})");
    EXPECT_EQ(num(watch.get("armed")), "0");
    EXPECT_EQ(num(watch.get("hits")), "1");
    debug_server_log_probe(0x80050000, 7);
    JsonValue probe = json(R"({"cmd":"probe_trace","id":16})");
    ASSERT_EQ(probe.get("entries")->items.size(), 1u);
    EXPECT_EQ(num(probe.get("entries")->items[0].get("byte_seq")), "7");
    expect_replies({{R"({"cmd":"probe_clear","id":17})", R"({"id":17,"ok":true})"},
                    {R"({"cmd":"pc_probe_clear","id":18})", R"({"id":18,"ok":true})"},
                    {R"({"cmd":"cyc_watch_clear","id":19})", R"({"id":19,"ok":true})"},
                    {R"({"cmd":"rtrace_clear","id":20})", R"({"id":20,"ok":true})"}});
}

/* ------------------------------------------------------------------ threads and saved registers */

TEST_F(TraceCommands, ThreadSavesFeedTheThreadAndSavedRegisterTraces) {
    // The thread, saved-register and restore rings outlive a session, so they are emptied before
    // totals and sequence numbers are compared.
    cmd(R"({"cmd":"thread_trace_clear"})");
    cmd(R"({"cmd":"sreg_trace_clear"})");
    cmd(R"({"cmd":"restore_trace_clear"})");
    expect_replies({
        {R"({"cmd":"thread_trace","id":1})",
         R"({"id":1,"ok":true,"total":0,"available":0,"entries":[],"emitted":0,"oldest_seq":0})"},
        {R"({"cmd":"sreg_trace_find","id":2})", R"({"id":2,"ok":true,"found":false,"total":0,"entries":[]})"},
        {R"({"cmd":"restore_trace_window","id":3})", R"({"id":3,"ok":false,"error":"missing byte_seq"})"},
        // The interrupt ring lives for the process: its total is what earlier tests left, none in
        // the frames asked for (a frame no earlier test reaches).
        {R"({"cmd":"irqctx_ring","id":30,"count":10,"frame_lo":1999999999,"frame_hi":1999999999})",
         R"({"id":30,"ok":true,"total":)" + std::to_string(psx_irqctx_seq()) + R"(,"entries":[],"emitted":0})"},
        {R"({"cmd":"sreg_trace_dump","id":4})",
         R"({"id":4,"ok":true,"total":0,"available":0,"oldest_seq":0,"entries":[],"emitted":0})"},
    });
    // Two threads save their contexts as the scheduler does; the second has s0 = s1 = 0.
    g_ctx.gpr[REG_SP] = 0x801FFF00;
    // Even i saves thread 0xA000E35C and odd i saves 0xA000E3A0, in frames 100 to 103. s0 is 0x10,
    // 0x11, 0x12 and then 0, so a record can be recognised by its s0, and just the last one has
    // both registers at zero.
    for (uint32_t i = 0; i < 4; i++) {
        s_frame_count = 100 + i;
        g_ctx.gpr[REG_S0] = (i == 3) ? 0 : 0x10 + i;
        g_ctx.gpr[REG_S1] = (i == 3) ? 0 : 0x20;
        g_diag_hooks->thread_ctx_note(&g_ctx, THREAD_CTX_SAVE, i % 2 ? 0xA000E3A0 : 0xA000E35C, 0x80020000 + i);
    }
    // A restore goes into the thread trace but not into the saved-register trace: the first has 5
    // records, the second 4.
    g_diag_hooks->thread_ctx_note(&g_ctx, THREAD_CTX_RESTORE, 0xA000E35C, 0x80020100);

    JsonValue all = json(R"({"cmd":"thread_trace","id":5})");
    EXPECT_EQ(num(all.get("total")), "5");
    ASSERT_EQ(all.get("entries")->items.size(), 5u);
    EXPECT_EQ(all.get("entries")->items[4].get("name")->text, "restore");
    // The thread at 0xA000E3A0 was saved for i = 1 and i = 3, which gives two entries. The restore
    // belongs to the other thread.
    JsonValue filtered = json(R"({"cmd":"thread_trace","id":6,"tcb":"0xA000E3A0"})");
    EXPECT_EQ(num(filtered.get("emitted")), "2");
    JsonValue none = json(R"({"cmd":"thread_trace","id":7,"count":0})");
    EXPECT_EQ(num(none.get("emitted")), "0");

    JsonValue sregs = json(R"({"cmd":"sreg_trace_dump","id":8,"tcb":"0xA000E35C"})");
    ASSERT_EQ(num(sregs.get("emitted")), "2");
    // The thread's second save carries its first save's s0 as prev_s0.
    EXPECT_EQ(sregs.get("entries")->items[1].get("prev_s0")->text, "0x00000010");
    JsonValue newest = json(R"({"cmd":"sreg_trace_dump","id":9,"newest":1,"count":1})");
    EXPECT_EQ(num(newest.get("entries")->items[0].get("seq")), "3");
    // By default the search looks for a save with s0 and s1 both zero, which is record 3.
    // yield_only is turned off because these saves were not made by a yield, and a window of 0
    // returns the match without its neighbours.
    JsonValue found = json(R"({"cmd":"sreg_trace_find","id":10,"yield_only":0,"window":0})");
    EXPECT_TRUE(found.get("found")->boolean);
    EXPECT_EQ(num(found.get("match_seq")), "3");
    EXPECT_EQ(found.get("entries")->items.size(), 1u);
    // With zero turned off the first save in the frame range matches. 0x65 is frame 101, the save
    // with i = 1, so the match is sequence number 1.
    JsonValue frames = json(R"({"cmd":"sreg_trace_find","id":11,"yield_only":0,"zero":0,"frame_lo":"0x65"})");
    EXPECT_EQ(num(frames.get("match_seq")), "1");
    EXPECT_EQ(cmd(R"({"cmd":"sreg_trace_stats","id":12})"),
              R"({"id":12,"ok":true,"total":4,"available":4,"capacity":262144})");

    // The first argument selects the kind of event: 1 is listed as "restore_escape" here, and the
    // freeze dump test passes 3 and gets "restore_resume".
    debug_server_log_restore_event(1, 0x80030000, 1);
    // The record carries the SIO byte count, which lives for the process: the window is taken
    // around where it stands.
    const std::string byte_seq = std::to_string(sio_get_seq() + 5);
    // The window is centred 5 past the current byte count and reaches 8 back, so it begins 3
    // before the count that the record carries and contains it.
    JsonValue window = json(R"({"cmd":"restore_trace_window","id":13,"byte_seq":)" + byte_seq + R"(,"before":8})");
    EXPECT_EQ(num(window.get("emitted")), "1");
    EXPECT_EQ(json(R"({"cmd":"restore_trace","id":14})").get("entries")->items[0].get("name")->text,
              "restore_escape");
    // A request for 300 entries is limited to 256. The ring lives for the process, so the test
    // checks the limit and not an exact number.
    JsonValue ctx = json(R"({"cmd":"thread_ctx_ring","id":15,"count":300})");
    EXPECT_LE(ctx.get("entries")->items.size(), 256u);
}

/* ------------------------------------------------------------------ dispatch and function traces */

TEST(TraceRecorders, WithoutTheServerAThreadSaveRecordsNothing) {
    // ctest runs each test in its own process; a run of the whole binary started a server before.
    if (thread_trace_recording()) GTEST_SKIP() << "a server already started in this process";
    // Done in a child process so that the installed hooks and anything recorded stay out of this
    // one. The child starts no server, which is the condition under test.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        GuestCpuContext ctx{};
        debug_install_diag_hooks();
        g_diag_hooks->thread_ctx_note(&ctx, THREAD_CTX_SAVE, 0xA000E35C, 0x80020000);
        g_diag_hooks->fntrace_maybe_mark_game_started(&ctx, 0x80010000);
        // A gtest failure in the child would not reach the parent, so the result travels as the
        // exit code. _exit skips the exit handlers and the stdio buffers copied from the parent,
        // which would otherwise be written twice.
        _exit(thread_trace_total() == 0 && sreg_trace_total() == 0 && fn_entry_total() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WIFEXITED is checked first because the exit status has no meaning if the child was ended by
    // a signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(TraceCommands, DispatchesFeedTheFunctionRingsFreezeCheckAndCallFocus) {
    cmd(R"({"cmd":"fn_clear"})");
    cmd(R"({"cmd":"call_focus_reset"})");
    // A window of 0 is raised to 1, and the 100000 asked for further down is lowered to 65536. The
    // empty case also checks that no histogram slots are made up when nothing was recorded.
    JsonValue empty = json(R"({"cmd":"freeze_check","id":1,"window":0})");
    EXPECT_EQ(num(empty.get("window")), "1");
    EXPECT_EQ(num(empty.get("recent_total")), "0");
    EXPECT_TRUE(empty.get("hist")->items.empty());
    // 17 distinct functions once each, then the first twice more.
    for (uint32_t f = 0; f < 17; f++) g_diag_hooks->fntrace_maybe_mark_game_started(&g_ctx, 0x80010000 + 16 * f);
    // 0x80010010 is the function for f = 1, which now has 3 calls. Together with the 17 above that
    // makes 19 entries, with sequence numbers 0 to 18.
    for (int i = 0; i < 2; i++) g_diag_hooks->fntrace_maybe_mark_game_started(&g_ctx, 0x80010010);
    JsonValue fc = json(R"({"cmd":"freeze_check","id":2,"window":100000})");
    EXPECT_EQ(num(fc.get("window")), "65536");
    EXPECT_EQ(num(fc.get("recent_total")), "19");
    EXPECT_EQ(fc.get("recent_func_min")->text, "0x80010000");
    EXPECT_EQ(fc.get("recent_func_max")->text, "0x80010100");
    const JsonValue* hist = fc.get("hist");
    // The histogram has 16 slots for 17 different functions, so one has to give way. The entries
    // come sorted by count, with the function called three times in front.
    ASSERT_EQ(hist->items.size(), 16u);
    EXPECT_EQ(hist->items[0].get("func")->text, "0x80010010");
    EXPECT_EQ(num(hist->items[0].get("count")), "3");
    // The 17th function replaced slot 0 (0x80010000), the lowest slot of count 1.
    for (const JsonValue& h : hist->items) EXPECT_NE(h.get("func")->text, "0x80010000");

    JsonValue tail = json(R"({"cmd":"fn_entry_tail","id":3,"count":2})");
    ASSERT_EQ(tail.get("entries")->items.size(), 2u);
    EXPECT_EQ(num(tail.get("entries")->items[1].get("seq")), "18");
    // The upper address is exclusive, so 0x80010010 to 0x80010011 selects exactly one function and
    // its three calls. The upper sequence bound of 100 is lowered to the total, 19.
    JsonValue range = json(R"({"cmd":"fn_entry_dump","id":4,"seq_lo":"0","seq_hi":"100","addr_lo":"0x80010010","addr_hi":"0x80010011"})");
    EXPECT_EQ(num(range.get("seq_hi")), "19");
    EXPECT_EQ(num(range.get("emitted")), "3");
    // A started server answers from its (empty) call ring before any filter is set.
    EXPECT_EQ(cmd(R"({"cmd":"call_focus_dump","id":5})"),
              R"({"id":5,"ok":true,"total":0,"available":0,"oldest":0,"seq_lo":0,"seq_hi":0,"entries":[],"emitted":0})");

    // The filter narrows the entry ring and focuses the call ring on its window.
    cmd(R"({"cmd":"fn_filter","lo":"0x80020000","hi":"0x80020100"})");
    // The call ring copies words from the object that a0 points to. obj10 is the word at a0 +
    // 0x10, so the value is stored at 0x80001010 before the call.
    g_ctx.gpr[REG_A0] = 0x80001000;
    psx_write_word(0x80001010, 0x12345678);
    g_diag_hooks->fntrace_maybe_mark_game_started(&g_ctx, 0x80020000);
    g_diag_hooks->fntrace_maybe_mark_game_started(&g_ctx, 0x80030000);
    JsonValue focus = json(R"({"cmd":"call_focus_dump","id":6,"func":"0x80020000"})");
    ASSERT_EQ(num(focus.get("emitted")), "1");
    EXPECT_EQ(focus.get("entries")->items[0].get("obj10")->text, "0x12345678");
    JsonValue stats = json(R"({"cmd":"fn_stats","id":7})");
    // 19 entries from before plus the one inside the filter. The call to 0x80030000 is outside it
    // and is counted as filtered instead of being stored.
    EXPECT_EQ(num(stats.get("entry_total")), "20");
    EXPECT_EQ(num(stats.get("direct_filtered")), "1");
    EXPECT_EQ(cmd(R"({"cmd":"fn_disable","id":8})"), R"({"id":8,"ok":true,"active":0})");
    expect_replies({
        {R"({"cmd":"call_focus_reset","id":9})", R"({"id":9,"ok":true})"},
        {R"({"cmd":"call_focus_stats","id":10})",
         R"({"id":10,"ok":true,"total":0,"capacity":1048576,"oldest_seq":0,"newest_seq":0})"},
        {R"({"cmd":"dispatch_check","id":11})", R"({"id":11,"ok":true,"addr":"0x00000000","found":false,"total":0})"},
        {R"({"cmd":"dispatch_tail","id":12,"count":5})", R"({"id":12,"ok":true,"total":0,"count":0,"addrs":[]})"},
        {R"({"cmd":"fntrace_arm","id":13})", R"({"id":13,"ok":false,"error":"missing target"})"},
        {R"({"cmd":"fntrace_arm","id":14,"target":"0x80010000"})", R"({"id":14,"ok":true,"target":"0x80010000","armed":1})"},
        {R"({"cmd":"fntrace_armed","id":15})", R"({"id":15,"ok":true,"count":1,"targets":["0x80010000"]})"},
        {R"({"cmd":"fntrace_arm","id":16,"target":"0"})", R"({"id":16,"ok":true})"},
        {R"({"cmd":"kernel_bless","id":17})",
         R"({"id":17,"ok":true,"entries":0,"clean":0,"mismatch":0,"native_hits":0,"verifies":0,"invalidations":0})"},
    });
}

// Returns as the interpreter meets them: a guest program dispatched with ra at a stop address
// calls a leaf twice through JAL and returns through ra.
class FunctionReturns : public TraceCommands {
protected:
    // kStop lies outside the 0x100 bytes marked as executable from kMain, so it serves purely as a
    // return address at which the dispatch ends.
    static constexpr uint32_t kMain = 0x80010000, kStop = 0x80011000;  // the program's link address
    // The base SetUp comes first because it creates the memory that the guest program is loaded
    // into. The rings are cleared last, so the entries counted by the tests are those of run_main.
    void SetUp() override {
        TraceCommands::SetUp();
        psx_cycles_reset_for_boot();
        fake_devices_install(0);
        saved_text_lo_ = g_text_image_lo;
        g_text_image_lo = PSX_RAM_SIZE;  // no compiled game text: RAM code is interpreted
        g_precise_mode = 0;
        std::string error;
        ASSERT_TRUE(guest_runner_load(guest_artefact_path("fn_calls.bin"), kMain, &error)) << error;
        dirty_ram_mark_executable_range(kMain, 0x100);
        cmd(R"({"cmd":"fn_clear"})");
    }
    // Undoes the additions first and calls the base TearDown last, the reverse of SetUp.
    // g_text_image_lo is a process global; left at PSX_RAM_SIZE it would keep later tests from
    // using compiled game text.
    void TearDown() override {
        g_text_image_lo = saved_text_lo_;
        fake_devices_uninstall();
        psx_cycles_reset_for_boot();
        TraceCommands::TearDown();
    }
    // Dispatches main as a caller at kStop would and checks that it ran to its return.
    void run_main() {
        // sp, ra and v0 are set again for every run, since the program changes them. v0 starts at
        // 0, so the 0x10C found afterwards was computed by this run.
        g_ctx.gpr[REG_SP] = 0x801FFF00;
        g_ctx.gpr[REG_RA] = kStop;
        g_ctx.gpr[REG_V0] = 0;
        // A return of 1 together with pc at kStop means that the interpreter took the call and ran
        // to main's own return. The ASSERT leaves this helper, not the calling test.
        ASSERT_EQ(dirty_ram_dispatch(&g_ctx, kMain, kStop), 1);
        EXPECT_EQ(g_ctx.pc, kStop);
        EXPECT_EQ(g_ctx.gpr[REG_V0], 0x10Cu);
    }
    uint32_t saved_text_lo_ = 0;
};

TEST_F(FunctionReturns, TheGuestReturnClosesItsEntryAndOtherJumpsDoNot) {
    ASSERT_NE(g_diag_fn_trace_armed, 0u) << "the server start arms the return hook";
    run_main();
    // main's dispatch and the two calls of leaf the interpreter made are entries; each return
    // through ra closes its own, and the computed jump through t9 is not a return at all.
    JsonValue stats = json(R"({"cmd":"fn_stats","id":1})");
    EXPECT_EQ(num(stats.get("entry_total")), "3");
    EXPECT_EQ(num(stats.get("exit_total")), "3");
    EXPECT_EQ(num(stats.get("stack_top")), "0");
    EXPECT_EQ(num(stats.get("unmatched_returns")), "0");
    // Exits are numbered in the order of return, so the two leaf calls (entries 1 and 2, depth 1)
    // come before main (entry 0, depth 0). entry_seq links an exit to its entry, and v0 is read at
    // the return: 5, 0xC and then main's 0x10C.
    EXPECT_EQ(cmd(R"({"cmd":"fn_exit_dump","id":2})"),
              R"({"id":2,"ok":true,"total":3,"oldest":0,"seq_lo":0,"seq_hi":3,"entries":[)"
              R"({"seq":0,"entry_seq":1,"func":"0x80010040","v0":"0x00000005","v1":"0x00000000","depth":1,"frame":0},)"
              R"({"seq":1,"entry_seq":2,"func":"0x80010040","v0":"0x0000000C","v1":"0x00000000","depth":1,"frame":0},)"
              R"({"seq":2,"entry_seq":0,"func":"0x80010000","v0":"0x0000010C","v1":"0x00000000","depth":0,"frame":0}],)"
              R"("emitted":3})");
    JsonValue entry = json(R"({"cmd":"fn_entry_dump","id":3})");
    ASSERT_EQ(entry.get("entries")->items.size(), 3u);
    EXPECT_EQ(entry.get("entries")->items[0].get("ra")->text, "0x80011000");
    // JAL stores the address after its delay slot, so 0x80010010 places the first call at
    // 0x80010008.
    EXPECT_EQ(entry.get("entries")->items[1].get("ra")->text, "0x80010010") << "leaf, called from main";

    // The exit dump's address and sequence windows, and the function filter: an entry the filter
    // skips leaves its return unmatched.
    const std::vector<Case> cases = {
        {R"({"cmd":"fn_exit_dump","id":4,"addr_lo":"0x80010044"})",
         R"({"id":4,"ok":true,"total":3,"oldest":0,"seq_lo":0,"seq_hi":3,"entries":[],"emitted":0})"},
        {R"({"cmd":"fn_exit_dump","id":5,"seq_lo":"3"})",
         R"({"id":5,"ok":true,"total":3,"oldest":0,"seq_lo":3,"seq_hi":3,"entries":[],"emitted":0})"},
    };
    // The first window starts at 0x80010044, above both main at 0x80010000 and leaf at 0x80010040.
    // The second starts at the total, 3, so it is empty. Both are valid requests with no entries.
    expect_replies(cases);
    // The filter covers an address range that the program does not use. The second run therefore
    // adds three filtered entries and three unmatched returns, while the exit total stays at 3.
    cmd(R"({"cmd":"fn_filter","lo":"0x80050000","hi":"0x80060000"})");
    run_main();
    JsonValue filtered = json(R"({"cmd":"fn_stats","id":6})");
    EXPECT_EQ(num(filtered.get("exit_total")), "3");
    EXPECT_EQ(num(filtered.get("direct_filtered")), "3");
    EXPECT_EQ(num(filtered.get("unmatched_returns")), "3");
    // Turning the filter off brings recording back without clearing anything, so the third run
    // raises the exit total from 3 to 6.
    cmd(R"({"cmd":"fn_disable"})");
    run_main();
    EXPECT_EQ(num(json(R"({"cmd":"fn_stats","id":7})").get("exit_total")), "6");
}

TEST_F(FunctionReturns, AReturnPastNestedEntriesClosesTheCallerAndTheExitRingWraps) {
    // A called B; a return to A's return address closes A, and B (left without a seen return,
    // as by a longjmp) is dropped from the recorder's stack.
    g_ctx.gpr[REG_RA] = 0x80031000;
    g_diag_hooks->fntrace_maybe_mark_game_started(&g_ctx, 0x80030000);
    g_ctx.gpr[REG_RA] = 0x80030010;
    g_diag_hooks->fntrace_maybe_mark_game_started(&g_ctx, 0x80032000);
    g_ctx.gpr[REG_V0] = 7;
    // The innermost open entry, B, expects 0x80030010, so the match is found one level further
    // out. One exit is recorded, for A with v0 = 7, and the stack is empty because B was removed
    // with it.
    g_diag_hooks->fn_return_note(&g_ctx, 0xA0031000);  // the same address through another segment
    JsonValue stats = json(R"({"cmd":"fn_stats","id":1})");
    EXPECT_EQ(num(stats.get("stack_top")), "0");
    EXPECT_EQ(num(stats.get("exit_total")), "1");
    JsonValue exits = json(R"({"cmd":"fn_exit_dump","id":2})");
    ASSERT_EQ(exits.get("entries")->items.size(), 1u);
    EXPECT_EQ(exits.get("entries")->items[0].get("func")->text, "0x80030000");
    EXPECT_EQ(exits.get("entries")->items[0].get("v0")->text, "0x00000007");

    // Past the ring's 262,144 records the oldest are overwritten; the dump starts at the oldest kept.
    cmd(R"({"cmd":"fn_clear"})");
    // Five calls more than the ring holds, so records 0 to 4 are overwritten and the oldest kept
    // is 5. v0 is set to the call number, which lets the dump show that record 5 really is the
    // sixth call.
    const uint32_t calls = FN_RING_SIZE + 5;
    g_ctx.gpr[REG_RA] = 0x80031000;
    for (uint32_t i = 0; i < calls; i++) {
        g_ctx.gpr[REG_V0] = i;
        g_diag_hooks->fntrace_maybe_mark_game_started(&g_ctx, 0x80030000);
        g_diag_hooks->fn_return_note(&g_ctx, 0x80031000);
    }
    // The requested start of 0 is no longer in the ring, so it is moved up to 5 and the reply
    // reports the adjusted value.
    JsonValue wrapped = json(R"({"cmd":"fn_exit_dump","id":3,"seq_lo":"0","count":2})");
    EXPECT_EQ(num(wrapped.get("total")), std::to_string(calls));
    EXPECT_EQ(num(wrapped.get("oldest")), "5");
    EXPECT_EQ(num(wrapped.get("seq_lo")), "5");
    ASSERT_EQ(wrapped.get("entries")->items.size(), 2u);
    EXPECT_EQ(num(wrapped.get("entries")->items[0].get("seq")), "5");
    EXPECT_EQ(num(wrapped.get("entries")->items[0].get("entry_seq")), "5");
    EXPECT_EQ(wrapped.get("entries")->items[0].get("v0")->text, "0x00000005");
    // Entries and returns alternate, so the recorder's stack stays one deep however many calls are
    // made, and every return finds its entry even after the ring has wrapped.
    EXPECT_EQ(num(json(R"({"cmd":"fn_stats","id":4})").get("unmatched_returns")), "0");
}

TEST_F(TraceCommands, UnknownDispatchSummaryRanksAndRebuildsItsTable) {
    psx_unknown_dispatch_reset_for_test();  // the ring lives for the process: start it empty
    // Three records against one, so 0x70000 must lead the summary. The single record comes last,
    // which lets the tail check below tell the order of arrival from the order of rank.
    for (int i = 0; i < 3; i++) psx_unknown_dispatch_record(0x80070000, 0x70000, 0, 0, 0);
    psx_unknown_dispatch_record(0x80080000, 0x80000, 0, 0, 0);
    JsonValue first = json(R"({"cmd":"unknown_dispatch_log","id":1})");
    ASSERT_GE(first.get("summary")->items.size(), 2u);
    EXPECT_EQ(first.get("summary")->items[0].get("phys")->text, "0x00070000");
    // More is asked for than the ring can give, so the result is held to 65536 entries. The tail
    // ends with the newest record.
    JsonValue tail = json(R"({"cmd":"unknown_dispatch_log","id":2,"tail":100000})");
    EXPECT_LE(tail.get("entries")->items.size(), 65536u);
    EXPECT_EQ(tail.get("entries")->items.back().get("phys")->text, "0x00080000");
    // Rebuilt from the ring: the second summary ranks what the ring holds, not zeros.
    JsonValue second = json(R"({"cmd":"unknown_dispatch_log","id":3})");
    EXPECT_EQ(second.get("summary")->items[0].get("phys")->text, "0x00070000");
    // Tables and an index no other test calls, since the rings live for the whole process.
    psx_bioscall_record(0xA7, 93, 0, 0, 0, 0, 0, 0);
    // Counts are kept per pair of table and index. Index 93 was called through two tables, and
    // table 0xA7 was called with two indices, so both queries give two rows.
    psx_bioscall_record(0xB7, 93, 0, 0, 0, 0, 0, 0);
    psx_bioscall_record(0xA7, 94, 0, 0, 0, 0, 0, 0);
    JsonValue index93 = json(R"({"cmd":"bioscall_dump","id":4,"index":93})");
    EXPECT_EQ(index93.get("counts")->items.size(), 2u);
    JsonValue a0 = json(R"({"cmd":"bioscall_dump","id":5,"table":"0xA7"})");
    EXPECT_EQ(a0.get("counts")->items.size(), 2u);
    JsonValue hle = json(R"({"cmd":"hle_dump","id":6})");
    EXPECT_EQ(num(hle.get("total")), std::to_string(psx_hle_ring_seq()));  // the process's ring, as it stands
}

/* ------------------------------------------------------------------ interpreter watches */

TEST_F(TraceCommands, InterpreterWatchCommandsArmAndReport) {
    // These replies end with an extra line break, so they are compared raw. The order matters: a
    // request with lo but no hi must report the window set by the case before it, and insn_freeze
    // without addr keeps the earlier address while nth goes back to 1.
    const std::vector<Case> nl = {
        {R"({"cmd":"callret_watch","id":1,"lo":"0x80010000","hi":"0x80010000"})",
         "{\"id\":1,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80010000\",\"armed\":false,\"note\":\"empty window "
         "(hi <= lo) - NOT recording\"}\n\n"},
        {R"({"cmd":"callret_watch","id":2,"lo":"0x80010000","hi":"0x80020000"})",
         "{\"id\":2,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"armed\":true}\n\n"},
        {R"({"cmd":"callret_watch","id":3,"lo":"8001"})",
         "{\"id\":3,\"ok\":false,\"error\":\"lo without hi\",\"armed\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\","
         "\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged\"}\n\n"},
        {R"({"cmd":"callret_watch","id":4,"lo":"0"})",
         "{\"id\":4,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\",\"note\":\"disarmed "
         "(legacy lo=0 spelling; prefer disarm=true)\"}\n\n"},
        {R"({"cmd":"callret_watch","id":5,"disarm":1})",
         "{\"id\":5,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}\n\n"},
        {R"({"cmd":"insn_freeze","id":6,"addr":"0x80012340","nth":0})",
         "{\"id\":6,\"ok\":true,\"freeze_addr\":\"0x00012340\",\"nth\":0}\n\n"},
        {R"({"cmd":"insn_freeze","id":7})", "{\"id\":7,\"ok\":true,\"freeze_addr\":\"0x00012340\",\"nth\":1}\n\n"},
        {R"({"cmd":"s3_smear_watch","id":8,"lo":"0x80010000"})",
         "{\"id\":8,\"ok\":true,\"armed\":false,\"lo\":\"0x80010000\",\"hi\":\"0x00000000\",\"excl\":\"0x00000000\","
         "\"valid\":0,\"pc\":\"0x00000000\",\"insn\":\"0x00000000\",\"s3_old\":\"0x00000000\",\"s3_new\":\"0x00000000\","
         "\"call_target\":\"0x00000000\",\"frame\":0}\n\n"},
        {R"({"cmd":"insn_freeze_target","id":9,"target":"0x80050000"})",
         "{\"id\":9,\"ok\":true,\"freeze_on_target\":\"0x80050000\"}\n\n"},
        {R"({"cmd":"dirty_insn_gate","id":10,"hi":"0x80030000"})",
         "{\"id\":10,\"ok\":true,\"gate_lo\":\"0x00000000\",\"gate_hi\":\"0x80030000\"}\n\n"},
        {R"({"cmd":"dirty_block_log","id":11,"target_hi":"0x10"})",
         "{\"id\":11,\"ok\":true,\"total\":0,\"available\":0,\"target_lo\":\"0x00000000\",\"target_hi\":\"0x00000010\","
         "\"entries\":[],\"emitted\":0}\n\n"},
    };
    for (const Case& c : nl) EXPECT_EQ(session_.request(c.request + "\n"), c.reply) << c.request;

    // A JALR the interpreter runs inside the window is recorded with the registers around it.
    cmd(R"({"cmd":"callret_watch","lo":"0x80010000","hi":"0x80010010"})");
    g_ctx.gpr[REG_T0] = 0x80020000;
    g_ctx.gpr[REG_SP] = 0x801FFF00;
    psx_write_word(0x80020000, 0x03E00008);  // jr ra at the callee
    uint32_t next = 0;
    // The word is put together from its fields: rs = 8 (t0) holds the target, rd = 31 (ra) takes
    // the return address, and function 9 is JALR. Run at 0x80010004, it sets ra to 0x8001000C, the
    // address after the delay slot.
    exec_one_fetched(&g_ctx, 0x80010004, (8u << 21) | (31u << 11) | 9u, &next);  // jalr t0 inside
    exec_one_fetched(&g_ctx, 0x80020000, 0x03E00008, &next);                     // a jr outside is not a call
    JsonValue calls = json(R"({"cmd":"callret_watch","id":20})");
    ASSERT_EQ(num(calls.get("total")), "1");
    const JsonValue& call = calls.get("entries")->items[0];
    EXPECT_EQ(call.get("pc")->text, "0x80010004");
    EXPECT_EQ(call.get("tgt")->text, "0x80020000");
    EXPECT_EQ(call.get("ra_b")->text, "0x8001000C");
    EXPECT_EQ(call.get("sp_b")->text, "0x801FFF00");
    cmd(R"({"cmd":"callret_watch","disarm":1})");
    JsonValue status = json(R"({"cmd":"insn_freeze_status","id":12})");
    EXPECT_EQ(num(status.get("frozen")), "0");
    JsonValue snap = json(R"({"cmd":"insn_freeze_snapshot","id":13})");
    // The snapshot names all 32 general registers in their numeric order, so the last key is "ra",
    // register 31.
    EXPECT_EQ(snap.get("regs")->keys().size(), 32u);
    EXPECT_EQ(snap.get("regs")->keys()[31], "ra");
    JsonValue stats = json(R"({"cmd":"dirty_ram_stats","id":14})");
    EXPECT_EQ(stats.get("dirty_bitmap_words")->items.size(), 16u);
    EXPECT_EQ(stats.get("text_diverged_bitmap_words")->items.size(), 16u);
    JsonValue watch = json(R"({"cmd":"xprobe_watch","id":15})");
    EXPECT_NE(watch.get("note"), nullptr);

    // Files go to the working directory; a client cannot name a place outside it.
    ScopedWorkingDir cwd(dir_.path());
    JsonValue dumped = json(R"({"cmd":"dirty_insn_dump_file","id":16,"path":"insn.json"})");
    EXPECT_EQ(num(dumped.get("entries")), "0");
    std::ifstream in(dir_.path() / "insn.json");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "[]\n");
    // A relative path that stays inside the folder gets past the path check and fails when the
    // file is opened. The next two paths are refused by the check itself, which the different
    // error text shows.
    EXPECT_EQ(cmd(R"({"cmd":"dirty_block_dump_file","id":17,"path":"no-such-dir/x.json"})"),
              R"({"id":17,"ok":false,"error":"open failed: no-such-dir/x.json: no such file"})");
    EXPECT_EQ(cmd(R"({"cmd":"dirty_block_dump_file","id":18,"path":"/tmp/x.json"})"),
              R"({"id":18,"ok":false,"error":"unsafe path: /tmp/x.json: leads outside the folder"})");
    // The path begins inside the folder but climbs out again: "a" goes one level down and the two
    // ".." go two up. The check afterwards makes sure that no file appeared in the parent folder.
    EXPECT_EQ(cmd(R"({"cmd":"dirty_insn_dump_file","id":19,"path":"a/../../x.json"})"),
              R"({"id":19,"ok":false,"error":"unsafe path: a/../../x.json: leads outside the folder"})");
    EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "x.json"));
}

/* ------------------------------------------------------------------ the freeze dump */

TEST_F(TraceCommands, FreezeDumpSectionsCarryTheRecordedTailsAndParse) {
    session_.stop();  // the child writes the dump on its own
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The dump goes to the working directory, so the child moves to the temporary folder
        // first. Exit code 90 marks a failure here and not in the dump.
        if (chdir(dir_.path().c_str()) != 0) _exit(90);
        // Starts just the recorders, without a server. They have to run before the writes and hook
        // calls below, which would otherwise leave no records for the dump.
        write_trace_server_start();
        fn_rings_server_start();
        thread_trace_server_start();
        g_ctx.gpr[REG_SP] = 0x801FFF00;
        // 0x79EB4 lies in the first preset range, 0x79EB0 to 0x79EC0, so the store reaches the
        // ranged write trace as well as the all-writes trace.
        psx_write_word(0x80079EB4, 0xABCD);  // inside a preset range
        g_diag_hooks->fntrace_maybe_mark_game_started(&g_ctx, 0x80010000);
        g_diag_hooks->thread_ctx_note(&g_ctx, THREAD_CTX_SAVE, 0xA000E35C, 0x80020000);
        debug_server_log_restore_event(3, 0x80030000, 0);
        freeze_heartbeat_fatal_dump("test");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    fs::path dump;
    // Just the prefix of the dump's name is fixed for this test, so the folder is searched for it.
    // An empty path afterwards means that no dump was written.
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        if (entry.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) dump = entry.path();
    ASSERT_FALSE(dump.empty());
    std::ifstream in(dump);
    std::stringstream text;
    text << in.rdbuf();
    JsonValue v;
    std::string error;
    ASSERT_TRUE(json_parse(text.str(), &v, &error)) << error;
    // The sections that must hold exactly the child's own records are compared by size. For the
    // thread and restore rings the newest record is checked instead, since they may still hold
    // records made earlier in this process.
    ASSERT_EQ(v.get("wtrace")->items.size(), 1u);
    EXPECT_EQ(v.get("wtrace")->items[0].get("new")->text, "0x0000ABCD");
    EXPECT_GE(v.get("wtrace_all")->items.size(), 1u);
    ASSERT_EQ(v.get("fn_entry")->items.size(), 1u);
    EXPECT_EQ(v.get("fn_entry")->items[0].get("func")->text, "0x80010000");
    ASSERT_GE(v.get("thread_trace")->items.size(), 1u);
    EXPECT_EQ(v.get("thread_trace")->items.back().get("name")->text, "save");
    ASSERT_GE(v.get("restore_trace")->items.size(), 1u);
    EXPECT_EQ(v.get("restore_trace")->items.back().get("name")->text, "restore_resume");
    EXPECT_TRUE(v.get("frame_history")->items.empty());
}

}  // namespace

namespace {

// The event ring: its newest events as JSON, written to a file under the working directory (and
// nowhere else), and cleared.
TEST_F(TraceCommands, EventRingTailDumpAndClear) {
    // The ring is shared by the whole process, so it is emptied first to make the total of 5 hold.
    event_ring_clear();
    for (int i = 0; i < 5; i++) event_ring_record(uint16_t(10 + i), uint8_t(i));
    // total counts the recorded events, while events holds just the two newest that were asked
    // for.
    JsonValue v = json(R"({"cmd":"event_ring_tail","id":1,"n":2})");
    ASSERT_NE(v.get("ring"), nullptr);
    EXPECT_EQ(num(v.get("ring")->get("total")), "5");
    EXPECT_EQ(v.get("ring")->get("events")->items.size(), 2u);
    v = json(R"({"cmd":"event_ring_tail","id":2,"n":0})");  // clamped up to 1
    EXPECT_EQ(v.get("ring")->get("events")->items.size(), 1u);
    {
        // The working directory is changed for this block alone, which covers both the dump and
        // the refused paths.
        ScopedWorkingDir here(dir_.path());
        v = json(R"({"cmd":"event_ring_dump","id":3,"path":"events.json"})");
        EXPECT_EQ(v.get("file")->text, "events.json");
        EXPECT_EQ(num(v.get("entries")), "5");
        JsonValue file;
        std::string error;
        std::ifstream in(dir_.path() / "events.json");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(json_parse(text, &file, &error)) << error;
        // The file is a plain JSON array of the events, without the "ring" object that wraps them
        // in the tail reply.
        EXPECT_EQ(file.items.size(), 5u);
        // A path that leads out of the folder and one whose folder does not exist fail with
        // different messages. The clear comes last, and the tail request after the block confirms
        // that the ring is empty.
        expect_replies({{R"({"cmd":"event_ring_dump","id":4,"path":"../x.json"})",
                         R"({"id":4,"ok":false,"error":"unsafe path: ../x.json: leads outside the folder"})"},
                        {R"({"cmd":"event_ring_dump","id":5,"path":"missing/dir/x.json"})",
                         R"({"id":5,"ok":false,"error":"event_ring file open failed: missing/dir/x.json: no such file"})"},
                        {R"({"cmd":"event_ring_clear","id":6})", R"({"id":6,"ok":true,"cleared":true})"}});
    }
    EXPECT_EQ(num(json(R"({"cmd":"event_ring_tail","id":7})").get("ring")->get("total")), "0");
}

}  // namespace
