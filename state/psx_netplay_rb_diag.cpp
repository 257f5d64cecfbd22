// Rollback diagnostics: the lines that let two peers' logs be laid side by side when an episode's
// proof fails. They change nothing in the machine; the only state they touch is the resimulation
// audit record, which the load path compares a loaded snapshot against.
//
// - The audit: per replayed tick, the core digest (the PC word replaced by the sticky PC when it
//   is no safe resume PC) and the sealed rows played. "fin" (a finished tick) records it; "arm"
//   (a tick about to run) reuses the record of the tick before.
// - The CPU split: CRCs of the register groups, and for the proof labels every register and the
//   last VBlank delivery, to find which register a fork started in.
// - The abort parts: every part digest of the machine at a resimulation divergence.
// - The divergence report: after a POST divergence, the sealed rows against the input history and
//   the local and peer frame digests of every tick from the load to the tip, naming the first tick
//   whose digests differ.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/crc32.h"
#include "base/cycle_clock.h"
#include "core/interrupt_check.h"
#include "state/netplay_state_digest.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"

enum : uint32_t {
    DIAG_SEATS_MAX = 8,
    DIAG_LINE_CAP = 512,
    DIAG_SPAN_MAX = 128,  // ticks the report lists (the digest rings hold no more)
};

// Seats the lines list: the player count, 1..8 (2 when unset).
static int32_t diag_seats(void) {
    const int32_t n = rb_players();
    return n > int32_t(DIAG_SEATS_MAX) ? int32_t(DIAG_SEATS_MAX) : n;
}

