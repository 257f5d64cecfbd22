// BIOS HLE: the kernel event functions on an EvCB table in guest RAM, their cycle charges, the
// call ring, the boot shell skip, configuration, the boot plan and input the kernel could not
// have produced.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/guest_cpu_context.h"
#include "core/bios_backend.h"
#include "core/bios_hle.h"
#include "core/dirty_ram_interp.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "debug/fntrace.h"
#include "tests/support/fake_devices.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_backends.h"

namespace {

// Feeds bios_hle_dispatch the registers of a guest kernel call and reads back v0, the cycle
// counter, the EvCB blocks in guest RAM and the newest ring record. The fixture sets up memory,
// activates a backend with both anchors, turns kernel-call HLE on and places a table of four
// blocks. A result of 1 means the call was dealt with; 0 means it was declined, with registers,
// cycles and blocks left alone. Ring and cycle counter run on between calls, so tests compare
// differences from a starting value. The plan tests need no fixture: they check a result computed
// from six flags.
constexpr uint32_t kTable = 0x8000E000;
constexpr uint32_t kShell = 0x00030000;
// Serves twice: as the image's DeliverEvent anchor and as the return address that event handlers
// must be called with.
constexpr uint32_t kDeliverRet = 0xBFC0D2F0;
constexpr uint32_t kClass = 0xF0000010;
constexpr uint32_t kSpec = 0x0020;

// The four images cover each combination of the two anchors, the shell entry and the DeliverEvent
// return address. A 0 stands for an anchor the image lacks.
const PsxBiosImage kBothAnchors{0, 0, 0, kShell, kDeliverRet, 0x80000, 0, 0, "", "both-anchors", 0};
const PsxBiosImage kEventAnchorOnly{0, 0, 0, 0, kDeliverRet, 0x80000, 0, 0, "", "event-only", 0};
const PsxBiosImage kShellAnchorOnly{0, 0, 0, kShell, 0, 0x80000, 0, 0, "", "shell-only", 0};
const PsxBiosImage kNoAnchors{0, 0, 0, 0, 0, 0x80000, 0, 0, "", "no-anchors", 0};
const PsxBiosBackend kBackendBoth = test_backend_recording(&kBothAnchors);
const PsxBiosBackend kBackendEventOnly = test_backend_recording(&kEventAnchorOnly);
const PsxBiosBackend kBackendShellOnly = test_backend_recording(&kShellAnchorOnly);
const PsxBiosBackend kBackendNone = test_backend_recording(&kNoAnchors);

struct Evcb {
    uint32_t cls, status, spec, mode, handler;
};

// Gives each test fresh guest memory and a known HLE setup. The ring, the backend log, the game
// range and the call-bail flag are process-wide, so they are reset or allowed for here.
class BiosHleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A BIOS file of zero bytes is enough, since guest code is not run: dispatches end in the
        // recording backend.
        memory_init(dir_.write_file("bios.bin", std::vector<uint8_t>(PSX_BIOS_SIZE)).c_str());
        psx_cycles_reset_for_boot();
        fake_devices_install(0);
        fntrace_set_game_range(0, 0);
        g_exec_phase = 1;
        g_psx_call_bail = 0;
        std::memset(&ctx_, 0, sizeof ctx_);
        test_backend_clear_log();
        test_backend_set_action({});
        ASSERT_EQ(psx_bios_activate(&kBackendBoth), 1);
        // Must follow the activation, which turns HLE off.
        ASSERT_NE(psx_bios_hle_configure(1, 0), nullptr);
        put_table(kTable, 4 * PSX_EVCB_BYTES);
        // The ring is process-wide: a return address of this test's own keeps its calls from
        // counting as repeats of an earlier test's.
        caller_ra_ = 0x80000000u | (uint32_t(psx_hle_ring_seq() * 4) & 0x1FFFFFFCu);
    }
    // The backend action is dropped because a test's action may hold references to that test's
    // locals, and the bail flag because one handler sets it.
    void TearDown() override {
        fake_devices_uninstall();
        test_backend_set_action({});
        fntrace_set_game_range(0, 0);
        g_psx_call_bail = 0;
    }

    // The second word is a size in bytes, not a number of blocks: four blocks are 4 * 28 = 112.
    static void put_table(uint32_t address, uint32_t size_bytes) {
        psx_write_word(PSX_EVCB_TABLE_ADDR_WORD, address);
        psx_write_word(PSX_EVCB_TABLE_SIZE_WORD, size_bytes);
    }
    // The two words past the handler carry a marker so that stray writes show.
    static void put_evcb(uint32_t i, const Evcb& e) {
        // Blocks are 28 bytes apart, so block 2 starts at 0x8000E000 + 56 = 0x8000E038.
        const uint32_t at = kTable + i * PSX_EVCB_BYTES;
        psx_write_word(at + PSX_EVCB_CLASS, e.cls);
        psx_write_word(at + PSX_EVCB_STATUS, e.status);
        psx_write_word(at + PSX_EVCB_SPEC, e.spec);
        psx_write_word(at + PSX_EVCB_MODE, e.mode);
        psx_write_word(at + PSX_EVCB_HANDLER, e.handler);
        psx_write_word(at + 20, 0xE0E00000 | i);
        psx_write_word(at + 24, 0xE1E10000 | i);
    }
    static uint32_t evcb(uint32_t i, uint32_t field) { return psx_read_word(kTable + i * PSX_EVCB_BYTES + field); }
    // Gives the seven words of a block in memory order; indexes 5 and 6 are the two markers.
    static std::vector<uint32_t> evcb_words(uint32_t i) {
        std::vector<uint32_t> words;
        for (uint32_t off = 0; off < PSX_EVCB_BYTES; off += 4) words.push_back(evcb(i, off));
        return words;
    }

    // Follows the kernel's calling convention: function number in register 9, arguments in 4 to 7,
    // return address in 31. v0 is left as it was, so a test can preset it and see whether the call
    // wrote it.
    int call(uint32_t vec, uint32_t fn, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        ctx_.gpr[9] = fn;
        ctx_.gpr[4] = a0;
        ctx_.gpr[5] = a1;
        ctx_.gpr[6] = a2;
        ctx_.gpr[7] = a3;
        ctx_.gpr[31] = caller_ra_;
        return bios_hle_dispatch(&ctx_, vec);
    }
    int call_b(uint32_t fn, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        return call(PSX_KERNEL_TABLE_B, fn, a0, a1, a2, a3);
    }
    uint32_t v0() const { return ctx_.gpr[2]; }
    // The sequence count is the number the next record will get, so the newest record is one below
    // it. Gives null while the ring is empty.
    static const PsxHleRingEntry* newest_record(void) {
        const uint64_t n = psx_hle_ring_seq();
        return n ? psx_hle_ring_entry(n - 1) : nullptr;
    }

    TempDir dir_;
    GuestCpuContext ctx_;
    uint32_t caller_ra_ = 0;
};

