// A machine restored from a snapshot runs on exactly as one that never was. One machine plays the
// netplay pads guest with pads that change every tick, straight from boot, and its digests are
// recorded tick by tick. Then, for each row of a table, the same game is played again keeping
// snapshots as rollback keeps its ring (one at the first check point of every tick, the newest few
// kept), and at the first check point of tick K + past the newest snapshot at or below K is loaded
// back as rollback loads it: the devices resynchronised, the run loop re-entered at its PC. Every
// tick after the load must carry the straight run's digests. The VBlank's host frame is deferred
// to a check point, as in netplay.
//
// The hooks run inside guest execution and leave it by longjmp (the resume after a load, the end of
// the run): their data is file-level and holds nothing with a destructor.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "audio_input/sio.h"
#include "audio_input/spu.h"
#include "base/frame_count.h"
#include "core/bios_backend.h"
#include "core/interrupt_check.h"
#include "core/interrupts.h"
#include "core/machine_hooks.h"
#include "core/psx_cycles.h"
#include "core/scheduler.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/gte.h"
#include "state/boot_state.h"
#include "state/netplay_state_digest.h"
#include "state/savestate.h"
#include "tests/state/state_machine.h"
#include "tests/test_rom/test_rom_machine.h"

namespace {

constexpr uint32_t kTicks = 700;
constexpr uint32_t kRunCap = 100000;  // VBlanks; the frame hook ends every run
constexpr int kPlayers = 2;
constexpr uint32_t kRing = 8;
constexpr uint32_t kNoLoad = ~0u;

// The pads at tick f, changing every tick (active low).
uint16_t pad_of(int connector, uint64_t f) {
    const uint32_t x = uint32_t(f) * 2654435761u + uint32_t(connector) * 0x9E37u;
    return uint16_t(~((x >> 9) & 0xFFFF));
}

void apply_pads(void) {
    for (int pad = 0; pad < kPlayers; pad++) sio_set_pad_state_slot(pad, pad_of(pad, s_frame_count));
}

struct Snap {
    void* blob;
    uint64_t size;
    uint64_t frame;
};

// The run's plan and what it recorded.
bool s_snapshotting;
uint32_t s_load_at;  // K (kNoLoad: snapshots only)
uint32_t s_run_past;
bool s_loaded;
Snap s_ring[kRing];
uint64_t s_last_saved;
uint64_t s_loaded_frame;
bool s_failed;
GuestCpuContext s_ctx;
MachineDigests s_digests[kTicks + 1];
NetplayCoreDigestParts s_parts[kTicks + 1];
GuestCpuContext s_cpu[kTicks + 1];
bool s_recorded[kTicks + 1];

void frame_hook(void) {
    const uint64_t f = s_frame_count;
    if (f <= kTicks) {
        GuestCpuContext present;
        psx_netplay_rb_cpu_for_present_digest(&present, &s_ctx);
        gte_canonicalize_cpu_state(&present);
        s_digests[f] = machine_digests(&present);
        netplay_core_digest_parts(&present, &s_parts[f]);
        s_cpu[f] = present;
        s_recorded[f] = true;
    }
    apply_pads();
    if (f >= kTicks || s_failed) psx_request_return_to_lobby();
}

void release_ring(void) {
    for (Snap& s : s_ring) {
        if (s.blob) boot_state_pool_release(s.blob);
        s = Snap{};
    }
    s_last_saved = ~0ull;
}

[[noreturn]] void load_back(GuestCpuContext* ctx, const Snap& snap) {
    if (!boot_state_load_buffer(snap.blob, snap.size, STATE_TEST_BIOS, STATE_TEST_ENTRY, ctx)) {
        s_failed = true;
        psx_request_return_to_lobby();
    }
    s_loaded = true;
    s_loaded_frame = snap.frame;
    s_frame_count = snap.frame;
    s_last_saved = snap.frame;
    apply_pads();
    // What a rollback load and its resume do once the state is in.
    psx_cycles_resync_after_restore(ctx);
    interrupts_resync_after_restore();
    cdrom_resync_deadlines_after_restore();
    spu_cd_audio_reset();
    gpu_vblank_clear_deferred_present();
    psx_cycles_drop_pending();
    psx_scheduler_resume_at(ctx->pc);
}

void poll(GuestCpuContext* ctx, uint32_t pc) {
    if (!s_snapshotting || s_failed || pc == 0 || !savestate_resume_pc_usable(pc)) return;
    const uint64_t f = s_frame_count;
    if (f == s_last_saved) return;
    s_last_saved = f;
    Snap& slot = s_ring[f % kRing];
    if (slot.blob) boot_state_pool_release(slot.blob);
    slot = Snap{};
    GuestCpuContext copy = *ctx;
    copy.pc = pc;
    if (!boot_state_save_buffer_pooled(&copy, STATE_TEST_BIOS, STATE_TEST_ENTRY, &slot.blob, &slot.size)) {
        s_failed = true;
        return;
    }
    slot.frame = f;
    if (s_loaded || s_load_at == kNoLoad || f < uint64_t(s_load_at) + s_run_past) return;
    const Snap* pick = nullptr;
    for (const Snap& s : s_ring)
        if (s.blob && s.frame <= s_load_at && (!pick || s.frame > pick->frame)) pick = &s;
    if (pick) load_back(ctx, *pick);
    s_failed = true;
}

MachineHookTable s_hooks;
int netplay_on(void) { return 1; }
uint32_t no_pc(void) { return 0; }
const GpuPresentFacts kNetplayPresent = {netplay_on, psx_get_in_exception, sio_hold_present_for_card,
                                         psx_compiled_irq_resume_pc, psx_last_irq_check_pc, no_pc};

std::string describe_parts(const NetplayCoreDigestParts& p) {
    char text[120];
    std::snprintf(text, sizeof text, "cpu=%08X clocks=%08X timers=%08X ram=%08X dirty=%08X", p.cpu, p.clocks, p.timers,
                  p.ram, p.dirty);
    return text;
}

// The words of the CPU state two contexts differ in.
std::string cpu_words_differing(const GuestCpuContext& a, const GuestCpuContext& b) {
    const uint32_t* x = reinterpret_cast<const uint32_t*>(&a);
    const uint32_t* y = reinterpret_cast<const uint32_t*>(&b);
    std::string out;
    char text[64];
    for (uint32_t w = 0; w < GUEST_CPU_STATE_WORDS; w++) {
        if (x[w] == y[w]) continue;
        std::snprintf(text, sizeof text, " word %u: %08X (straight %08X)", w, x[w], y[w]);
        out += text;
    }
    return out;
}

class RestoreRunsOnTest : public ::testing::Test {
protected:
    void SetUp() override {
        s_hooks = *machine_hooks_neutral();
        s_hooks.savestate_poll = poll;
        s_hooks.netplay_active = netplay_on;
        gpu_vblank_set_present_facts(&kNetplayPresent);
        test_rom_set_frame_hook(frame_hook);
    }
    void TearDown() override {
        machine_hooks_install(nullptr);
        test_rom_set_frame_hook(nullptr);
        gpu_vblank_set_present_facts(nullptr);
        psx_bios_registry_set(nullptr, 0);
        release_ring();
        sio_netplay_canonicalize_session_pads(2);
    }
    // One game from boot.
    void play(bool snapshotting, uint32_t load_at, uint32_t run_past) {
        std::string error;
        ASSERT_TRUE(state_machine_boot("netplay_pads_short", &error)) << error;
        sio_netplay_canonicalize_session_pads(kPlayers);
        machine_hooks_install(&s_hooks);
        s_snapshotting = snapshotting;
        s_load_at = load_at;
        s_run_past = run_past;
        s_loaded = false;
        s_loaded_frame = 0;
        s_failed = false;
        release_ring();
        std::memset(s_recorded, 0, sizeof s_recorded);
        apply_pads();
        s_ctx = GuestCpuContext{};
        test_rom_run_frames(&s_ctx, kRunCap);
        machine_hooks_install(nullptr);
        ASSERT_FALSE(s_failed) << boot_state_last_load_reject();
        if (load_at != kNoLoad) ASSERT_TRUE(s_loaded) << "load at " << load_at;
        for (uint32_t f = uint32_t(s_loaded_frame) + 1; f <= kTicks; f++) ASSERT_TRUE(s_recorded[f]) << "tick " << f;
    }
};

// K, and the ticks the machine runs on past it before the load (0: the load follows the save).
struct Row {
    uint32_t load_at, run_past;
};
const Row kRows[] = {{50, 0}, {200, 2}, {442, 0}, {442, 2}, {442, 7}, {600, 3}};

// Snapshot 441 loaded at the first check point of tick 443 or 444 once took tick 635's VBlank at a
// check point inside the division loop (EPC 0x8001017C or 0x80010184) where the straight run takes
// it at the loop head: the interpreter's instruction guard ends a run after a count that starts
// where the run loop last entered, which a restore moves, and the entry continuing that run took
// the pending interrupt.
TEST_F(RestoreRunsOnTest, ARestoredMachinePlaysOnAsTheStraightRun) {
    play(false, kNoLoad, 0);
    static MachineDigests straight[kTicks + 1];
    static NetplayCoreDigestParts straight_parts[kTicks + 1];
    static GuestCpuContext straight_cpu[kTicks + 1];
    std::memcpy(straight, s_digests, sizeof straight);
    std::memcpy(straight_parts, s_parts, sizeof straight_parts);
    std::memcpy(straight_cpu, s_cpu, sizeof straight_cpu);

    auto expect_straight = [&](const std::string& what) {
        for (uint32_t f = uint32_t(s_loaded_frame) + 1; f <= kTicks; f++) {
            if (s_digests[f] == straight[f]) continue;
            ADD_FAILURE() << what << ": tick " << f << " differs\n"
                          << describe(s_digests[f]) << "\n" << describe(straight[f]) << "\n"
                          << describe_parts(s_parts[f]) << "\n" << describe_parts(straight_parts[f]) << "\n"
                          << cpu_words_differing(s_cpu[f], straight_cpu[f]);
            return;
        }
    };
    play(true, kNoLoad, 0);
    expect_straight("snapshots taken, none loaded");
    for (const Row& row : kRows) {
        play(true, row.load_at, row.run_past);
        expect_straight("K=" + std::to_string(row.load_at) + " past=" + std::to_string(row.run_past) + " (loaded " +
                        std::to_string(s_loaded_frame) + ")");
    }
}

}  // namespace
