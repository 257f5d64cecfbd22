// The front end's pump and frame end, the memory-card agreement and the guest's save sandbox.
//
// Every session begins with the memory-card agreement: the host probes the guest with the size
// and checksum of its two cards; a guest holding the same cards answers "match", otherwise the
// host transfers its cards and the guest imports them. No tick is admitted before it ends, so
// both machines start from the same cards. A guest keeps its saves and cards in a "netplay"
// sandbox folder for the match; shutdown gives the old folders back.
//
// The frame end advances the session's tick. In rollback mode it also asks for the tick's
// snapshot and exchanges each live tick's core digest (the boot digest gate waits for tick 0's).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio_input/memcard.h"
#include "base/crc32.h"
#include "base/env_switch.h"
#include "core/interrupt_check.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "disc/mdec.h"
#include "gpu/gpu.h"
#include "net/psx_lobby_client.h"
#include "net/psx_netplay_commit_repeats.h"
#include "net/psx_netplay_diag.h"
#include "net/psx_netplay_seat_digests.h"
#include "net/psx_netplay_state.h"
#include "net/qnet_ice_state.h"
#include "net/qnet_protocol.h"
#include "net/qnet_session.h"
#include "state/netplay_state_digest.h"
#include "state/psx_netplay_rb.h"
#include "state/savestate.h"

enum : int32_t {
    NP_XFER_EXTRA_PUMPS = 12,
    NP_OP_MEMCARDS = 2,
    NP_CARD_BYTES = 131072,
    NP_SIGNAL_TEXT = 2048,
};

/* ------------------------------------------------------------------------ memory cards */

// The two cards as one blob; nullptr when a present card cannot be exported. Caller frees.
static uint8_t* build_mc_blob(void) {
    uint8_t* blob = static_cast<uint8_t*>(std::calloc(1, NP_MC_BLOB_BYTES));
    if (!blob) return nullptr;
    for (int slot = 0; slot < 2; slot++) {
        if (!memcard_is_present(slot)) continue;
        blob[slot] = 1;
        if (memcard_export_raw(slot, blob + 4 + slot * NP_CARD_BYTES) != 0) {
            std::free(blob);
            return nullptr;
        }
    }
    return blob;
}

static int import_mc_blob(const uint8_t* data, uint32_t size) {
    if (!data || size < NP_MC_BLOB_BYTES) return 0;
    for (int slot = 0; slot < 2; slot++)
        if (data[slot] && memcard_import_raw(slot, data + 4 + slot * NP_CARD_BYTES) != 0) return 0;
    return 1;
}

static void host_start_mc_agreement(void) {
    if (g_np.local_slot != 0 || !np_running() || g_np.mc_synced || g_np.mc_probe_sent || g_np.barrier_state) return;
    if (qnet_session_state_busy(g_np.session) || qnet_session_state_take_ready(g_np.session, nullptr, nullptr, nullptr, nullptr))
        return;
    uint8_t* blob = build_mc_blob();
    if (blob && qnet_session_state_probe(g_np.session, NP_OP_MEMCARDS, 0, NP_MC_BLOB_BYTES,
                                         qnet_checksum(blob, NP_MC_BLOB_BYTES)) == 0) {
        g_np.mc_probe_sent = 1;
        g_np.barrier_state = 1;
    } else {
        g_np.mc_synced = 1;  // nothing to agree on
    }
    std::free(blob);
}

static void host_barrier_step(void) {
    if (g_np.local_slot != 0) return;
    np_barrier_host_step();
    uint8_t match = 0;
    if (g_np.barrier_state == 1 && qnet_session_state_probe_take_reply(g_np.session, &match)) {
        qnet_session_state_probe_finish(g_np.session);
        if (match) {
            g_np.mc_synced = 1;
            g_np.barrier_state = 0;
            return;
        }
        uint8_t* blob = build_mc_blob();
        if (blob && qnet_session_state_begin(g_np.session, NP_OP_MEMCARDS, 0, blob, NP_MC_BLOB_BYTES) == 0) {
            g_np.barrier_state = 2;
        } else {
            g_np.mc_synced = 1;
            g_np.barrier_state = 0;
        }
        std::free(blob);
    }
}