/* ------------------------------------------------------------------------ event functions */

struct OpenCase {
    const char* name;
    uint32_t statuses[4];
    // The handle is 0xF1000000 plus the block index, or 0xFFFFFFFF when the table is full.
    uint32_t v0;
    // 40 plus 6 for each block looked at, the chosen one included: taking block 2 costs 40 + 6 * 3
    // = 58, and a full table of four costs 64.
    uint32_t cycles;
    int index;  // -1: no free block
};

// A block is free when its status is 0; the rows use each of the three other status values as "in
// use". A full table is still a handled call, with the failure reported in v0.
TEST_F(BiosHleTest, OpenEventTakesTheFirstFreeBlock) {
    const OpenCase cases[] = {
        {"first two in use", {0x2000, 0x1000, 0, 0}, 0xF1000002, 40 + 6 * 3, 2},
        {"all free", {0, 0, 0, 0}, 0xF1000000, 40 + 6 * 1, 0},
        {"only the last free", {0x4000, 0x2000, 0x1000, 0}, 0xF1000003, 40 + 6 * 4, 3},
        {"no free block", {0x1000, 0x2000, 0x4000, 0x1000}, 0xFFFFFFFF, 40 + 6 * 4, -1},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The filler values differ from the arguments passed below, so each field the call should
        // write is seen to change.
        for (uint32_t i = 0; i < 4; i++) put_evcb(i, {0x11, c.statuses[i], 0x22, 0x33, 0x44});
        std::vector<std::vector<uint32_t>> before;
        for (uint32_t i = 0; i < 4; i++) before.push_back(evcb_words(i));
        const uint64_t c0 = psx_get_cycle_count();

        ASSERT_EQ(call_b(PSX_B_OPEN_EVENT, kClass, kSpec, PSX_EVENT_MODE_READY, 0x80040000), 1);
        EXPECT_EQ(v0(), c.v0);
        EXPECT_EQ(psx_get_cycle_count() - c0, c.cycles);
        for (uint32_t i = 0; i < 4; i++) {
            // With index -1 no block matches, so all four must be unchanged.
            if (int(i) != c.index) {
                EXPECT_EQ(evcb_words(i), before[i]) << "block " << i;
                continue;
            }
            EXPECT_EQ(evcb(i, PSX_EVCB_CLASS), kClass);
            // A newly opened event starts disabled; it takes a separate EnableEvent call before
            // deliveries can match it.
            EXPECT_EQ(evcb(i, PSX_EVCB_STATUS), uint32_t(PSX_EVENT_DISABLED));
            EXPECT_EQ(evcb(i, PSX_EVCB_SPEC), kSpec);
            EXPECT_EQ(evcb(i, PSX_EVCB_MODE), uint32_t(PSX_EVENT_MODE_READY));
            EXPECT_EQ(evcb(i, PSX_EVCB_HANDLER), 0x80040000u);
            EXPECT_EQ(evcb(i, 20), before[i][5]);
            EXPECT_EQ(evcb(i, 24), before[i][6]);
        }
        const PsxHleRingEntry* r = newest_record();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->route, PSX_HLE_HANDLED);
        EXPECT_EQ(r->fn, uint32_t(PSX_B_OPEN_EVENT));
        EXPECT_EQ(r->v0, c.v0);
    }
}

struct HandleCase {
    const char* name;
    uint32_t fn;
    uint32_t handle;
    uint32_t status_before, status_after;
    uint32_t v0;
    // A flat charge that does not depend on the block index: 36 for closing, 40 for the other
    // three functions.
    uint32_t cycles;
};

