// The fork watch's disagreement: the peek's, or around a hub the first one above a watermark that
// waits on a digest that never came (the header says why).
#include "net/psx_netplay_fork_watch.h"

int np_fork_watch_pick(const RbeHashConfirm* hc, int players, NpForkWatch* out) {
    NpForkWatch w{};
    if (rbe_hc_peek_mismatch(hc, &w.tick, &w.local, &w.peer)) {
        w.key = w.tick;
    } else if (players > 2 && rbe_hc_first_disagreement(hc, &w.tick, &w.local, &w.peer)) {
        const uint32_t through = rbe_hc_resolved_through(hc);
        w.key = rbe_hc_confirm_through(hc, through) ? through + 1 : 0;
        w.past_gap = 1;
    } else {
        return 0;
    }
    if (out) *out = w;
    return 1;
}

uint32_t np_fork_watch_persist(const NpForkWatch* w, uint32_t persist) {
    return w && w->past_gap && persist < NP_FORK_WATCH_PAST_GAP_TICKS ? NP_FORK_WATCH_PAST_GAP_TICKS : persist;
}