static void guest_probe_step(void) {
    if (g_np.local_slot == 0) return;
    uint8_t op = 0, arg = 0;
    uint32_t size = 0, hash = 0;
    if (!qnet_session_state_probe_pending(g_np.session, &op, &arg, &size, &hash)) return;
    if (op != NP_OP_MEMCARDS || size == 0) {
        np_barrier_guest_probe(op, arg, size, hash);
        return;
    }
    uint8_t* blob = build_mc_blob();
    const int match = blob && size == NP_MC_BLOB_BYTES && qnet_checksum(blob, NP_MC_BLOB_BYTES) == hash;
    std::free(blob);
    qnet_session_state_probe_reply(g_np.session, match);
    if (match) g_np.mc_synced = 1;
}

static void transfer_step(void) {
    uint8_t op = 0, arg = 0;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!qnet_session_state_take_ready(g_np.session, &op, &arg, &data, &size)) return;
    if (op != NP_OP_MEMCARDS && np_barrier_transfer_ready(op, arg, data, size)) return;
    if (op == NP_OP_MEMCARDS && data && size) {
        if (g_np.local_slot == 0 || import_mc_blob(data, size)) {
            g_np.mc_synced = 1;
            g_np.admitted = 0;
            g_np.staged_valid = 0;
        } else {
            std::fprintf(stderr, "psx_netplay: memory cards from the host could not be imported\n");
        }
    }
    qnet_session_state_finish(g_np.session, 0);
    g_np.barrier_state = 0;
}

/* ------------------------------------------------------------------------ pump */

static void drain_lobby_signals(void) {
    if (!g_np.ice && !psx_lobby_connected()) return;
    psx_lobby_pump();
    int type = 0, flag = 0;
    static char text[NP_SIGNAL_TEXT];
    while (psx_lobby_poll_signal(&type, &flag, text, sizeof text)) {
        QNetIceSignal signal{};
        signal.kind = type == 1 ? 2 : type == 3 ? 4 : type;
        signal.flag = uint8_t(flag);
        std::snprintf(signal.text, sizeof signal.text, "%s", text);
        qnet_session_push_signal(g_np.session, &signal);
    }
}

// The watermark the last heal line printed (-1: none yet).
static int64_t s_heal_logged = -1;

// Peer frame commits: their digests go to the hash confirmation and tick 0's to the boot gate,
// except those the rollback layer holds back while a re-replay primes the confirmation.
void np_note_peer_frame_commits(void) {
    uint32_t tick = 0, digest = 0;
    int seat = 0;
    while (qnet_session_take_rb_frame_commit(g_np.session, &tick, &digest, &seat)) {
        if (!g_np.rollback) continue;
        if (psx_netplay_rb_ignore_peer_frame_commit(tick, digest)) continue;
        if (tick == 0) psx_netplay_rb_boot_dig0_note_peer(digest);
        np_note_peer_commit_lag(tick);
        rbe_hc_note_peer_of(&g_np.hash_confirm, rbe_hc_peer_index(g_np.local_slot, seat), tick, digest);
        np_seat_digests_note(&g_np.hash_confirm, seat, tick, digest);
    }
}

static void np_drain_peer_frame_commits(void) {
    np_note_peer_frame_commits();
    if (!g_np.rollback) return;
    if (rbe_hc_heal_stale_gap(&g_np.hash_confirm)) {
        const uint32_t resolved = rbe_hc_resolved_through(&g_np.hash_confirm);
        if (s_heal_logged != int64_t(resolved)) {
            s_heal_logged = resolved;
            std::printf("krovaneth: rb hash_confirm heal stale gap \xE2\x86\x92 resolved=%u\n", resolved);
        }
    }
    np_check_core_divergence();
}

void np_pump_session(void) {
    if (!np_active()) return;
    drain_lobby_signals();
    qnet_session_pump(g_np.session);
    if (qnet_session_state_busy(g_np.session))
        for (int i = 0; i < NP_XFER_EXTRA_PUMPS; i++) qnet_session_pump(g_np.session);
    np_drain_peer_frame_commits();
    if (g_np.rollback) {
        if (np_running()) np_rollback_reconcile_wire();
        psx_netplay_rb_pump();
    }
    guest_probe_step();
    if (np_running() && g_np.barrier_state == 3) np_stage_protocol_save();
    transfer_step();
    np_barrier_load_step();
    host_barrier_step();
    host_start_mc_agreement();
}