// Enabling or disabling a free block reports success but must leave it free, or a closed event
// would come back to life. Only the low 16 bits of a handle select the block, so 0xABCD0002
// reaches block 2 just as 0xF1000002 does.
TEST_F(BiosHleTest, HandleFunctionsFollowTheKernelRules) {
    const uint32_t h = 0xF1000002;
    const HandleCase cases[] = {
        {"close enabled", PSX_B_CLOSE_EVENT, h, 0x2000, 0, 1, 36},
        {"close free", PSX_B_CLOSE_EVENT, h, 0, 0, 1, 36},
        {"test ready re-arms", PSX_B_TEST_EVENT, h, 0x4000, 0x2000, 1, 40},
        {"test enabled", PSX_B_TEST_EVENT, h, 0x2000, 0x2000, 0, 40},
        {"test disabled", PSX_B_TEST_EVENT, h, 0x1000, 0x1000, 0, 40},
        {"enable disabled", PSX_B_ENABLE_EVENT, h, 0x1000, 0x2000, 1, 40},
        {"enable ready", PSX_B_ENABLE_EVENT, h, 0x4000, 0x2000, 1, 40},
        {"enable free stays free", PSX_B_ENABLE_EVENT, h, 0, 0, 1, 40},
        {"disable enabled", PSX_B_DISABLE_EVENT, h, 0x2000, 0x1000, 1, 40},
        {"disable ready", PSX_B_DISABLE_EVENT, h, 0x4000, 0x1000, 1, 40},
        {"disable free stays free", PSX_B_DISABLE_EVENT, h, 0, 0, 1, 40},
        {"index from the low 16 bits", PSX_B_TEST_EVENT, 0xABCD0002, 0x4000, 0x2000, 1, 40},
        {"last block of the table", PSX_B_ENABLE_EVENT, 0xF1000003, 0x1000, 0x2000, 1, 40},
    };
    for (const HandleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t target = c.handle & 0xFFFF;
        // The neighbours are set to ready because each of the four functions would change that
        // status, so a write to the wrong block shows.
        for (uint32_t i = 0; i < 4; i++) put_evcb(i, {kClass, i == target ? c.status_before : 0x4000, kSpec, 0x2000, 0});
        // A preset value shows that v0 is really written, also when the result is 0.
        ctx_.gpr[2] = 0xDEADBEEF;
        const uint64_t c0 = psx_get_cycle_count();

        ASSERT_EQ(call_b(c.fn, c.handle), 1);
        EXPECT_EQ(v0(), c.v0);
        EXPECT_EQ(psx_get_cycle_count() - c0, c.cycles);
        for (uint32_t i = 0; i < 4; i++)
            EXPECT_EQ(evcb(i, PSX_EVCB_STATUS), i == target ? c.status_after : 0x4000u) << "block " << i;
        const PsxHleRingEntry* r = newest_record();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->route, PSX_HLE_HANDLED);
        EXPECT_EQ(r->fn, c.fn);
        // The ring keeps the handle as passed, not the index taken from it.
        EXPECT_EQ(r->a0, c.handle);
        EXPECT_EQ(r->v0, c.v0);
    }
}

// Reading a ready event consumes it: the first call returns 1 and moves the status from ready to
// enabled, so the second returns 0 until another delivery.
TEST_F(BiosHleTest, TestEventReArmsAReadyEventOnce) {
    put_evcb(1, {kClass, PSX_EVENT_READY, kSpec, PSX_EVENT_MODE_READY, 0});
    ASSERT_EQ(call_b(PSX_B_TEST_EVENT, 0xF1000001), 1);
    EXPECT_EQ(v0(), 1u);
    ASSERT_EQ(call_b(PSX_B_TEST_EVENT, 0xF1000001), 1);
    EXPECT_EQ(v0(), 0u);
    EXPECT_EQ(evcb(1, PSX_EVCB_STATUS), uint32_t(PSX_EVENT_ENABLED));
}

// In this mode a delivery changes the status to ready and calls no handler, which the empty
// backend log confirms. Class, spec and the enabled status must all match; blocks 1 to 4 each miss
// one of them.
TEST_F(BiosHleTest, DeliverEventMarksMatchingEnabledBlocksReady) {
    // Replaces the fixture's table of four, since the walk covers as many blocks as the size word
    // allows.
    put_table(kTable, 6 * PSX_EVCB_BYTES);
    const Evcb blocks[6] = {
        {kClass, 0x2000, kSpec, 0x2000, 0},       // matches
        {kClass, 0x1000, kSpec, 0x2000, 0},       // disabled
        {kClass, 0x2000, kSpec + 1, 0x2000, 0},   // other spec
        {kClass + 1, 0x2000, kSpec, 0x2000, 0},   // other class
        {kClass, 0x4000, kSpec, 0x2000, 0},       // already ready
        {kClass, 0x2000, kSpec, 0x2000, 0},       // matches
    };
    const uint32_t after[6] = {0x4000, 0x1000, 0x2000, 0x2000, 0x4000, 0x4000};
    for (uint32_t i = 0; i < 6; i++) put_evcb(i, blocks[i]);
    ctx_.gpr[2] = 0xDEADBEEF;
    const uint64_t c0 = psx_get_cycle_count();

    ASSERT_EQ(call_b(PSX_B_DELIVER_EVENT, kClass, kSpec), 1);
    EXPECT_EQ(v0(), 0u);
    // Each block in the table costs 12, matching or not: 36 + 12 * 6 = 108.
    EXPECT_EQ(psx_get_cycle_count() - c0, 36u + 12 * 6);
    for (uint32_t i = 0; i < 6; i++) EXPECT_EQ(evcb(i, PSX_EVCB_STATUS), after[i]) << "block " << i;
    EXPECT_TRUE(test_backend_log().empty());
}

