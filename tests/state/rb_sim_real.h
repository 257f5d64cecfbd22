// The seeded two-seat match of rb_sim.h on the real console: each seat's machine is the test
// backend running one of the netplay guests, and each tick a seat plays runs that machine from one
// tick boundary to the next (the first usable check point after a VBlank, where the rollback
// layer polls and snapshots). The digest a seat commits for a tick is the machine's state digests.
//
// One machine exists in the process, so the seats take turns on it: whenever the harness turns to
// another seat, the machine on the console is saved and the other seat's loaded, with the savestate
// code the layer's snapshots use. The guest runs on a host fiber of its own inside one long run of
// the run loop; at each boundary the poll hook parks it and switches back to the simulation, and
// the next tick resumes it from the seat's context as a load does (the clocks resynchronised, the
// run loop re-entered at the context's PC). At every park the machine is saved and loaded back, so
// that whatever a tick starts from, it is a loaded state: a seat that was swapped out, one the
// layer loaded a snapshot into and one that ran straight on all continue alike.
//
// The hooks run inside guest execution and leave it by longjmp (the resume, the end of the run):
// what they use is file-level and holds nothing with a destructor.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "audio_input/sio.h"
#include "base/host_fiber.h"
#include "core/interrupt_check.h"
#include "core/interrupts.h"
#include "core/machine_hooks.h"
#include "core/psx_cycles.h"
#include "core/scheduler.h"
#include "disc/cdrom.h"
#include "gpu/gte.h"
#include "state/boot_state.h"
#include "state/netplay_state_digest.h"
#include "state/savestate.h"
#include "tests/state/rb_sim.h"
#include "tests/state/state_machine.h"
#include "tests/test_rom/test_rom_machine.h"

namespace rb_sim_real {

// The guest's side: its fiber, the run's context, and what the simulation asked of it.
struct GuestSide {
    PsxFiber* main = nullptr;
    PsxFiber* guest = nullptr;
    GuestCpuContext run_ctx{};
    const GuestCpuContext* resume_from = nullptr;  // the seat context the next tick starts from
    GuestCpuContext parked{};                      // the context at the last boundary (PC: its check point)
    bool vblank_seen = false;
    bool quit = false;
    bool run_over = false;
};
inline GuestSide g_side;
constexpr size_t kGuestStackBytes = 8u << 20;  // the run loop, the interpreter and the hooks
inline MachineHookTable g_hooks;

// What every load in the runtime does right after it: the devices count from the loaded cycle.
// Until then they are still synced to the machine that was on the console before, and a save
// would first run them on by the gap between the two machines' clocks.
inline void resync_device_timing(GuestCpuContext* ctx) {
    psx_cycles_resync_after_restore(ctx);
    interrupts_resync_after_restore();
    cdrom_resync_deadlines_after_restore();
}

inline void on_vblank(void) { g_side.vblank_seen = true; }

// At the first usable check point after a VBlank: park, and when switched back either end the run
// or resume from the seat's context.
inline void on_check_point(GuestCpuContext* ctx, uint32_t pc) {
    if (!g_side.vblank_seen || pc == 0 || !savestate_resume_pc_usable(pc)) return;
    g_side.vblank_seen = false;
    g_side.parked = *ctx;
    g_side.parked.pc = pc;
    psx_fiber_switch(g_side.main);
    if (g_side.quit) psx_request_return_to_lobby();
    *ctx = *g_side.resume_from;
    // The device timing a rollback load resynchronises, whether or not this tick starts from one.
    resync_device_timing(ctx);
    psx_scheduler_resume_at(ctx->pc);
}

inline void guest_entry(void*, PsxFiber*) {
    test_rom_run_frames(&g_side.run_ctx, UINT32_MAX);
    g_side.run_over = true;
    for (;;) psx_fiber_switch(g_side.main);
}

// The seats' machines: one guest program, its state per seat while another seat is on the console.
class RealSeats {
public:
    explicit RealSeats(const char* program) : program_(program) {}
    RealSeats(const RealSeats&) = delete;
    RealSeats& operator=(const RealSeats&) = delete;
    ~RealSeats() { end(); }

