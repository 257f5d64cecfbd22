// The save/load barrier: a save or load of a slot that the host (seat 0) coordinates with the
// guest, so that both end up with the same slot file, or the same machine state, and go on in
// lockstep.
//
// Save: the host picks a target tick a little past the input delay and tells the guest (a probe
// of size 0 carrying the tick); each peer writes its own slot at that tick. Once the guest
// reports its write, the host probes with its file's size and checksum; equal files end the
// barrier, different ones are sent to the guest, which replaces its file with the host's.
// Load: the host probes with its file; a guest holding the same (loadable) file loads its own,
// otherwise it receives and loads the host's. After the load both peers hard-resynchronise their
// input rings, prime the delay window and meet at the load-ready probe; the admit then resumes
// lockstep (barrier state 9 -> 0 in the admission file).
//
// Everything here runs inside the session pump, in the pump's order: the guest's probe handling,
// save staging, transfer completion, load application and the host's barrier steps.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/psx_netplay_seat_digests.h"
#include "net/psx_netplay_state.h"
#include "net/qnet_protocol.h"
#include "net/qnet_session.h"
#include "state/psx_netplay_rb.h"
#include "state/savestate.h"

enum : int32_t {
    NP_OP_SAVE = 0,
    NP_OP_LOAD = 1,
    NP_OP_MEMCARDS = 2,
    NP_OP_MEDIA_KF = 3,
    NP_SLOT_LAST = 11,
    NP_REASON_CAP = 193,
    NP_TARGET_LEAD = 2,  // ticks past the input delay, so the guest hears of the target in time
};
enum : uint32_t { NP_LOAD_READY_HASH = 0x4C4F4144 };  // "LOAD"

static const PsxNetPad kIdlePad = {0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1, 1};
static const char kSaveComplete[] = "netplay save complete";

static int clamp_slot(int slot) { return slot < 0 ? 0 : slot > NP_SLOT_LAST ? NP_SLOT_LAST : slot; }
static int is_host(void) { return g_np.local_slot == 0; }

static void clear_fmv_hold(const char* reason) {
    if (g_np.rollback) psx_netplay_rb_clear_fmv_desync_hold(reason);
}

// A slot file's size and checksum; 0 when it cannot be read.
static int slot_fingerprint(int slot, uint32_t* size, uint32_t* hash) {
    void* data = nullptr;
    size_t n = 0;
    if (!savestate_read_slot(slot, &data, &n)) return 0;
    *size = uint32_t(n);
    *hash = qnet_checksum(data, n);
    std::free(data);
    return 1;
}

// Nothing new starts while a barrier runs, a probe or transfer is under way or the cards are
// not agreed yet.
static int barrier_can_start(void) {
    return g_np.barrier_state == 0 && g_np.mc_synced && !qnet_session_state_busy(g_np.session) &&
           !qnet_session_state_take_ready(g_np.session, nullptr, nullptr, nullptr, nullptr);
}

static void enter_load_applying(int slot) {
    np_clear_starvation();
    g_np.barrier_slot = slot;
    g_np.barrier_state = 8;
    g_np.load_applied = g_np.load_ready_acked = g_np.load_sync_committed = g_np.load_apply_failed = 0;
    g_np.admitted = g_np.staged_valid = 0;
    g_np.local_pad_valid = g_np.live_pad_valid = 0;
}

/* ------------------------------------------------------------------------ requests */

int psx_netplay_request_save(int slot) {
    if (!np_active() || !np_running()) return 0;
    if (!is_host() || !barrier_can_start()) return 1;
    slot = clamp_slot(slot);
    const uint32_t now = np_tick();
    const uint32_t target = now + uint32_t(psx_netplay_input_delay()) + NP_TARGET_LEAD;
    if (qnet_session_state_probe(g_np.session, NP_OP_SAVE, uint8_t(slot), 0, target) != 0) return 1;
    g_np.barrier_slot = slot;
    g_np.save_target_tick = target;
    g_np.barrier_state = 3;
    g_np.save_staged = g_np.save_written = 0;
    std::printf("krovaneth: netplay save slot=%d \xE2\x80\x94 coordinating local writes (target sim=%u, now=%u)\xE2\x80\xA6\n",
                slot, target, now);
    return 1;
}

