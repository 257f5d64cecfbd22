// The LAN state sender's window (see qnet_xfer_window.h). The sender feeds it what each
// acknowledgement showed (bytes newly delivered, chunks found missing, a round-trip sample) and
// its time-outs; the window answers how much may be in flight and how much may leave now.
#include "net/qnet_xfer_window.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kWindowChunk = 1120;
constexpr uint32_t kFirstTimeoutMs = 100;  // before any round trip is known
constexpr uint32_t kTimeoutFloorMs = 15, kTimeoutCeilingMs = 2000;
constexpr uint32_t kDelayMarginMinMs = 10;
constexpr uint32_t kLossShareOne = 1024;
constexpr uint32_t kLossShareCongested = kLossShareOne / 4;
constexpr uint32_t kLossShareWeight = 64;  // chunks the share is averaged over

uint32_t window_clamp(uint32_t v, uint32_t lo, uint32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// The window times 7/10, once a round trip.
void cut(QNetXferWindow* w, uint64_t now) {
    if (w->last_cut_ms && now - w->last_cut_ms < std::max<uint32_t>(w->srtt_ms, 1)) return;
    w->cwnd = std::max<uint32_t>(uint32_t(uint64_t(w->cwnd) * 7 / 10), QNET_XFER_WINDOW_FLOOR);
    w->ssthresh = w->cwnd;
    w->last_cut_ms = now ? now : 1;
    ++w->cuts;
}

bool delay_rising(const QNetXferWindow* w) {
    return w->base_srtt_ms && w->srtt_ms > w->base_srtt_ms + qnet_xfer_window_delay_limit_ms(w);
}

}  // namespace

void qnet_xfer_window_start(QNetXferWindow* w) {
    std::memset(w, 0, sizeof *w);
    w->cwnd = QNET_XFER_WINDOW_START;
    w->ssthresh = QNET_XFER_WINDOW_MAX;
    w->timeout_ms = kFirstTimeoutMs;
}

uint32_t qnet_xfer_window_delay_limit_ms(const QNetXferWindow* w) {
    return std::max(w->base_srtt_ms / 2, kDelayMarginMinMs);
}

void qnet_xfer_window_note_rtt(QNetXferWindow* w, uint32_t rtt_ms) {
    const uint32_t rtt = std::max<uint32_t>(rtt_ms, 1);
    if (!w->srtt_ms) {
        w->srtt_ms = rtt;
        w->rttvar_ms = rtt / 2;
    } else {
        const uint32_t diff = rtt > w->srtt_ms ? rtt - w->srtt_ms : w->srtt_ms - rtt;
        w->rttvar_ms = (3 * w->rttvar_ms + diff) / 4;
        w->srtt_ms = std::max<uint32_t>(1, (7 * w->srtt_ms + rtt) / 8);
    }
    if (!w->base_srtt_ms || w->srtt_ms < w->base_srtt_ms) w->base_srtt_ms = w->srtt_ms;
    w->timeout_ms = window_clamp(w->srtt_ms + 4 * w->rttvar_ms + 5, kTimeoutFloorMs, kTimeoutCeilingMs);
}

void qnet_xfer_window_note_ack(QNetXferWindow* w, uint32_t bytes, uint32_t chunks, uint32_t lost, uint32_t late,
                               uint64_t now) {
    // The share moves a 64th of the way to each chunk's outcome; a chunk counted lost that came
    // after all takes its part back.
    for (uint32_t i = 0; i < chunks + lost && i < 4 * kLossShareWeight; ++i) {
        const uint32_t outcome = i < lost ? kLossShareOne : 0;
        w->loss_share = w->loss_share + outcome / kLossShareWeight - w->loss_share / kLossShareWeight;
    }
    const uint32_t back = std::min(late, 4 * kLossShareWeight) * (kLossShareOne / kLossShareWeight);
    w->loss_share -= std::min(w->loss_share, back);
    if (delay_rising(w) || w->loss_share > kLossShareCongested) {
        cut(w, now);
        return;
    }
    uint64_t c = w->cwnd;
    if (c < w->ssthresh)
        c += bytes;
    else
        c += std::max<uint64_t>(1, 2 * uint64_t(kWindowChunk) * bytes / c);
    w->cwnd = uint32_t(std::min<uint64_t>(c, QNET_XFER_WINDOW_MAX));
}

void qnet_xfer_window_note_timeout(QNetXferWindow* w, uint64_t now) {
    w->cwnd = std::max(w->cwnd / 2, uint32_t(QNET_XFER_WINDOW_FLOOR));
    w->ssthresh = w->cwnd;
    w->last_cut_ms = now ? now : 1;
    ++w->cuts;
    // Each time-out without progress waits longer, as the round trip may have grown; the next
    // round-trip sample sets it again.
    w->timeout_ms = std::min(w->timeout_ms * 2, kTimeoutCeilingMs);
}

uint32_t qnet_xfer_window_allowance(QNetXferWindow* w, uint64_t now) {
    const uint32_t burst = std::max(w->cwnd / 2, 8 * kWindowChunk);
    if (!w->srtt_ms) return std::max(w->cwnd, burst);
    const uint64_t per_second = uint64_t(w->cwnd) * 1000 * 5 / (4 * uint64_t(w->srtt_ms));
    if (!w->pace_ms) {
        w->pace_ms = now;
        w->pace_credit = burst;
    } else if (now > w->pace_ms) {
        const uint64_t add = (now - w->pace_ms) * per_second / 1000;
        w->pace_credit = uint32_t(std::min<uint64_t>(uint64_t(w->pace_credit) + add, burst));
        w->pace_ms = now;
    }
    return w->pace_credit;
}

void qnet_xfer_window_spend(QNetXferWindow* w, uint32_t bytes) { w->pace_credit -= std::min(w->pace_credit, bytes); }
