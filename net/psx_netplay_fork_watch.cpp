// The fork watch's disagreement and its persistence (the header says why), and the peers' digest
// lag that the persistence reads.
#include "net/psx_netplay_fork_watch.h"

#include <algorithm>
#include <cstring>

int np_fork_watch_pick(const RbeHashConfirm* hc, int players, NpForkWatch* out) {
    NpForkWatch w{};
    if (rbe_hc_peek_mismatch(hc, &w.tick, &w.local, &w.peer)) {
        w.key = w.tick;
    } else if (players > 2 && rbe_hc_first_disagreement(hc, &w.tick, &w.local, &w.peer)) {
        const uint32_t through = rbe_hc_resolved_through(hc);
        // With the watermark resting at 99 the key is 100, the tick it waits on; the key is 0 when
        // the confirmation query answers 0.
        w.key = rbe_hc_confirm_through(hc, through) ? through + 1 : 0;
        w.past_gap = 1;
    } else {
        return 0;
    }
    if (out) *out = w;
    return 1;
}

uint32_t np_fork_watch_persist(const NpForkWatch* w, uint32_t rtt_ms, uint32_t digest_lag_ms) {
    const uint64_t rtt = std::max<uint64_t>(rtt_ms, 2 * uint64_t(digest_lag_ms));
    // With an estimate of 100 ms and a lag of 80 the round trip is 160, so (320 + 250) * 60 / 1000
    // + 1 gives 35 ticks; with both 0 the 15-tick floor stands.
    uint64_t ticks = rtt ? (2 * rtt + NP_FORK_REPLAY_ALLOW_MS) * 60 / 1000 + 1 : NP_FORK_PERSIST_TICKS;
    ticks = std::clamp<uint64_t>(ticks, NP_FORK_PERSIST_TICKS, NP_FORK_PERSIST_MAX_TICKS);
    if (w && w->past_gap) ticks = std::max<uint64_t>(ticks, NP_FORK_WATCH_PAST_GAP_TICKS);
    return uint32_t(ticks);
}

int np_fork_watch_stood(uint32_t persist, uint32_t stood_ticks, uint64_t stood_ms) {
    return stood_ticks > persist &&
           (stood_ms > uint64_t(persist) * 1000 / 60 || uint64_t(stood_ticks) > NP_FORK_CATCH_UP_TICKS_PER_FRAME * uint64_t(persist));
}

void np_fork_follow_reset(NpForkFollow* f) { *f = NpForkFollow{-1, 0, 0}; }

void np_fork_follow_restart(NpForkFollow* f, uint32_t tick, uint64_t now_ms) {
    f->seen_tick = tick;
    f->seen_ms = now_ms;
}

int np_fork_follow_look(NpForkFollow* f, uint32_t key, int correcting, uint64_t silence_ms, int may_repair,
                        uint32_t tick, uint64_t now_ms, uint32_t persist) {
    if (correcting || silence_ms > NP_FORK_QUIET_MS) {
        // Only the followed key starts afresh. A different one is not adopted here, so it begins
        // to count at the first undisturbed look where repair is allowed.
        if (f->key == int64_t(key)) np_fork_follow_restart(f, tick, now_ms);
        return 0;
    }
    if (!may_repair) return 0;
    if (f->key != int64_t(key)) {
        f->key = key;
        np_fork_follow_restart(f, tick, now_ms);
        return 0;
    }
    return np_fork_watch_stood(persist, tick - f->seen_tick, now_ms - f->seen_ms);
}

void np_digest_lag_reset(NpDigestLag* lag) { std::memset(lag, 0, sizeof *lag); }

void np_digest_lag_note_local(NpDigestLag* lag, uint32_t tick, uint32_t now_ms) {
    // Zero marks a slot as already timed, so the low bit is set: 1000 is stored as 1001. A peer's
    // digest in that same millisecond then gives a negative difference, which the signed test
    // there turns into 0.
    lag->commit_ms[tick % RBE_HC_TICKS] = now_ms | 1;
    lag->commit_tick[tick % RBE_HC_TICKS] = tick;
}

void np_digest_lag_note_peer(NpDigestLag* lag, uint32_t tick, uint32_t now_ms) {
    const uint32_t i = tick % RBE_HC_TICKS;
    if (!lag->commit_ms[i] || lag->commit_tick[i] != tick) return;
    const uint32_t since = now_ms - lag->commit_ms[i];
    const uint32_t sample = std::min<uint32_t>(int32_t(since) > 0 ? since : 0, NP_DIGEST_LAG_MAX_MS);
    lag->commit_ms[i] = 0;
    // The first sample is taken whole and later ones weigh an eighth: 80 followed by 160 gives
    // (560 + 160) / 8 = 90.
    lag->smoothed_ms = lag->smoothed_ms ? (7 * lag->smoothed_ms + sample) / 8 : sample;
}