    // Wires the machine into a match's harness.
    void attach(rb_two_peers::TwoPeers& net) {
        net.machine.boot = [this](int seat, GuestCpuContext* ctx) { boot(seat, ctx); };
        net.machine.activate = [this](int seat) { activate(seat); };
        net.machine.step = [this](int seat, GuestCpuContext* ctx, uint32_t, const uint16_t* buttons, int seats) {
            step(seat, ctx, buttons, seats);
        };
        net.machine.digest = [this, &net](int seat, const GuestCpuContext& ctx, int) {
            return digest(seat, net.peer[seat].session.sim, ctx);
        };
        ctx_of_ = [&net](int seat) { return &net.peer[seat].ctx; };
        tick_of_ = [&net](int seat) { return net.peer[seat].session.sim; };
    }

    // Ends the guest's run and puts the process back as it was.
    void end() {
        for (Blob* b : {&blobs_[0], &blobs_[1], &blobs_[2], &blobs_[3], &start_}) {
            boot_state_pool_release(b->data);
            *b = Blob{};
        }
        if (!g_side.guest) return;
        if (!g_side.run_over) {
            g_side.quit = true;
            psx_fiber_switch(g_side.guest);
        }
        psx_fiber_destroy(g_side.guest);
        g_side = GuestSide{};
        machine_hooks_install(nullptr);
        test_rom_set_frame_hook(nullptr);
        sio_netplay_canonicalize_session_pads(2);
    }

    std::string error;  // the first thing that went wrong (empty: nothing)
    uint64_t ticks_run = 0, swaps = 0;
    // Both seats' digests of a tick as it last ran, for a fork's report.
    std::string describe_tick(uint32_t tick) const {
        std::string out;
        for (int seat = 0; seat < 2; ++seat) {
            if (tick >= digests_[seat].size()) continue;
            const TickDigests& d = digests_[seat][tick];
            char line[200];
            std::snprintf(line, sizeof line,
                          "seat %d: cpu=%08X clocks=%08X timers=%08X ram=%08X dirty=%08X sio=%08X/%08X/%08X/%08X/%08X\n",
                          seat, d.core.cpu, d.core.clocks, d.core.timers, d.core.ram, d.core.dirty, d.sio.part[0],
                          d.sio.part[1], d.sio.part[2], d.sio.part[3], d.sio.part[4]);
            out += line;
        }
        return out;
    }

