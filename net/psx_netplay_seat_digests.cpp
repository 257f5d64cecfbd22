// Per-seat frame commits: a ring of NP_SEAT_DIGESTS_TICKS (tick, digest) cells per seat, indexed by
// tick, a newer commit of the same tick (after a replay) replacing the older one. The end walks a
// seat's cells for the ticks this seat's own digest ring still holds: the newest decides, so a fork
// that a repair mended earlier does not count against a match that ended together. Each commit that
// matches this seat's own digest as it arrives also moves the seat's newest agreed tick, which names
// where a fork began once that tick has left the rings.
#include "net/psx_netplay_seat_digests.h"

#include <cstring>

static struct {
    uint32_t tick[NP_SEAT_DIGESTS_SEATS][NP_SEAT_DIGESTS_TICKS];
    uint32_t digest[NP_SEAT_DIGESTS_SEATS][NP_SEAT_DIGESTS_TICKS];
    uint8_t valid[NP_SEAT_DIGESTS_SEATS][NP_SEAT_DIGESTS_TICKS];
    uint32_t agreed[NP_SEAT_DIGESTS_SEATS];  // the newest tick seen agreeing (0: none)
} s_seats;

void np_seat_digests_reset(void) { std::memset(&s_seats, 0, sizeof s_seats); }

void np_seat_digests_note(const RbeHashConfirm* hc, int seat, uint32_t tick, uint32_t digest) {
    if (seat < 0 || uint32_t(seat) >= NP_SEAT_DIGESTS_SEATS) return;
    uint32_t local = 0;
    if (rbe_hc_local_digest(hc, tick, &local) && local == digest && tick > s_seats.agreed[seat])
        s_seats.agreed[seat] = tick;
    const uint32_t pos = tick % NP_SEAT_DIGESTS_TICKS;
    s_seats.tick[seat][pos] = tick;
    s_seats.digest[seat][pos] = digest;
    s_seats.valid[seat][pos] = 1;
}

// This seat's digest of a tick it computed on the timeline it ended on: its own ring holds the tick,
// and the tick lies before the end (a digest past it is of ticks a realignment took back).
static bool computed_here(const RbeHashConfirm* hc, uint32_t end, uint32_t tick, uint32_t* local) {
    return tick < end && rbe_hc_local_digest(hc, tick, local);
}

// Seat's newest tick that this seat computed too, and the newest of those on which both agreed.
static bool seat_newest(const RbeHashConfirm* hc, uint32_t end, int seat, uint32_t* newest, bool* agreed_seen,
                        uint32_t* agreed) {
    bool seen = false;
    *agreed_seen = false;
    for (uint32_t pos = 0; pos < NP_SEAT_DIGESTS_TICKS; ++pos) {
        if (!s_seats.valid[seat][pos]) continue;
        const uint32_t tick = s_seats.tick[seat][pos];
        uint32_t local = 0;
        if (!computed_here(hc, end, tick, &local)) continue;
        if (!seen || tick > *newest) *newest = tick;
        seen = true;
        if (local == s_seats.digest[seat][pos] && (!*agreed_seen || tick > *agreed)) {
            *agreed = tick;
            *agreed_seen = true;
        }
    }
    return seen;
}

int np_seat_digests_fork(const RbeHashConfirm* hc, uint32_t end, NpSeatFork* out) {
    if (!hc) return 0;
    for (int seat = 0; seat < int(NP_SEAT_DIGESTS_SEATS); ++seat) {
        uint32_t newest = 0, agreed = 0;
        bool agreed_seen = false;
        if (!seat_newest(hc, end, seat, &newest, &agreed_seen, &agreed)) continue;
        if (agreed_seen && agreed == newest) continue;
        // The first differing tick past the last agreed one.
        bool found = false;
        NpSeatFork fork{seat, 0, 0, 0, agreed_seen ? agreed : s_seats.agreed[seat]};
        for (uint32_t pos = 0; pos < NP_SEAT_DIGESTS_TICKS; ++pos) {
            if (!s_seats.valid[seat][pos]) continue;
            const uint32_t tick = s_seats.tick[seat][pos];
            uint32_t local = 0;
            if ((agreed_seen && tick <= agreed) || !computed_here(hc, end, tick, &local)) continue;
            if (local == s_seats.digest[seat][pos] || (found && tick > fork.tick)) continue;
            fork.tick = tick;
            fork.local = local;
            fork.peer = s_seats.digest[seat][pos];
            found = true;
        }
        if (!found) continue;
        // An agreement seen on arrival that a later commit of the same tick replaced says nothing.
        if (!agreed_seen && fork.agreed >= fork.tick) fork.agreed = 0;
        if (out) *out = fork;
        return 1;
    }
    return 0;
}