void psx_netplay_pump(void) {
    if (!np_active()) return;
    if (g_np.rollback && psx_netplay_rb_is_resimulating()) {
        drain_lobby_signals();
        qnet_session_pump(g_np.session);
        np_drain_peer_frame_commits();
        psx_netplay_rb_poll_replay_stall();
        psx_netplay_diag_tick();
        return;
    }
    np_pump_session();
    psx_netplay_diag_tick();
}

void psx_netplay_poll_snap(GuestCpuContext* context, uint32_t check_pc) {
    if (!np_active() || !g_np.rollback) return;
    psx_netplay_rb_poll(context, check_pc);
    psx_netplay_rb_flush_resume();
}

/* ------------------------------------------------------------------------ frame end */

static NpCommitRepeats s_repeats;

void np_commit_repeats_reset(void) {
    np_commit_repeats_clear(&s_repeats);
    s_heal_logged = -1;
}

static void send_commit(void*, uint32_t tick, uint32_t digest) {
    qnet_session_send_rb_frame_commit(g_np.session, tick, digest);
}

// A seat that has ended commits no more ticks, so its repeats stop with them: a corrected commit of
// its last ticks that was lost, or overtaken on the way by the mispredicted one it replaced, would
// stay wrong in the peer's rings, and the end judges by them. While it lingers it sends again its
// digest of each of its last ticks and of every tick past its watermark, never of the tick it ended
// at or later: its ring's digests there are of ticks a realignment took back.
enum : uint32_t { NP_FINAL_COMMIT_TICKS = 32 };

void np_resend_final_commits(uint32_t end_tick) {
    const RbeHashConfirm* hc = &g_np.hash_confirm;
    if (!g_np.rollback || !g_np.session || !end_tick) return;
    uint32_t first = end_tick > NP_FINAL_COMMIT_TICKS ? end_tick - NP_FINAL_COMMIT_TICKS : 0;
    const uint32_t unconfirmed = hc->confirmed_set ? hc->confirmed_through + 1 : 0;
    if (hc->confirmed_through != RBE_HC_TICK_NEVER_ADVANCES && unconfirmed < first) first = unconfirmed;
    if (end_tick - first > RBE_HC_TICKS) first = end_tick - RBE_HC_TICKS;
    uint32_t digest = 0;
    for (uint32_t t = first; t < end_tick; t++)
        if (rbe_hc_local_digest(hc, t, &digest)) qnet_session_send_rb_frame_commit(g_np.session, t, digest);
}

// Tick 0 and every 32nd tick also digest the devices (VRAM, SPU RAM among them) for the live
// digest line; the other ticks keep to the core parts the commit needs.
enum : uint32_t { NP_FULL_DIGEST_EVERY = 32 };
// 8 MDEC activity periods of 10 ms, plus its 5 ms margin.
enum : unsigned { NP_MOVIE_RECENT_PERIODS = 8 };

// The PC is left out: a snapshot resumes at a safe resume PC, which may stand in for the live one,
// so a replayed tick can present the same game state with another PC than the live tick had.
static uint32_t commit_digest_parts(uint32_t t, NetplayCoreDigestParts* out) {
    GuestCpuContext present;
    psx_netplay_rb_cpu_for_present_digest(&present, g_np.cpu);
    NetplayCoreDigestParts& core = *out;
    netplay_core_digest_parts(&present, &core);
    NpDigestParts p{};
    p.tick = t;
    p.cpu = core.cpu;
    p.clocks = core.clocks;
    p.timers = core.timers;
    p.ram = core.ram;
    p.dirty = core.dirty;
    p.core = core.core;
    const bool full = t % NP_FULL_DIGEST_EVERY == 0;
    if (full) {
        p.av = netplay_av_digest();
        p.cd = netplay_cdrom_digest();
        p.spu = netplay_spu_digest();
        p.mdec = netplay_mdec_digest();
        uint8_t bytes[8];
        for (int i = 0; i < 4; i++) {
            bytes[i] = uint8_t(p.spu >> (8 * i));
            bytes[4 + i] = uint8_t(p.mdec >> (8 * i));
        }
        p.aux = crc32_compute(bytes, sizeof bytes);
    }
    np_part_ring_put(&p, full);
    return core.core;
}