    // On (a failed seed's second run): each seat's saved machine is kept section by section (a
    // hash of each payload) at the start and at the end of each tick as it last ran, for a report
    // of the sections that differ between the seats, and of a seat's tick that did not start from
    // where its tick before ended.
    bool dump_sections = false;
    std::string section_report(uint32_t from, uint32_t to) const {
        static const char* const kNames[] = {"?", "cpu", "ram", "spad", "irq", "timers", "cycles", "gpu", "vram",
                                             "spu", "spuram", "cdrom", "dma", "sio", "dirty", "mdec", "icache"};
        std::string out;
        for (uint32_t t = from; t <= to; ++t)
            for (int e = 0; e < 2; ++e) {
                const SectionHashes* s[2] = {};
                for (int seat = 0; seat < 2; ++seat)
                    if (t < sections_[seat][e].size()) s[seat] = &sections_[seat][e][t];
                if (!s[0] || !s[1]) continue;
                char line[400];
                int n = std::snprintf(line, sizeof line, "tick %u %s: pc %08X/%08X cycles %llu/%llu runs %u/%u differ:", t,
                                      e ? "end" : "start", s[0]->pc, s[1]->pc, (unsigned long long)s[0]->cycles,
                                      (unsigned long long)s[1]->cycles, s[0]->runs, s[1]->runs);
                for (uint32_t id = 1; id <= BOOT_STATE_SECTION_COUNT; ++id)
                    if (s[0]->h[id] != s[1]->h[id] && n < 380) n += std::snprintf(line + n, sizeof line - n, " %s", kNames[id]);
                out += line;
                out += "\n";
                if (e == 0 && t > 0)
                    for (int seat = 0; seat < 2; ++seat) {
                        if (t - 1 >= sections_[seat][1].size()) continue;
                        const SectionHashes& before = sections_[seat][1][t - 1];
                        std::string d;
                        for (uint32_t id = 1; id <= BOOT_STATE_SECTION_COUNT; ++id)
                            if (before.h[id] != s[seat]->h[id]) d += std::string(" ") + kNames[id];
                        if (!d.empty()) out += "  seat " + std::to_string(seat) + " start differs from its end of the tick before:" + d + "\n";
                    }
            }
        return out;
    }

private:
    struct SectionHashes {
        uint32_t h[BOOT_STATE_SECTION_COUNT + 1] = {};
        uint32_t pc = 0, runs = 0;
        uint64_t cycles = 0;
    };
    std::vector<SectionHashes> sections_[2][2];  // [seat][0 start, 1 end][tick]
    void note_sections(int seat, uint32_t tick, bool end, GuestCpuContext* ctx) {
        if (!dump_sections || seat < 0 || seat > 1) return;
        std::vector<SectionHashes>& v = sections_[seat][end ? 1 : 0];
        if (v.size() <= tick) v.resize(tick + 1);
        SectionHashes& out = v[tick];
        const uint32_t runs = out.runs + 1;
        out = hash_sections(ctx);
        out.runs = runs;
    }
    SectionHashes hash_sections(GuestCpuContext* ctx) {
        SectionHashes out;
        out.pc = ctx->pc;
        out.cycles = psx_cycle_count;
        GuestCpuContext copy = *ctx;
        Blob b = save(&copy);
        const uint8_t* p = static_cast<const uint8_t*>(b.data);
        uint64_t at = BOOT_STATE_HEADER_BYTES;
        while (at + BOOT_STATE_RECORD_BYTES <= b.size) {
            BootStateSection rec;
            std::memcpy(&rec, p + at, sizeof rec);
            at += BOOT_STATE_RECORD_BYTES;
            uint32_t h = 0x811C9DC5u;
            for (uint64_t k = 0; k < rec.length && at + k < b.size; ++k) h = (h ^ p[at + k]) * 0x01000193u;
            if (rec.id <= BOOT_STATE_SECTION_COUNT) out.h[rec.id] = h;
            at += rec.length;
        }
        boot_state_pool_release(b.data);
        return out;
    }

    // The first seat boots the machine and runs it to its first boundary; every seat starts there.
    void boot(int seat, GuestCpuContext* ctx) {
        if (!g_side.guest) {
            std::string why;
            if (!state_machine_boot(program_, &why)) return fail("boot " + std::string(program_) + ": " + why);
            sio_netplay_canonicalize_session_pads(2);
            g_hooks = *machine_hooks_neutral();
            g_hooks.savestate_poll = on_check_point;
            // As in a match: every check point takes the full path, so the first one after a
            // VBlank polls, and interrupts are delivered as netplay has them.
            g_hooks.netplay_active = [] { return 1; };
            machine_hooks_install(&g_hooks);
            test_rom_set_frame_hook(on_vblank);
            g_side.main = psx_fiber_convert_thread();
            g_side.guest = psx_fiber_create(kGuestStackBytes, guest_entry, nullptr);
            if (!g_side.main || !g_side.guest) return fail("no host fiber for the guest");
            psx_fiber_switch(g_side.guest);
            if (g_side.run_over) return fail("the guest ended before its first tick");
            start_ctx_ = g_side.parked;
            settle(&start_ctx_);
            start_ = save(&start_ctx_);
            on_console_ = -1;
        }
        // The seat before keeps what its layer's start did to its machine; this one starts from
        // the first boundary, on the console for its own layer's start.
        if (on_console_ >= 0) put_aside(on_console_, ctx_of_(on_console_));
        *ctx = start_ctx_;
        load(start_, ctx);
        on_console_ = seat;
    }

    void activate(int seat) {
        if (seat == on_console_ || !error.empty()) return;
        if (on_console_ >= 0) put_aside(on_console_, ctx_of_(on_console_));
        load(blobs_[seat], ctx_of_(seat));
        on_console_ = seat;
        ++swaps;
    }

    // The machine on the console as seat's, kept while another seat plays.
    void put_aside(int seat, GuestCpuContext* ctx) {
        boot_state_pool_release(blobs_[seat].data);
        blobs_[seat] = save(ctx);
    }