// In mode 0x1000 a delivery calls the block's handler and leaves the status enabled, so the same
// event can fire again. A matching block with a null handler is passed over, and the walk goes on
// to the next.
TEST_F(BiosHleTest, DeliverEventCallsHandlersThroughTheActiveBackend) {
    put_evcb(0, {kClass, 0x2000, kSpec, 0x1000, 0x80041000});
    put_evcb(1, {kClass, 0x2000, kSpec, 0x1000, 0});  // no handler
    put_evcb(2, {kClass, 0x1000, kSpec, 0x1000, 0x80042000});  // disabled
    put_evcb(3, {kClass, 0x2000, kSpec, 0x1000, 0x80043000});
    // A handler clobbers what any guest function may.
    test_backend_set_action([](GuestCpuContext* ctx, uint32_t) {
        ctx->gpr[2] = 0x1234;
        ctx->gpr[31] = 0x80099999;
        g_exec_phase = 1;
    });
    // The starting phase differs from the 3 that handlers run in and from the 1 the handler leaves
    // behind, so the final check can succeed only if the old value was put back.
    g_exec_phase = 2;
    ctx_.pc = 0x80012000;
    const uint64_t c0 = psx_get_cycle_count();

    ASSERT_EQ(call_b(PSX_B_DELIVER_EVENT, kClass, kSpec), 1);
    const std::vector<TestDispatchRecord>& log = test_backend_log();
    ASSERT_EQ(log.size(), 2u);
    const uint32_t handlers[2] = {0x80041000, 0x80043000};
    // The first handler overwrites the return address and the phase, so correct values in the
    // second record show that both are set up anew before each call.
    for (size_t k = 0; k < 2; k++) {
        SCOPED_TRACE("call " + std::to_string(k));
        EXPECT_EQ(log[k].kind, TestDispatchKind::Call);
        EXPECT_EQ(log[k].backend, &kBackendBoth);
        EXPECT_EQ(log[k].ctx, &ctx_);
        EXPECT_EQ(log[k].pc, handlers[k]);
        EXPECT_EQ(log[k].return_pc, kDeliverRet);
        EXPECT_EQ(log[k].ra, kDeliverRet);
        // The PC is cleared before a handler runs, so a nonzero PC afterwards tells that the
        // handler went elsewhere instead of returning.
        EXPECT_EQ(log[k].ctx_pc, 0u);
        EXPECT_EQ(log[k].exec_phase, 3);
    }
    // DeliverEvent's own result of 0 replaces the 0x1234 left by the handler.
    EXPECT_EQ(v0(), 0u);
    EXPECT_EQ(ctx_.gpr[31], caller_ra_);
    EXPECT_EQ(g_exec_phase, 2);
    EXPECT_EQ(ctx_.pc, 0x80012000u);
    // The charge is 36 + 12 * 4 = 84: calling two handlers adds nothing to it.
    EXPECT_EQ(psx_get_cycle_count() - c0, 36u + 12 * 4);
    const uint32_t unchanged[4] = {0x2000, 0x2000, 0x1000, 0x2000};
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(evcb(i, PSX_EVCB_STATUS), unchanged[i]) << "block " << i;
}

struct LeaveCase {
    const char* name;
    std::function<void(GuestCpuContext*)> leave;
    // The PC that must remain. After a call bail this is the cleared 0, not the PC from before the
    // delivery.
    uint32_t pc_after;
    int32_t bail_after;
};

// A handler can leave by setting a PC or by raising the call-bail flag. Either way the matching
// second block must not be called and the new PC or flag must survive for the caller, while return
// address and phase are still restored.
TEST_F(BiosHleTest, HandlerThatLeavesEndsTheWalk) {
    const LeaveCase cases[] = {
        {"left for a PC", [](GuestCpuContext* ctx) { ctx->pc = 0x80050000; }, 0x80050000, 0},
        {"call bail", [](GuestCpuContext*) { g_psx_call_bail = 1; }, 0, 1},
    };
    for (const LeaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        test_backend_clear_log();
        // Reset for each row, because the flag raised by a handler stays up after the call.
        g_psx_call_bail = 0;
        g_exec_phase = 1;
        ctx_.pc = 0x80012000;
        put_evcb(0, {kClass, 0x2000, kSpec, 0x1000, 0x80041000});
        put_evcb(1, {kClass, 0x2000, kSpec, 0x1000, 0x80043000});
        test_backend_set_action([&c](GuestCpuContext* ctx, uint32_t) { c.leave(ctx); });
        const uint64_t c0 = psx_get_cycle_count();

        ASSERT_EQ(call_b(PSX_B_DELIVER_EVENT, kClass, kSpec), 1);
        EXPECT_EQ(test_backend_log().size(), 1u);
        EXPECT_EQ(ctx_.pc, c.pc_after);
        EXPECT_EQ(g_psx_call_bail, c.bail_after);
        EXPECT_EQ(ctx_.gpr[31], caller_ra_);
        EXPECT_EQ(g_exec_phase, 1);
        EXPECT_EQ(v0(), 0u);
        // The whole table is charged, 84 cycles, even though the walk stopped after block 0.
        EXPECT_EQ(psx_get_cycle_count() - c0, 36u + 12 * 4);
    }
}

/* ------------------------------------------------------------------------ call ring */