int psx_netplay_request_load(int slot) {
    if (!np_active() || !np_running()) return 0;
    if (!is_host() || !barrier_can_start()) return 1;
    slot = clamp_slot(slot);
    char reason[NP_REASON_CAP];
    if (!savestate_slot_compatible(slot, reason, sizeof reason)) {
        std::printf("krovaneth: netplay load slot=%d refused \xE2\x80\x94 %s (resave with this build: Shift+F%d)\n", slot,
                    reason[0] ? reason : "incompatible", slot + 1);
        return 1;
    }
    uint32_t size = 0, hash = 0;
    if (!slot_fingerprint(slot, &size, &hash)) return 1;
    if (qnet_session_state_probe(g_np.session, NP_OP_LOAD, uint8_t(slot), size, hash) != 0) return 1;
    g_np.barrier_slot = slot;
    g_np.barrier_state = 6;
    g_np.load_applied = 0;
    g_np.load_apply_failed = 0;
    std::printf("krovaneth: netplay load slot=%d \xE2\x80\x94 hash probe (%u bytes)\n", slot, size);
    return 1;
}

/* ------------------------------------------------------------------------ after a load */

void np_commit_load_sync(void) {
    if (g_np.load_sync_committed || !g_np.session) return;
    qnet_session_set_input_send_suppress(g_np.session, 1);
    qnet_session_hard_resync(g_np.session);
    PsxNetPad pad = kIdlePad;
    if (g_np.local_pad_valid) {
        const uint8_t analog = g_np.local_pad.analog;
        pad = g_np.local_pad;
        psx_netplay_normalize_pad(&pad);
        pad.analog = analog;
    }
    QNetInputFrame frame{};
    np_encode_pad(&pad, &frame);
    qnet_session_prime_delay_inputs(g_np.session, frame.payload, NP_PAYLOAD_BYTES);
    g_np.local_pad = pad;
    g_np.local_pad_valid = 1;
    rbe_hc_reset(&g_np.hash_confirm);
    np_seat_digests_reset();
    np_commit_repeats_reset();
    np_reconcile_reset();
    g_np.save_armed_valid = 0;  // ticks start over: a later save may reuse a target
    g_np.load_sync_committed = 1;
    g_np.admitted = g_np.staged_valid = 0;
    clear_fmv_hold("netplay load sync");
}

// State 8: the queued load has been carried out (or has failed) at a check point.
static void load_application_step(void) {
    if (g_np.barrier_state != 8 || savestate_pending()) return;
    if (savestate_take_load_failed()) {
        std::printf("krovaneth: netplay load slot=%d \xE2\x80\x94 apply failed (incompatible or missing .pst) \xE2\x80\x94 "
                    "aborting barrier\n", g_np.barrier_slot);
        qnet_session_state_finish(g_np.session, 0);
        g_np.load_applied = g_np.load_ready_acked = g_np.load_sync_committed = 0;
        g_np.load_apply_failed = 1;
        g_np.barrier_state = 0;
        qnet_session_set_input_send_suppress(g_np.session, 0);
        return;
    }
    if (!g_np.load_applied && !savestate_take_load_completed()) return;
    g_np.load_applied = 1;
    g_np.load_ready_acked = g_np.load_sync_committed = 0;
    g_np.admitted = g_np.staged_valid = 0;
    g_np.local_pad_valid = g_np.live_pad_valid = 0;
    g_np.barrier_state = 9;
    if (!is_host()) {
        std::printf("krovaneth: netplay guest load slot=%d \xE2\x80\x94 applied, waiting for host\xE2\x80\xA6\n",
                    g_np.barrier_slot);
        return;
    }
    if (qnet_session_state_probe(g_np.session, NP_OP_LOAD, uint8_t(g_np.barrier_slot), 0, NP_LOAD_READY_HASH) != 0) {
        std::printf("krovaneth: netplay load slot=%d \xE2\x80\x94 ready probe failed\n", g_np.barrier_slot);
        g_np.barrier_state = 0;
        g_np.load_applied = 0;
        qnet_session_set_input_send_suppress(g_np.session, 0);
        return;
    }
    std::printf("krovaneth: netplay load slot=%d \xE2\x80\x94 applied, waiting for guest\xE2\x80\xA6\n", g_np.barrier_slot);
}

/* ------------------------------------------------------------------------ guest probes */

