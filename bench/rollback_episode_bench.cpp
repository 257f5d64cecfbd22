// One rollback of 8 ticks on the test machine, as a share of the console's 16.68 ms frame: the
// console rollback layer loads the snapshot of tick 96 (restore, PC repair, device resync,
// resume through the scheduler) and the guest runs the 8 ticks to 104 again. The guest is the
// savestate tests' state_lockstep program, which changes RAM, VRAM, the SPU and the scratchpad
// every frame. Snapshots are taken as in a session (interval and dense schedule at each check
// point), and every replayed tick takes its core digest as the front end's frame commit does; the
// counters split out what one replayed tick's snapshot and digest cost. The hooks leave guest
// execution by longjmp, so their data is file-level.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "base/frame_count.h"
#include "codecache/ps1_exe_parser.h"
#include "audio_input/spu.h"
#include "core/bios_backend.h"
#include "core/dirty_ram.h"
#include "core/psx_icache.h"
#include "core/machine_hooks.h"
#include "core/scheduler.h"
#include "state/netplay_snap_ring.h"
#include "state/netplay_state_digest.h"
#include "state/psx_netplay_rb.h"
#include "state/psx_netplay_rb_state.h"
#include "tests/test_rom/test_rom_machine.h"

namespace {

constexpr uint32_t kLoadTick = 96;  // an interval tick: its snapshot outlives the dense window
constexpr uint32_t kDepth = 8;
constexpr uint32_t kRollbacks = 40;
constexpr uint32_t kRunCap = kLoadTick + kDepth * (kRollbacks + 4);  // VBlanks; the hooks end the run first
constexpr double kFrameNs = 16.68e6;

using Clock = std::chrono::steady_clock;

GuestCpuContext s_ctx;
GuestCpuContext* s_cpu = &s_ctx;
uint32_t s_sim;
QNetSession* s_session = reinterpret_cast<QNetSession*>(&s_sim);
RbeInputHist s_hist;
RbeHashConfirm s_hc;
uint32_t s_bios = 0x1B105C0D, s_entry = 0x80010000;
int32_t s_players = 2, s_local = 0;
uint32_t s_delay = 2;
uint32_t s_done;
Clock::time_point s_start;
double s_total_ns, s_restore_ns;
double s_snap_ms, s_digest_ns;
uint32_t s_snaps, s_digests;

bool replaying(void) { return s_done > 0 && s_sim > kLoadTick && s_sim <= kLoadTick + kDepth; }

void frame_hook(void) {
    s_sim = uint32_t(s_frame_count);
    if (replaying()) {
        const Clock::time_point t0 = Clock::now();
        GuestCpuContext present;
        NetplayCoreDigestParts parts;
        netplay_core_digest_parts(psx_netplay_rb_cpu_for_present_digest(&present, &s_ctx), &parts);
        benchmark::DoNotOptimize(parts);
        s_digest_ns += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
        ++s_digests;
    }
    if (s_sim <= kLoadTick + kDepth) psx_netplay_rb_request_snap(s_sim);
    if (s_sim != kLoadTick + kDepth) return;
    if (s_done > 0) s_total_ns += std::chrono::duration<double, std::nano>(Clock::now() - s_start).count();
    if (s_done == kRollbacks) {
        psx_request_return_to_lobby();
        return;
    }
    g_pending_load_tick = kLoadTick;
    g_pending_load_valid = 1;
}

void poll(GuestCpuContext* ctx, uint32_t pc) {
    NetplaySnapTele before, after;
    netplay_snap_ring_tele(&before);
    psx_netplay_rb_poll(ctx, pc);
    netplay_snap_ring_tele(&after);
    if (after.saves != before.saves && replaying()) {
        s_snap_ms += after.ms_sum - before.ms_sum;
        ++s_snaps;
    }
    if (!g_pending_load_valid) return;
    s_start = Clock::now();
    psx_netplay_rb_try_admit();
    if (!g_pending_resume_valid) return;
    ++s_done;
    s_restore_ns += std::chrono::duration<double, std::nano>(Clock::now() - s_start).count();
    s_frame_count = kLoadTick;
    psx_netplay_rb_note_live_tick_admitted();  // the front end admitted the tick the resume runs
    psx_netplay_rb_flush_resume();
}

void BM_RollbackEpisodeRestoreAndReplay8(benchmark::State& state) {
    std::string error;
    const auto exe = Krovaneth::PS1ExeParser::parse_file(std::string(PSX_BENCH_GUEST_DIR) + "/state_lockstep.exe", &error);
    if (!exe || !test_rom_machine_init(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    // What a session's bring-up resets besides the devices.
    spu_init();
    psx_icache_reset();
    dirty_ram_reset_for_boot();
    psx_kernel_bless_reset_for_boot();
    if (!test_rom_load_exe(*exe, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    PsxRbSessionOps ops{};
    ops.sim_tick = [](QNetSession*) { return s_sim; };
    psx_netplay_rb_set_session_ops(&ops);
    PsxRbHost host{&s_session, &s_cpu, &s_hist, &s_hc, &s_bios, &s_entry, &s_players, &s_local, &s_delay, nullptr, nullptr};
    psx_netplay_rb_bind(&host);
    MachineHookTable hooks = *machine_hooks_neutral();
    hooks.netplay_poll_snap = poll;
    // The layer's lines (one per load and resume) would drown the table.
    std::fflush(stderr);
    const int saved_stderr = dup(2);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, 2);
    for (auto _ : state) {
        psx_netplay_rb_start();
        machine_hooks_install(&hooks);
        test_rom_set_frame_hook(frame_hook);
        s_done = 0;
        s_total_ns = 0;
        s_restore_ns = 0;
        s_snap_ms = s_digest_ns = 0;
        s_snaps = s_digests = 0;
        s_ctx = GuestCpuContext{};
        test_rom_run_frames(&s_ctx, kRunCap);
        machine_hooks_install(nullptr);
        test_rom_set_frame_hook(nullptr);
        psx_netplay_rb_shutdown();
    }
    std::fflush(stderr);
    if (saved_stderr >= 0) dup2(saved_stderr, 2);
    if (saved_stderr >= 0) close(saved_stderr);
    if (null_fd >= 0) close(null_fd);
    psx_netplay_rb_bind(nullptr);
    psx_netplay_rb_set_session_ops(nullptr);
    psx_bios_registry_set(nullptr, 0);
    if (s_done != kRollbacks) {
        state.SkipWithError("the rollbacks did not all run");
        return;
    }
    const double per_rollback = s_total_ns / double(kRollbacks);
    state.counters["rollback_ms"] = per_rollback / 1e6;
    state.counters["restore_ms"] = s_restore_ns / double(kRollbacks) / 1e6;
    state.counters["share_of_frame_pct"] = per_rollback / kFrameNs * 100.0;
    // One replayed tick's snapshot and core digest.
    state.counters["replay_snap_ms"] = s_snaps ? s_snap_ms / s_snaps : 0.0;
    state.counters["replay_digest_ms"] = s_digests ? s_digest_ns / s_digests / 1e6 : 0.0;
}
BENCHMARK(BM_RollbackEpisodeRestoreAndReplay8)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