    // The pads as the session delivers a row (every seat's pad plugged in, digital asked for),
    // then the machine to its next boundary.
    void step(int seat, GuestCpuContext* ctx, const uint16_t* buttons, int seats) {
        if (!error.empty()) return;
        if (seat != on_console_) return fail("seat " + std::to_string(seat) + " stepped off the console");
        for (int k = 0; k < seats; ++k) {
            sio_set_pad_connected(k, 1);
            sio_set_pad_state_slot(k, buttons[k]);
            sio_set_pad_config_capable(k, 1);
            sio_set_pad_sticks(k, 0x80, 0x80, 0x80, 0x80);
            sio_request_pad_type(k, 0);
        }
        note_sections(seat, tick_of_(seat), false, ctx);
        g_side.resume_from = ctx;
        psx_fiber_switch(g_side.guest);
        if (g_side.run_over) return fail("the guest's run ended at tick " + std::to_string(ticks_run));
        *ctx = g_side.parked;
        settle(ctx);
        ++ticks_run;
        note_sections(seat, tick_of_(seat), true, ctx);
    }

    // What a seat's frame commit carries: the core digest's parts (CPU, clocks, timers, RAM, dirty
    // pages) and the SIO section's, folded; each seat's are kept per tick for a fork's report.
    uint32_t digest(int seat, uint32_t tick, const GuestCpuContext& ctx) {
        GuestCpuContext present;
        psx_netplay_rb_cpu_for_present_digest(&present, &ctx);
        gte_canonicalize_cpu_state(&present);
        TickDigests d;
        netplay_core_digest_parts(&present, &d.core);
        netplay_sio_digest_parts(&d.sio);
        if (seat >= 0 && seat < 2) {
            if (digests_[seat].size() <= tick) digests_[seat].resize(tick + 1);
            digests_[seat][tick] = d;
        }
        uint32_t h = 0x811C9DC5u;
        for (uint32_t w : {d.core.cpu, d.core.clocks, d.core.timers, d.core.ram, d.core.dirty, d.sio.part[0],
                           d.sio.part[1], d.sio.part[2], d.sio.part[3], d.sio.part[4]})
            h = (h ^ w) * 0x01000193u;
        return h;
    }

    // The machine as a load leaves it: saved and loaded back.
    void settle(GuestCpuContext* ctx) {
        Blob blob = save(ctx);
        load(blob, ctx);
        boot_state_pool_release(blob.data);
    }

    // A pooled blob, as the layer's snapshots are: it rewrites only what changed since it was
    // last written, and a load copies only what differs from the machine.
    struct Blob {
        void* data = nullptr;
        uint64_t size = 0;
    };
    Blob save(GuestCpuContext* ctx) {
        Blob b;
        if (!boot_state_save_buffer_pooled(ctx, STATE_TEST_BIOS, STATE_TEST_ENTRY, &b.data, &b.size))
            fail("a machine did not save");
        return b;
    }

    // A seat's machine on the console, at its check point: the interpreter's last check point is
    // the seat's too (the layer's snapshots resume there), as the resume will make it.
    void load(const Blob& blob, GuestCpuContext* ctx) {
        if (!blob.data || !boot_state_load_buffer(blob.data, blob.size, STATE_TEST_BIOS, STATE_TEST_ENTRY, ctx))
            return fail(std::string("a machine did not load: ") + boot_state_last_load_reject());
        resync_device_timing(ctx);
        psx_irq_arm_compiled_resume_pc(ctx->pc);
    }

    void fail(const std::string& why) {
        if (error.empty()) error = why;
    }

    const char* program_;
    GuestCpuContext start_ctx_{};
    Blob start_;
    Blob blobs_[rb_two_peers::kMaxSeats];
    int on_console_ = -1;
    std::function<GuestCpuContext*(int)> ctx_of_;
    std::function<uint32_t(int)> tick_of_;
    struct TickDigests {
        NetplayCoreDigestParts core;
        NetplaySioDigestParts sio;
    };
    std::vector<TickDigests> digests_[2];

};

}  // namespace rb_sim_real