static void guest_load_ready_probe(void) {
    if (g_np.barrier_state == 8) {
        if (savestate_pending()) return;
        load_application_step();
    }
    if (g_np.barrier_state != 9 && !g_np.load_applied) return;
    if (qnet_session_state_probe_reply(g_np.session, 1) != 0) return;
    np_commit_load_sync();
    if (g_np.load_ready_acked) return;
    g_np.load_ready_acked = 1;
    std::printf("krovaneth: netplay load slot=%u \xE2\x80\x94 ready acked, waiting lockstep\xE2\x80\xA6\n",
                unsigned(g_np.barrier_slot));
}

static void guest_save_coordination_probe(uint8_t slot, uint32_t target) {
    if (g_np.barrier_state != 3) {
        // A copy of the probe of a save that already ended (duplicated or held back on the way)
        // would arm it again, and the guest would then wait for a hash probe that never comes.
        // It is answered again, as the session answers repeats; the host no longer listens.
        if (g_np.save_armed_valid && g_np.save_armed_slot == slot && g_np.save_armed_target == target) {
            qnet_session_state_probe_reply(g_np.session, 1);
            return;
        }
        g_np.save_armed_valid = 1;
        g_np.save_armed_slot = slot;
        g_np.save_armed_target = target;
        g_np.barrier_state = 3;
        g_np.barrier_slot = slot;
        g_np.save_target_tick = target;
        g_np.save_staged = g_np.save_written = 0;
        std::printf("krovaneth: netplay guest save slot=%u \xE2\x80\x94 armed target sim=%u\n", unsigned(slot), target);
    }
    if (savestate_pending()) return;
    if (savestate_take_save_failed()) {
        qnet_session_state_probe_reply(g_np.session, 0);
        std::printf("krovaneth: netplay guest save slot=%u \xE2\x80\x94 local write failed (no safe resume PC) \xE2\x80\x94 "
                    "aborting\n", unsigned(slot));
        g_np.barrier_state = 0;
        g_np.save_staged = g_np.save_written = 0;
        return;
    }
    if (!g_np.save_staged || g_np.save_written || !savestate_slot_exists(g_np.barrier_slot) ||
        savestate_last_save_pc() == 0)
        return;
    if (qnet_session_state_probe_reply(g_np.session, 1) != 0) return;
    g_np.save_written = 1;
    std::printf("krovaneth: netplay guest save slot=%u \xE2\x80\x94 local write done @ target sim pc=0x%08X (frozen until "
                "hash probe)\n", unsigned(g_np.barrier_slot), savestate_last_save_pc());
}

static void guest_hash_probe(uint8_t op, uint8_t slot, uint32_t size, uint32_t hash) {
    uint32_t mine_size = 0, mine_hash = 0;
    int match = slot_fingerprint(slot, &mine_size, &mine_hash) && mine_size == size && mine_hash == hash;
    if (match && op == NP_OP_LOAD) {
        char reason[NP_REASON_CAP];
        if (!savestate_slot_compatible(slot, reason, sizeof reason)) {
            std::printf("krovaneth: netplay guest load slot=%u \xE2\x80\x94 hash matched but unloadable (%s); requesting "
                        "transfer\n", unsigned(slot), reason);
            match = 0;
        }
    }
    if (qnet_session_state_probe_reply(g_np.session, match) != 0) return;
    if (!match) {
        g_np.barrier_slot = slot;
        if (op == NP_OP_SAVE) {
            g_np.barrier_state = 5;
        } else {
            g_np.barrier_state = 7;
            std::printf("krovaneth: netplay guest load slot=%u \xE2\x80\x94 hash miss, waiting for transfer\xE2\x80\xA6\n",
                        unsigned(slot));
        }
        return;
    }
    if (op == NP_OP_SAVE) {
        g_np.barrier_state = 0;
        g_np.save_staged = g_np.save_written = 0;
        std::printf("krovaneth: netplay guest save slot=%u \xE2\x80\x94 hashes match, skip transfer\n", unsigned(slot));
        clear_fmv_hold(kSaveComplete);
        return;
    }
    if (g_np.barrier_state == 8 || g_np.barrier_state == 9) return;
    savestate_request_load_protocol(slot);
    enter_load_applying(slot);
    std::printf("krovaneth: netplay guest load slot=%u \xE2\x80\x94 hashes match, applying\xE2\x80\xA6\n", unsigned(slot));
}