// Appends to a line buffer, keeping it terminated when it fills.
static void diag_append(char* line, size_t* used, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
static void diag_append(char* line, size_t* used, const char* fmt, ...) {
    if (*used >= DIAG_LINE_CAP - 1) return;
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(line + *used, DIAG_LINE_CAP - *used, fmt, args);
    va_end(args);
    if (n > 0) *used = *used + size_t(n) < DIAG_LINE_CAP ? *used + size_t(n) : DIAG_LINE_CAP - 1;
}

// ---- audit ----

// The audit digest of the machine now: the core digest with the PC word replaced by the sticky PC
// when the PC is no safe resume PC (a check point's PC is what a snapshot of this tick stores).
static uint32_t audit_core_now(void) {
    GuestCpuContext* cpu = rb_cpu();
    if (!cpu) return 0;
    GuestCpuContext copy = *cpu;
    if (!psx_netplay_rb_safe_resume_pc(copy.pc)) copy.pc = g_last_good_bb_pc;
    return netplay_core_digest(&copy);
}

void rb_log_resim_tick_audit(uint32_t tick, const char* label) {
    uint32_t core;
    if (label[0] == 'a') {
        core = g_resim_audit_valid && tick && g_resim_audit_sim == tick - 1 ? g_resim_audit_core : audit_core_now();
    } else {
        core = audit_core_now();
        g_resim_audit_valid = 1;
        g_resim_audit_sim = tick;
        g_resim_audit_core = core;
    }
    char line[DIAG_LINE_CAP];
    size_t used = 0;
    diag_append(line, &used, "krovaneth: rb audit %s sim=%u dig=%08x core=%08x av=00000000 cd=00000000 cyc=%llu",
                label, tick, core, core, static_cast<unsigned long long>(psx_cycle_count));
    for (int32_t seat = 0; seat < diag_seats(); ++seat) {
        RbeInputFrame f{};
        if (g_rb && qnet_rb_get_sealed_frame(g_rb, seat, tick, &f) && f.valid)
            diag_append(line, &used, " s%d=%04x%s", seat, f.buttons, f.analog ? "A" : "");
        else
            diag_append(line, &used, " s%d=----", seat);
    }
    rb_log("%s", line);
}

// ---- CPU split ----

void rb_log_cpu_digest_split(const GuestCpuContext* context, const char* label) {
    if (!context) return;
    const uint32_t gpr = crc32_compute(context->gpr, sizeof context->gpr);
    const uint32_t hi_lo = crc32_compute(&context->hi, sizeof context->hi + sizeof context->lo);
    const uint32_t cop0 = crc32_compute(&context->cop0[COP0_SR], 3 * sizeof(uint32_t));  // SR, Cause, EPC
    const uint32_t gte = crc32_compute(context->gte_data, sizeof context->gte_data + sizeof context->gte_ctrl);
    rb_log("krovaneth: rb cpu-split %s raw_pc=%08x sticky=%08x gpr=%08x hi_lo=%08x cop0=%08x gte=%08x", label,
           context->pc, g_last_good_bb_pc, gpr, hi_lo, cop0, gte);
    if (std::strcmp(label, "fin") != 0 && std::strcmp(label, "abort") != 0 && std::strcmp(label, "post") != 0) return;
    char line[DIAG_LINE_CAP];
    size_t used = 0;
    diag_append(line, &used, "krovaneth: rb gpr-dump %s", label);
    for (int r = 0; r < 32; ++r) diag_append(line, &used, " r%02d=%08x", r, context->gpr[r]);
    rb_log("%s", line);
    interrupts_log_last_vblank_irqctx(label);
}

// ---- abort parts ----

void rb_log_abort_parts(uint32_t tick, const GuestCpuContext* context) {
    if (!context) return;
    GuestCpuContext copy = *context;
    copy.pc = 0;
    NetplayCoreDigestParts core{};
    netplay_core_digest_parts(&copy, &core);
    NetplaySioDigestParts sio{};
    netplay_sio_digest_parts(&sio);
    rb_log("krovaneth: rb abort-parts sim=%u cpu=%08x clk=%08x tim=%08x ram=%08x dirty=%08x spad=%08x dma=%08x "
           "sio=%08x sioP=%08x/%08x/%08x/%08x/%08x aux=%08x cd=%08x av=%08x",
           tick, core.cpu, core.clocks, core.timers, core.ram, core.dirty, netplay_spad_digest(), netplay_dma_digest(),
           netplay_sio_digest(), sio.part[0], sio.part[1], sio.part[2], sio.part[3], sio.part[4], netplay_aux_digest(),
           netplay_cdrom_digest(), netplay_av_digest());
}

// ---- divergence report ----

// One line per tick: each seat's sealed row ("P" predicted) beside the input history's, "!" where
// they differ in buttons or sticks.
static void report_seals(uint32_t load, uint32_t tip) {
    if (!qnet_rb_inputs_sealed(g_rb) || tip < load) {
        rb_log("krovaneth: rb POST-DIVERGE seals: (none \xE2\x80\x94 inputs not sealed or empty span)");
        return;
    }
    rb_log("krovaneth: rb POST-DIVERGE seals (btn; P=predicted):");
    for (uint32_t t = load; t <= tip && t - load < DIAG_SPAN_MAX; ++t) {
        char line[DIAG_LINE_CAP];
        size_t used = 0;
        diag_append(line, &used, "  t=%u", t);
        for (int32_t seat = 0; seat < diag_seats(); ++seat) {
            RbeInputFrame s{}, h{};
            const bool sealed = qnet_rb_get_sealed_frame(g_rb, seat, t, &s) && s.valid;
            const bool hist = g_b.hist && rbe_ih_get(g_b.hist, seat, t, &h) && h.valid;
            if (sealed)
                diag_append(line, &used, " s%d=%04x%s", seat, s.buttons, s.predicted ? "P" : "");
            else
                diag_append(line, &used, " s%d=----", seat);
            const bool differ = sealed && hist &&
                                (s.buttons != h.buttons || s.stick_x != h.stick_x || s.stick_y != h.stick_y);
            if (hist)
                diag_append(line, &used, "/h=%04x%s", h.buttons, differ ? "!" : "");
            else
                diag_append(line, &used, "/h=----");
        }
        rb_log("%s", line);
    }
}

// The frame digests of both peers over the span and the first tick where they differ.
static void report_frame_digests(uint32_t load, uint32_t tip) {
    if (!g_b.hc || tip < load) return;
    rb_log("krovaneth: rb POST-DIVERGE fc (local/peer core):");
    uint32_t local_n = 0, peer_n = 0, both = 0, ok = 0;
    bool mismatch = false;
    uint32_t first = 0, first_local = 0, first_peer = 0;
    for (uint32_t t = load; t <= tip && t - load < DIAG_SPAN_MAX; ++t) {
        uint32_t l = 0, p = 0;
        const bool has_l = rbe_hc_local_digest(g_b.hc, t, &l) != 0;
        const bool has_p = rbe_hc_peer_digest(g_b.hc, t, &p) != 0;
        local_n += has_l;
        peer_n += has_p;
        const char* verdict = "";
        if (has_l && has_p) {
            ++both;
            if (l == p) {
                ++ok;
                verdict = " ok";
            } else {
                verdict = " MISMATCH";
                if (!mismatch) {
                    mismatch = true;
                    first = t, first_local = l, first_peer = p;
                }
            }
        }
        rb_log("  t=%u L=%08x%s P=%08x%s%s", t, has_l ? l : 0, has_l ? "" : "?", has_p ? p : 0, has_p ? "" : "?",
               verdict);
    }
    rb_log("krovaneth: rb POST-DIVERGE fc coverage local=%u peer=%u both=%u ok=%u span=%u", local_n, peer_n, both, ok,
           tip - load + 1);
    if (mismatch)
        rb_log("krovaneth: rb POST-DIVERGE fc FIRST_MISMATCH t=%u local=%08x peer=%08x (POST tip=%u \xE2\x80\x94 fork was "
               "%u ticks earlier)",
               first, first_local, first_peer, tip, tip - first);
    else if (!peer_n)
        rb_log("krovaneth: rb POST-DIVERGE fc FIRST_MISMATCH: none \xE2\x80\x94 peer FC hole (0 peer digests in "
               "load..tip; relay loss?)");
    else if (!both)
        rb_log("krovaneth: rb POST-DIVERGE fc FIRST_MISMATCH: none \xE2\x80\x94 no overlapping local+peer FC ticks in "
               "ring");
    else
        rb_log("krovaneth: rb POST-DIVERGE fc FIRST_MISMATCH: none in ring (%u overlapping FC ok \xE2\x80\x94 tip cores "
               "matched; wire dig_m is core-only)",
               ok);
}

void rb_log_divergence_report(const char* reason) {
    if (!qnet_rb_is_active(g_rb)) return;  // the episode's span is gone with it
    const uint32_t load = qnet_rb_get_load_tick(g_rb), tip = qnet_rb_get_target_tick(g_rb);
    rb_log("krovaneth: rb POST-DIVERGE diag epoch=%u load=%u tip=%u seal_base=%u span=%u sealed=%d why=%s",
           qnet_rb_get_epoch_id(g_rb), load, tip, qnet_rb_get_seal_base_tick(g_rb), qnet_rb_get_seal_span(g_rb),
           int(qnet_rb_inputs_sealed(g_rb)), reason);
    report_seals(load, tip);
    report_frame_digests(load, tip);
}