// The tick's core digest: kept for the hash confirmation and sent to the peer, with the repeats due
// (net/psx_netplay_commit_repeats.h), unless this seat knows it ran the tick on a guess whose
// correction is owed. A replayed tick sends its corrected digest again, replacing the mispredicted
// one. A live tick run while the rollback layer holds the tip is committed too, like any live
// tick: its digest is the only one either seat will ever have for it, and without it neither seat
// could confirm past that tick until it left both digest rings (128 ticks), holding the agreed
// watermark, and so every load, back as far; a replay from there needs input rows the history no
// longer holds.
//
// While a 24-bit movie plays (the MDEC decoded a colour picture within the last 85 ms of guest
// time), the movie lockstep keeps the seats together, not the digests: live ticks commit nothing.
// A replay's ticks still do, as they replace commits sent before. Once both seats commit again,
// the confirmation passes the ticks neither committed.
//
// Answers whether it took the digest, with the parts (taken with the PC cleared) in *parts.
static bool np_emit_frame_commit(uint32_t t, NetplayCoreDigestParts* parts) {
    if (!g_np.cpu || !g_np.session) return false;
    if (gpu_display_is_depth24() && mdec_recently_active(NP_MOVIE_RECENT_PERIODS) && !psx_netplay_rb_is_resimulating())
        return false;
    const uint32_t core = commit_digest_parts(t, parts);
    rbe_hc_note_local(&g_np.hash_confirm, t, core);
    if (t == 0) psx_netplay_rb_boot_dig0_note_local(core);
    if (psx_netplay_rb_is_resimulating()) {
        send_commit(nullptr, t, core);
    } else {
        const uint32_t guess = psx_netplay_rb_guess_owed_from();
        if (!np_commit_withheld(&g_np.hash_confirm, t, guess)) send_commit(nullptr, t, core);
        np_commit_repeats_after_live_tick(&s_repeats, &g_np.hash_confirm, t, guess, send_commit, nullptr);
    }
    rbe_hc_heal_stale_gap(&g_np.hash_confirm);
    np_check_core_divergence();
    return true;
}

// The live machine at the end of live tick t: the session stands at t + 1 next. The digest is the
// commit's parts with the live registers (PC included), as the shutdown line takes it.
static void note_live_machine(uint32_t t, bool digested, const NetplayCoreDigestParts* parts) {
    g_np.live_tick = t + 1;
    g_np.live_core = digested ? netplay_core_digest_with_cpu(parts, g_np.cpu) : 0;
    g_np.live_valid = digested ? 1 : 0;
    g_np.live_behind = 0;
}

// Where the tick's snapshot resumes: the compiled code's interrupt resume PC, else the PC of the
// last interrupt check, else the context's own PC.
static uint32_t snap_resume_pc(void) {
    const uint32_t irq = psx_compiled_irq_resume_pc();
    if (irq && psx_netplay_rb_safe_resume_pc(irq)) return irq;
    const uint32_t check = psx_last_irq_check_pc();
    if (check && psx_netplay_rb_safe_resume_pc(check)) return check;
    return g_np.cpu->pc;
}

void psx_netplay_finish_frame(void) {
    if (!np_active()) return;
    np_cd_bisect_frame_end(np_tick());
    // Every frame ends on one instant: pending cycles folded in and every device caught up to
    // them. Digests and snapshots see the machine from here; left lazy, what they saw would
    // depend on when something last synced the devices (a snapshot does), which differs between
    // a live tick, a replayed tick and the peer's.
    if (g_np.rollback) psx_devices_mmio_sync();
    if (g_np.rollback && psx_netplay_rb_is_resimulating()) {
        const uint32_t t = np_tick();
        qnet_session_pump(g_np.session);
        if (np_running()) np_rollback_reconcile_wire();
        psx_netplay_rb_pump();
        psx_netplay_rb_ownership_step();
        psx_netplay_rb_finish_frame();
        NetplayCoreDigestParts parts{};
        np_emit_frame_commit(t, &parts);
        // The replay has brought the machine back up to where the live machine stood.
        if (t + 1 >= g_np.live_tick) g_np.live_behind = 0;
        np_drain_peer_frame_commits();
        g_np.frames_finished++;
        g_np.admitted = 0;
        g_np.staged_valid = 0;
        return;
    }
    if (!g_np.admitted) return;  // a frame that ran without an admitted tick belongs to no tick
    const uint32_t t = np_tick();
    const uint32_t moves = g_np.rb_tick_moves;
    if (g_np.rollback) {
        NetplayCoreDigestParts parts{};
        note_live_machine(t, np_emit_frame_commit(t, &parts), &parts);
    }
    np_fault_frame_end(t);  // after the tick's digest, before its snapshot
    if (g_np.rollback) {
        if (psx_netplay_rb_tip_holding() && np_running()) np_rollback_reconcile_wire();
        psx_netplay_rb_pump();
        psx_netplay_rb_request_snap(t);
        if (g_np.cpu) psx_netplay_rb_poll(g_np.cpu, snap_resume_pc());
        psx_netplay_rb_ownership_step();
    }
    g_np.frames_finished++;
    if (g_np.rb_tick_moves != moves) {
        // A realignment during this frame end set the session's tick to the frame after its
        // snapshot, the one the guest runs next: advancing over it would leave the session a tick
        // ahead of the guest for good. Its load, when already applied, admitted that frame.
        return;
    }
    g_np.admitted = 0;
    qnet_session_advance(g_np.session);
}