TEST_F(BiosHleTest, IdenticalCallsShareOneRingEntry) {
    put_evcb(1, {kClass, PSX_EVENT_ENABLED, kSpec, PSX_EVENT_MODE_READY, 0});
    auto test_event = [&](uint32_t handle) { return call_b(PSX_B_TEST_EVENT, handle, 0x11, 0x22, 0x33); };
    const uint64_t n0 = psx_hle_ring_seq();

    // Taken before the call, because a record carries the cycle count from before the call's own
    // charge.
    const uint64_t first_cycle = psx_get_cycle_count();
    ASSERT_EQ(test_event(0xF1000001), 1);
    const uint64_t second_cycle = psx_get_cycle_count();
    ASSERT_EQ(test_event(0xF1000001), 1);
    ASSERT_EQ(psx_hle_ring_seq(), n0 + 1);
    const PsxHleRingEntry* e = psx_hle_ring_entry(n0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->seq, n0);
    EXPECT_EQ(e->cycle, first_cycle);
    EXPECT_EQ(e->cycle_last, second_cycle);
    EXPECT_EQ(e->vec, uint32_t(PSX_KERNEL_TABLE_B));
    EXPECT_EQ(e->fn, uint32_t(PSX_B_TEST_EVENT));
    EXPECT_EQ(e->a0, 0xF1000001u);
    EXPECT_EQ(e->a1, 0x11u);
    EXPECT_EQ(e->a2, 0x22u);
    EXPECT_EQ(e->a3, 0x33u);
    EXPECT_EQ(e->ra, caller_ra_);
    EXPECT_EQ(e->v0, 0u);
    EXPECT_EQ(e->repeat, 2u);
    EXPECT_EQ(e->tcb, 0u);
    EXPECT_EQ(e->route, PSX_HLE_HANDLED);
    EXPECT_EQ(e->exc, 0);

    // Another call in between: the first is still among the last eight and absorbs its repeat.
    ASSERT_EQ(test_event(0xF1000002), 1);
    ASSERT_EQ(test_event(0xF1000001), 1);
    EXPECT_EQ(psx_hle_ring_seq(), n0 + 2);
    EXPECT_EQ(psx_hle_ring_entry(n0)->repeat, 3u);

    // A different result is a different call.
    put_evcb(1, {kClass, PSX_EVENT_READY, kSpec, PSX_EVENT_MODE_READY, 0});
    // This call returns 1 and re-arms the event, so the later calls with this handle return 0
    // again and can match the first record.
    ASSERT_EQ(test_event(0xF1000001), 1);
    EXPECT_EQ(psx_hle_ring_seq(), n0 + 3);
    EXPECT_EQ(newest_record()->v0, 1u);

    // Reach is exactly eight entries back: the first entry is the eighth newest here...
    for (uint32_t i = 0; i < 5; i++) call(PSX_KERNEL_TABLE_A, 0x40 + i);
    ASSERT_EQ(test_event(0xF1000001), 1);
    EXPECT_EQ(psx_hle_ring_seq(), n0 + 8);
    EXPECT_EQ(psx_hle_ring_entry(n0)->repeat, 4u);
    // ...and the ninth newest here.
    call(PSX_KERNEL_TABLE_A, 0x45);
    ASSERT_EQ(test_event(0xF1000001), 1);
    EXPECT_EQ(psx_hle_ring_seq(), n0 + 10);
    EXPECT_EQ(newest_record()->repeat, 1u);
    EXPECT_EQ(psx_hle_ring_entry(n0)->repeat, 4u);
}

// The thread's TCB is found in two steps: a fixed word gives the holder's address, and the word at
// the holder gives the TCB. A holder that is not an aligned address within the 2 MiB of main RAM
// is recorded as TCB 0.
TEST_F(BiosHleTest, RingRecordsTheRunningThreadsTcb) {
    const struct {
        const char* name;
        uint32_t holder;
        uint32_t tcb;
    } cases[] = {
        {"no holder", 0, 0},
        {"holder in cached RAM", 0x80000200, 0x800A1000},
        {"holder in uncached RAM", 0xA0000200, 0x800A1000},
        {"holder in the scratchpad", 0x1F800010, 0},
        {"misaligned holder", 0x80000202, 0},
        {"holder past 2 MiB", 0x80200200, 0},
        {"holder in ROM", 0xBFC00000, 0},
    };
    psx_write_word(0x80000200, 0x800A1000);
    // A nonzero word in the scratchpad shows that the 0 expected for that row comes from refusing
    // the address, not from reading an empty word.
    psx_write_word(0x1F800010, 0x800B0000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        psx_write_word(PSX_CURRENT_TCB_HOLDER_WORD, c.holder);
        // Passing the holder as an argument makes each call differ from the last, so each row gets
        // a new record.
        call(PSX_KERNEL_TABLE_A, 0x3F, c.holder);
        ASSERT_NE(newest_record(), nullptr);
        EXPECT_EQ(newest_record()->tcb, c.tcb);
    }
}

TEST_F(BiosHleTest, RingKeepsTheNewest16384Entries) {
    const uint64_t n0 = psx_hle_ring_seq();
    // Five more than the ring holds: 16,384 + 5 = 16,389 calls.
    const uint32_t calls = PSX_HLE_RING_SIZE + 5;
    // The changing argument keeps the calls from being folded into one record.
    for (uint32_t i = 0; i < calls; i++) call(PSX_KERNEL_TABLE_A, 0x3F, i);
    const uint64_t total = n0 + calls;
    ASSERT_EQ(psx_hle_ring_seq(), total);

    EXPECT_EQ(psx_hle_ring_entry(total), nullptr);
    ASSERT_NE(psx_hle_ring_entry(total - 1), nullptr);
    EXPECT_EQ(psx_hle_ring_entry(total - 1)->seq, total - 1);
    EXPECT_EQ(psx_hle_ring_entry(total - 1)->a0, calls - 1);
    const PsxHleRingEntry* oldest = psx_hle_ring_entry(total - PSX_HLE_RING_SIZE);
    ASSERT_NE(oldest, nullptr);
    EXPECT_EQ(oldest->seq, total - PSX_HLE_RING_SIZE);
    // Calls 0 to 4 have been displaced, so the oldest record left is that of call 5.
    EXPECT_EQ(oldest->a0, 5u);
    EXPECT_EQ(psx_hle_ring_entry(total - PSX_HLE_RING_SIZE - 1), nullptr);
}

/* ------------------------------------------------------------------------ routing */

struct RouteCase {
    const char* name;
    int hle, boot_skip;  // configuration
    uint32_t vec, fn;
    // Whether the call leaves a ring record: calls through the three kernel tables do even when
    // declined, other addresses do not.
    bool recorded;
};