void np_barrier_guest_probe(uint8_t op, uint8_t arg, uint32_t size, uint32_t hash) {
    if (op == NP_OP_MEDIA_KF && size != 0) {
        const int match = psx_netplay_rb_media_kf_probe_answer(size, hash);
        if (match < 0) return;  // it overtook its episode's BEGIN
        qnet_session_state_probe_reply(g_np.session, match);
        std::printf("krovaneth: netplay MEDIA-KF probe \xE2\x80\x94 %s (size=%u crc=%08x)\n", match ? "match" : "miss", size,
                    hash);
    } else if (op == NP_OP_LOAD && size == 0 && hash == NP_LOAD_READY_HASH) {
        guest_load_ready_probe();
    } else if (size == 0) {
        guest_save_coordination_probe(arg, hash);
    } else if (op == NP_OP_SAVE || op == NP_OP_LOAD) {
        guest_hash_probe(op, arg, size, hash);
    }
}

/* ------------------------------------------------------------------------ transfers */

static void save_transfer_done(uint8_t slot, const uint8_t* data, uint32_t size) {
    if (is_host()) {
        std::printf("krovaneth: netplay save slot=%u \xE2\x80\x94 transfer complete\n", unsigned(slot));
        clear_fmv_hold(kSaveComplete);
        return;
    }
    if (!savestate_write_slot(slot, data, size)) {
        std::printf("krovaneth: netplay guest save slot=%u \xE2\x80\x94 write failed\n", unsigned(slot));
        return;
    }
    uint32_t back_size = 0, back_hash = 0;
    if (!slot_fingerprint(slot, &back_size, &back_hash) || back_size != size || back_hash != qnet_checksum(data, size)) {
        std::printf("krovaneth: netplay guest save slot=%u \xE2\x80\x94 post-CRC mismatch\n", unsigned(slot));
        return;
    }
    std::printf("krovaneth: netplay guest save slot=%u \xE2\x80\x94 synced (%zu bytes)\n", unsigned(slot), size_t(size));
    clear_fmv_hold(kSaveComplete);
}

// A load's state arrived (guest) or reached the guest (host): both load at the next check point.
static void load_transfer_done(uint8_t slot, const uint8_t* data, uint32_t size) {
    if (is_host()) {
        savestate_request_load_protocol(slot);
    } else {
        if (!savestate_request_load_blob_protocol(data, size)) {
            std::printf("krovaneth: netplay guest load slot=%u \xE2\x80\x94 blob stage failed (%zu bytes, sandbox='%s')\n",
                        unsigned(slot), size_t(size), savestate_dir());
            qnet_session_state_finish(g_np.session, 0);
            g_np.barrier_state = 0;
            return;
        }
        if (!savestate_write_slot(slot, data, size))
            std::printf("krovaneth: netplay guest load slot=%u \xE2\x80\x94 sandbox mirror failed (in-memory apply "
                        "continues)\n", unsigned(slot));
    }
    qnet_session_state_finish(g_np.session, 0);
    enter_load_applying(slot);
    std::printf("krovaneth: netplay load slot=%u \xE2\x80\x94 applying after transfer\xE2\x80\xA6\n", unsigned(slot));
}

int np_barrier_transfer_ready(uint8_t op, uint8_t arg, const uint8_t* data, uint32_t size) {
    if (!data || size == 0) return 0;
    switch (op) {
        case NP_OP_SAVE: save_transfer_done(arg, data, size); break;
        case NP_OP_LOAD: load_transfer_done(arg, data, size); return 1;
        case NP_OP_MEDIA_KF: psx_netplay_rb_media_kf_on_ready(data, size); break;
        default: return 0;
    }
    qnet_session_state_finish(g_np.session, 0);
    g_np.barrier_state = 0;
    return 1;
}

/* ------------------------------------------------------------------------ host steps */