int psx_netplay_on_rb_snap_loaded(void) {
    if (!np_active()) return 0;
    np_pad_continuity_after_snap_load();
    g_np.live_behind = 1;
    g_np.admitted = 0;
    g_np.staged_valid = 0;
    return 1;
}

/* ------------------------------------------------------------------------ saves */

// The BIOS token and word-sum in force before the sandbox, which configures saves without them.
static char s_saved_token[64];
static uint32_t s_saved_wordsum;

static void sandbox_folder(const char* root, char* out, size_t size) {
    if (!root || !root[0]) {
        std::snprintf(out, size, "saves/netplay");
        return;
    }
    size_t n = std::strlen(root);
    while (n > 1 && (root[n - 1] == '/' || root[n - 1] == '\\')) n--;
    std::snprintf(out, size, "%.*s/netplay", int(n), root);
}

void np_enter_guest_sandbox(void) {
    const char* root = savestate_root_dir();
    if (!root || !root[0]) root = savestate_dir();
    savestate_get_integrity(&g_np.bios_checksum, &g_np.entry_pc);
    const char* token = savestate_bios_token();
    std::snprintf(s_saved_token, sizeof s_saved_token, "%s", token ? token : "");
    s_saved_wordsum = savestate_openbios_wordsum();
    std::snprintf(g_np.saved_state_root, sizeof g_np.saved_state_root, "%s", root ? root : "");
    for (int slot = 0; slot < 2; slot++) {
        const char* path = nullptr;
        uint8_t first[2];
        int present = 0, dirty = 0;
        char* dst = slot == 0 ? g_np.saved_card1 : g_np.saved_card2;
        dst[0] = 0;
        if (memcard_debug_info(slot, &path, first, &present, &dirty) == 0 && path && path[0])
            std::snprintf(dst, NP_PATH_MAX, "%s", path);
    }
    char folder[NP_PATH_MAX + 16];
    sandbox_folder(g_np.saved_state_root, folder, sizeof folder);
    savestate_configure(folder, g_np.bios_checksum, g_np.entry_pc, nullptr, 0);
    memcard_rebind_dir(folder);
    g_np.guest_sandbox = 1;
    std::printf("krovaneth: netplay guest sandbox -> %s\n", folder);
}

void np_leave_guest_sandbox(void) {
    memcard_flush_all();
    memcard_rebind_paths(g_np.saved_card1[0] ? g_np.saved_card1 : nullptr,
                         g_np.saved_card2[0] ? g_np.saved_card2 : nullptr);
    memcard_reload_bound();
    // The token and word-sum of before the sandbox: the sandbox's own configuration has none,
    // and restoring with it would move every later save into a token-less folder.
    if (g_np.saved_state_root[0])
        savestate_configure(g_np.saved_state_root, g_np.bios_checksum, g_np.entry_pc,
                            s_saved_token[0] ? s_saved_token : nullptr, s_saved_wordsum);
    g_np.guest_sandbox = 0;
}

void psx_netplay_bind_guest_saves(void) {
    if (!np_active()) return;
    savestate_get_integrity(&g_np.bios_checksum, &g_np.entry_pc);
    if (g_np.local_slot != 0 && !g_np.guest_sandbox) np_enter_guest_sandbox();
}

uint64_t psx_netplay_state_xfer_progress(void) {
    if (!g_np.session) return 0;
    QNetSessionStats st{};
    qnet_session_get_stats(g_np.session, &st);
    if (!st.xfer_active || !st.xfer_size) return 0;
    return (uint64_t(st.xfer_size) << 32) | st.xfer_progress;
}