// A declined call falls through to the compiled BIOS, so it must leave v0, the cycle counter and
// the event blocks as they were. With only boot skip on, the hook is installed but even TestEvent
// and OpenEvent are declined.
TEST_F(BiosHleTest, CallsOutsideTheEventFunctionsAreDeclined) {
    const RouteCase cases[] = {
        {"A-table", 1, 0, PSX_KERNEL_TABLE_A, 0x3F, true},
        {"C-table", 1, 0, PSX_KERNEL_TABLE_C, 0x12, true},
        {"B-table, not an event function", 1, 0, PSX_KERNEL_TABLE_B, 0x0A, true},
        {"B-table, past the event functions", 1, 0, PSX_KERNEL_TABLE_B, 0x5B, true},
        {"B-table TestEvent with only boot skip on", 0, 1, PSX_KERNEL_TABLE_B, PSX_B_TEST_EVENT, true},
        {"B-table OpenEvent with only boot skip on", 0, 1, PSX_KERNEL_TABLE_B, PSX_B_OPEN_EVENT, true},
        {"other address", 1, 1, 0x80001000, 0, false},
        {"address 0", 1, 1, 0, 0, false},
        {"shell entry while boot skip is off", 1, 0, kShell, 0, false},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(psx_bios_hle_configure(c.hle, c.boot_skip), nullptr);
        // Block 1 is ready and block 0 is free, so a TestEvent or OpenEvent carried out by mistake
        // would change one of them.
        for (uint32_t i = 0; i < 4; i++) put_evcb(i, {kClass, i == 1 ? 0x4000u : 0u, kSpec, 0x2000, 0});
        const std::vector<uint32_t> block1 = evcb_words(1), block0 = evcb_words(0);
        ctx_.gpr[2] = 0xDEADBEEF;
        const uint64_t n0 = psx_hle_ring_seq();
        const uint64_t c0 = psx_get_cycle_count();

        EXPECT_EQ(call(c.vec, c.fn, 0xF1000001, 0x55), 0);
        EXPECT_EQ(v0(), 0xDEADBEEFu);
        EXPECT_EQ(psx_get_cycle_count(), c0);
        EXPECT_EQ(evcb_words(0), block0);
        EXPECT_EQ(evcb_words(1), block1);
        ASSERT_EQ(psx_hle_ring_seq(), n0 + (c.recorded ? 1 : 0));
        if (!c.recorded) continue;
        const PsxHleRingEntry* r = newest_record();
        EXPECT_EQ(r->route, PSX_HLE_DECLINED);
        EXPECT_EQ(r->vec, c.vec);
        EXPECT_EQ(r->fn, c.fn);
        EXPECT_EQ(r->a0, 0xF1000001u);
        EXPECT_EQ(r->a1, 0x55u);
        // A declined call has no result yet, so the record holds 0 and not the old contents of the
        // register.
        EXPECT_EQ(r->v0, 0u);
    }
}

/* ------------------------------------------------------------------------ boot shell */

TEST_F(BiosHleTest, ShellIsSkippedOnceThenTheCompiledShellRuns) {
    ASSERT_EQ(psx_bios_hle_configure(0, 1), &bios_hle_dispatch);
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 1);
    const uint64_t n0 = psx_hle_ring_seq();

    ctx_.gpr[2] = 0x55;
    // Register 9 holds 0x99 here, but the shell is entered at its own address and not through a
    // kernel table, so the record's function number must be 0.
    EXPECT_EQ(call(kShell, 0x99, 1, 2, 3, 4), 1);
    EXPECT_EQ(v0(), 0u);
    ASSERT_EQ(psx_hle_ring_seq(), n0 + 1);
    const PsxHleRingEntry* r = newest_record();
    EXPECT_EQ(r->route, PSX_HLE_SHELL_SKIPPED);
    EXPECT_EQ(r->vec, kShell);
    EXPECT_EQ(r->fn, 0u);
    EXPECT_EQ(r->a0, 1u);
    EXPECT_EQ(r->ra, caller_ra_);
    EXPECT_EQ(r->v0, 0u);

    ctx_.gpr[2] = 0x55;
    EXPECT_EQ(call(kShell, 0), 0);
    EXPECT_EQ(v0(), 0x55u);
    EXPECT_EQ(psx_hle_ring_seq(), n0 + 1);

    // A new configuration arms the skip again.
    psx_bios_hle_configure(0, 1);
    EXPECT_EQ(call(kShell, 0), 1);
}

TEST_F(BiosHleTest, ShellRunsOnceTheGameHasStarted) {
    ASSERT_NE(psx_bios_hle_configure(1, 1), nullptr);
    // The start address given here is the PC passed on the next line, which is what marks the game
    // as started.
    fntrace_set_game_range(0x80010000, 0);
    fntrace_maybe_mark_game_started(&ctx_, 0x80010000);
    ASSERT_TRUE(fntrace_is_game_started());
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 0);
    // The setting itself stays on; the started game is what ends the turbo and makes the shell
    // entry decline.
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 1);

    const uint64_t n0 = psx_hle_ring_seq();
    ctx_.gpr[2] = 0x55;
    EXPECT_EQ(call(kShell, 0), 0);
    EXPECT_EQ(v0(), 0x55u);
    EXPECT_EQ(psx_hle_ring_seq(), n0);
}

/* ------------------------------------------------------------------------ configuration */