static void host_save_coordination(void) {
    if (savestate_pending()) return;
    if (savestate_take_save_failed()) {
        std::printf("krovaneth: netplay save slot=%d \xE2\x80\x94 local write failed (no safe resume PC) \xE2\x80\x94 "
                    "aborting\n", g_np.barrier_slot);
        qnet_session_state_probe_finish(g_np.session);
        g_np.barrier_state = 0;
        g_np.save_staged = 0;
        return;
    }
    const uint32_t pc = savestate_last_save_pc();
    uint8_t written = 0;
    if (!g_np.save_staged || !savestate_slot_exists(g_np.barrier_slot) || pc == 0 ||
        !qnet_session_state_probe_take_reply(g_np.session, &written))
        return;
    qnet_session_state_probe_finish(g_np.session);
    uint32_t size = 0, hash = 0;
    if (!slot_fingerprint(g_np.barrier_slot, &size, &hash) ||
        qnet_session_state_probe(g_np.session, NP_OP_SAVE, uint8_t(g_np.barrier_slot), size, hash) != 0) {
        std::printf("krovaneth: netplay save slot=%d \xE2\x80\x94 hash probe failed\n", g_np.barrier_slot);
        g_np.barrier_state = 0;
        return;
    }
    std::printf("krovaneth: netplay save slot=%d \xE2\x80\x94 hash probe (%u bytes, pc=0x%08X)\n", g_np.barrier_slot, size,
                pc);
    g_np.barrier_state = 4;
}

// Begins sending the slot file under op; the file's size, or 0 when it could not be sent.
static size_t host_send_slot(int op) {
    void* data = nullptr;
    size_t size = 0;
    if (!savestate_read_slot(g_np.barrier_slot, &data, &size)) return 0;
    const int begun = qnet_session_state_begin(g_np.session, uint8_t(op), uint8_t(g_np.barrier_slot), data,
                                               uint32_t(size)) == 0;
    std::free(data);
    return begun ? size : 0;
}

static void host_save_reply(uint8_t match) {
    const int slot = g_np.barrier_slot;
    g_np.barrier_state = 0;
    if (match) {
        std::printf("krovaneth: netplay save slot=%d \xE2\x80\x94 hashes match, skip transfer\n", slot);
        clear_fmv_hold(kSaveComplete);
        return;
    }
    const uint32_t pc = savestate_last_save_pc();
    if (pc == 0) {
        std::printf("krovaneth: netplay save slot=%d \xE2\x80\x94 refusing null-PC transfer\n", slot);
        return;
    }
    const size_t size = host_send_slot(NP_OP_SAVE);
    if (!size) {
        std::printf("krovaneth: netplay save slot=%d \xE2\x80\x94 transfer begin failed\n", slot);
        return;
    }
    std::printf("krovaneth: netplay save slot=%d \xE2\x80\x94 transferring %zu bytes to guest (pc=0x%08X)\n", slot, size,
                pc);
    g_np.barrier_state = 5;
}

static void host_load_reply(uint8_t match) {
    const int slot = g_np.barrier_slot;
    if (match) {
        savestate_request_load_protocol(slot);
        enter_load_applying(slot);
        std::printf("krovaneth: netplay load slot=%d \xE2\x80\x94 hashes match, applying\xE2\x80\xA6\n", slot);
        return;
    }
    g_np.load_applied = g_np.load_sync_committed = 0;
    const size_t size = host_send_slot(NP_OP_LOAD);
    if (!size) {
        g_np.barrier_state = 0;
        return;
    }
    std::printf("krovaneth: netplay load slot=%d \xE2\x80\x94 transferring %zu bytes\n", slot, size);
    g_np.barrier_state = 7;
}

void np_barrier_host_step(void) {
    if (!is_host()) return;
    if (g_np.barrier_state == 3) {
        host_save_coordination();
        return;
    }
    if (g_np.barrier_state != 4 && g_np.barrier_state != 6 && g_np.barrier_state != 9) return;
    uint8_t match = 0;
    if (!qnet_session_state_probe_take_reply(g_np.session, &match)) return;
    qnet_session_state_probe_finish(g_np.session);
    if (g_np.barrier_state == 4) {
        host_save_reply(match);
    } else if (g_np.barrier_state == 6) {
        host_load_reply(match);
    } else {
        np_commit_load_sync();
        g_np.load_ready_acked = 1;
        std::printf("krovaneth: netplay load slot=%d \xE2\x80\x94 mutual ready, waiting lockstep\xE2\x80\xA6\n",
                    g_np.barrier_slot);
    }
}

void np_barrier_load_step(void) { load_application_step(); }