TEST_F(BiosHleTest, FeaturesNeedTheirImageAnchors) {
    const struct {
        const PsxBiosBackend* backend;
        bool event_anchor, shell_anchor;
    } images[] = {
        {&kBackendBoth, true, true},
        {&kBackendEventOnly, true, false},
        {&kBackendShellOnly, false, true},
        {&kBackendNone, false, false},
    };
    for (const auto& image : images) {
        ASSERT_EQ(psx_bios_activate(image.backend), 1);
        for (int hle = 0; hle <= 1; hle++) {
            for (int skip = 0; skip <= 1; skip++) {
                SCOPED_TRACE(std::string(image.backend->image->image_id) + " hle=" + std::to_string(hle) +
                             " skip=" + std::to_string(skip));
                const bool hle_on = hle && image.event_anchor, skip_on = skip && image.shell_anchor;
                const PsxBiosHleHook hook = psx_bios_hle_configure(hle, skip);
                EXPECT_EQ(psx_bios_hle_enabled(), int(hle_on));
                EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), int(skip_on));
                // One hook serves both features, so it is installed when either is on and is null
                // when neither is.
                EXPECT_EQ(hook, (hle_on || skip_on) ? &bios_hle_dispatch : nullptr);
                EXPECT_EQ(g_psx_bios_hle_hook, hook);
                // The name follows kernel-call HLE alone: with just the boot skip on, the backend
                // still counts as LLE.
                EXPECT_STREQ(psx_bios_hle_backend_name(), hle_on ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)");
            }
        }
    }
}

TEST(BiosHlePlan, AllSixtyFourFlagCombinationsFollowTheRules) {
    for (uint32_t bits = 0; bits < 64; bits++) {
        // Bit 0 is hle_wanted and the rest follow in field order. For example, 41 (binary 101001)
        // asks for HLE with an event anchor and a game range but no shell anchor: HLE is on and
        // the boot skip is unavailable.
        const PsxBiosHlePlanFlags f{bits & 1, (bits >> 1) & 1, (bits >> 2) & 1,
                                    (bits >> 3) & 1, (bits >> 4) & 1, (bits >> 5) & 1};
        SCOPED_TRACE("hle_wanted=" + std::to_string(f.hle_wanted) + " keep_intro=" + std::to_string(f.keep_intro) +
                     " skip_wanted=" + std::to_string(f.skip_wanted) + " event_anchor=" +
                     std::to_string(f.has_event_anchor) + " shell_anchor=" + std::to_string(f.has_shell_anchor) +
                     " game_range=" + std::to_string(f.has_game_range));
        // Kernel-call HLE needs the DeliverEvent anchor. Boot skip is considered when asked for
        // directly or when HLE is asked for without keeping the intro; it needs a known game
        // entry, and then the shell anchor decides between on and unavailable.
        uint32_t hle_on = 0, hle_unavailable = 0, skip_on = 0, skip_unavailable = 0;
        // The conditional picks which of the two variables receives the 1, so "on" and
        // "unavailable" cannot both be set.
        if (f.hle_wanted) (f.has_event_anchor ? hle_on : hle_unavailable) = 1;
        const bool considered = f.skip_wanted || (f.hle_wanted && !f.keep_intro);
        // Without a game range both skip results stay 0: the skip is dropped without being
        // reported as unavailable.
        if (considered && f.has_game_range) (f.has_shell_anchor ? skip_on : skip_unavailable) = 1;

        const PsxBiosHlePlan plan = psx_bios_hle_plan(f);
        EXPECT_EQ(plan.hle_on, hle_on);
        EXPECT_EQ(plan.hle_unavailable, hle_unavailable);
        EXPECT_EQ(plan.boot_skip_on, skip_on);
        EXPECT_EQ(plan.boot_skip_unavailable, skip_unavailable);
    }
}

TEST(BiosHlePlan, StartUpExamples) {
    const struct {
        const char* name;
        PsxBiosHlePlanFlags flags;
        // The rows list the plan as HLE on, boot skip on, HLE unavailable, boot skip unavailable.
        PsxBiosHlePlan plan;
    } cases[] = {
        {"HLE on a full image turns both on", {1, 0, 0, 1, 1, 1}, {1, 1, 0, 0}},
        {"keeping the intro keeps the shell", {1, 1, 0, 1, 1, 1}, {1, 0, 0, 0}},
        {"fast boot alone", {0, 1, 1, 0, 1, 1}, {0, 1, 0, 0}},
        {"HLE without the DeliverEvent anchor", {1, 1, 0, 0, 1, 1}, {0, 0, 1, 0}},
        {"fast boot without the shell anchor", {0, 0, 1, 1, 0, 1}, {0, 0, 0, 1}},
        {"unknown game entry: no skip, no warning", {1, 0, 1, 1, 0, 0}, {1, 0, 0, 0}},
        {"nothing wanted", {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PsxBiosHlePlan plan = psx_bios_hle_plan(c.flags);
        EXPECT_EQ(plan.hle_on, c.plan.hle_on);
        EXPECT_EQ(plan.boot_skip_on, c.plan.boot_skip_on);
        EXPECT_EQ(plan.hle_unavailable, c.plan.hle_unavailable);
        EXPECT_EQ(plan.boot_skip_unavailable, c.plan.boot_skip_unavailable);
    }
}

/* ------------------------------------------------------------------------ bad input */

// Guest RAM and scratchpad, to show that a declined call wrote nothing anywhere.
std::vector<uint8_t> memory_image(void) {
    // Returns a copy, so a snapshot taken before a call stays as it was while the call runs.
    std::vector<uint8_t> bytes(memory_get_ram_ptr(), memory_get_ram_ptr() + PSX_RAM_SIZE);
    bytes.insert(bytes.end(), memory_get_scratchpad_ptr(), memory_get_scratchpad_ptr() + PSX_SCRATCHPAD_SIZE);
    return bytes;
}

struct TableCase {
    const char* name;
    uint32_t address, size;
    bool usable;
};

// A table is accepted if it is word-aligned, lies wholly within the 2 MiB of RAM through any of
// the three segments and holds 1 to 4,096 whole blocks. At the limits, 4,096 blocks take 0x1C000
// bytes, so from 0x801F0000 they would end at 0x8020C000 and are refused; a size of 83 bytes
// counts as two blocks.
TEST_F(BiosHleTest, UnusableEvcbTablesAreDeclined) {
    const TableCase cases[] = {
        {"address 0", 0, 4 * 28, false},
        {"scratchpad", 0x1F800000, 28, false},
        {"BIOS ROM", 0xBFC00000, 4 * 28, false},
        {"I/O", 0x1F801000, 4 * 28, false},
        {"kernel segment 2", 0xC0000000, 4 * 28, false},
        {"unmapped user space", 0x20000000, 4 * 28, false},
        {"RAM mirror past 2 MiB", 0x80200000, 4 * 28, false},
        {"end past 2 MiB", 0x801FFFF0, 28, false},
        {"largest table ending past 2 MiB", 0x801F0000, 4096 * 28, false},
        {"misaligned", 0x8000E002, 4 * 28, false},
        {"size below one block", kTable, 27, false},
        {"size 0", kTable, 0, false},
        {"more than 4,096 blocks", kTable, 4097 * 28, false},
        {"size wraps the address space", kTable, 0xFFFFFFFC, false},
        {"ending exactly at 2 MiB", 0x80200000 - 2 * 28, 2 * 28, true},
        {"4,096 blocks", 0x80010000, 4096 * 28, true},
        {"partial block ignored", kTable, 2 * 28 + 27, true},
        {"uncached segment", 0xA000E000, 28, true},
        {"user segment", 0x0000E000, 28, true},
    };
    const uint32_t functions[] = {PSX_B_DELIVER_EVENT, PSX_B_OPEN_EVENT,   PSX_B_CLOSE_EVENT,
                                  PSX_B_TEST_EVENT,    PSX_B_ENABLE_EVENT, PSX_B_DISABLE_EVENT};
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.name);
        put_table(c.address, c.size);
        if (c.usable) {
            // Getting the base handle back shows that block 0 was found and taken through this
            // table address.
            EXPECT_EQ(call_b(PSX_B_OPEN_EVENT, kClass, kSpec, 0x2000, 0), 1);
            EXPECT_EQ(v0(), uint32_t(PSX_EVENT_HANDLE_BASE));
            EXPECT_EQ(newest_record()->route, PSX_HLE_HANDLED);
            // Frees the block again, because the last three usable rows reach the same RAM and
            // each expects block 0 to be free.
            EXPECT_EQ(call_b(PSX_B_CLOSE_EVENT, v0()), 1);
            continue;
        }
        // The table check has to guard all six functions, so each is tried with arguments that
        // would suit a good table.
        for (uint32_t fn : functions) {
            SCOPED_TRACE("function " + std::to_string(fn));
            // Taken after the table words are written, so they are part of the snapshot and any
            // difference comes from the call.
            const std::vector<uint8_t> before = memory_image();
            const uint64_t c0 = psx_get_cycle_count();
            ctx_.gpr[2] = 0xDEADBEEF;
            EXPECT_EQ(call_b(fn, fn == PSX_B_DELIVER_EVENT || fn == PSX_B_OPEN_EVENT ? kClass : 0xF1000000,
                             kSpec, 0x2000, 0x80041000),
                      0);
            EXPECT_EQ(v0(), 0xDEADBEEFu);
            EXPECT_EQ(psx_get_cycle_count(), c0);
            EXPECT_TRUE(memory_image() == before);
            EXPECT_EQ(newest_record()->route, PSX_HLE_DECLINED);
        }
    }
    EXPECT_TRUE(test_backend_log().empty());
}

// The index is checked against the table's block count, four here, so index 4 is the first to be
// declined.
TEST_F(BiosHleTest, HandlesPastTheTableAreDeclined) {
    for (uint32_t i = 0; i < 4; i++) put_evcb(i, {kClass, 0x2000, kSpec, 0x2000, 0});
    // Looks like a real ready event, so a function that checked only for valid RAM would act on it
    // and change its status.
    put_evcb(4, {kClass, 0x4000, kSpec, 0x2000, 0});  // just past the table
    // The first index past the end, the one after it, the largest possible index, and index 4
    // again without the usual upper half.
    const uint32_t handles[] = {0xF1000004, 0xF1000005, 0xF100FFFF, 0x00000004};
    const uint32_t functions[] = {PSX_B_CLOSE_EVENT, PSX_B_TEST_EVENT, PSX_B_ENABLE_EVENT, PSX_B_DISABLE_EVENT};
    for (uint32_t handle : handles) {
        for (uint32_t fn : functions) {
            SCOPED_TRACE("handle " + std::to_string(handle) + " function " + std::to_string(fn));
            const std::vector<uint8_t> before = memory_image();
            const uint64_t c0 = psx_get_cycle_count();
            ctx_.gpr[2] = 0xDEADBEEF;
            EXPECT_EQ(call_b(fn, handle), 0);
            EXPECT_EQ(v0(), 0xDEADBEEFu);
            EXPECT_EQ(psx_get_cycle_count(), c0);
            EXPECT_TRUE(memory_image() == before);
            const PsxHleRingEntry* r = newest_record();
            EXPECT_EQ(r->route, PSX_HLE_DECLINED);
            EXPECT_EQ(r->a0, handle);
        }
    }
}

}  // namespace
