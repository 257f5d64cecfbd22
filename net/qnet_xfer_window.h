// The LAN state sender's window: how many bytes of a transfer may be in flight, and how fast its
// chunks leave.
//
// A path can lose datagrams at random (a radio link, a busy relay) without being full, and a full
// path shows itself first as a growing queue, then as losses in bursts. So random loss is not
// read as congestion: the sender resends what the receiver's map shows missing and keeps its
// window. It backs off (the window times 7/10, at most once a round trip) only on rising delay
// (the smoothed round trip a margin above the lowest it has been), on sustained loss (more than
// a quarter of the recent chunks lost), or on a time-out with nothing delivered (the window
// halves and the time-out doubles). Otherwise it grows: doubling each round trip in slow start
// (below the last cut), then two chunks a round trip. Chunks leave paced at a quarter more than
// the window per round trip, in bursts of at most half the window, so a bottleneck's queue is
// never handed the whole window at once.
#pragma once

#include <cstdint>

enum : uint32_t {
    QNET_XFER_WINDOW_START = 32768,
    QNET_XFER_WINDOW_MAX = 262144,
    QNET_XFER_WINDOW_FLOOR = 16 * 1120,
};

struct QNetXferWindow {
    uint32_t cwnd;       // bytes that may be in flight
    uint32_t ssthresh;   // slow start below this
    uint32_t srtt_ms, rttvar_ms, base_srtt_ms;  // 0: no sample yet; base: the lowest smoothed round trip
    uint32_t timeout_ms;                        // nothing delivered this long: a time-out
    uint32_t loss_share;  // share of the recent chunks lost, in 1/1024
    uint64_t last_cut_ms;
    uint32_t cuts;
    uint32_t pace_credit;  // bytes that may leave now
    uint64_t pace_ms;      // when the credit was last topped up (0: not yet)
};

void qnet_xfer_window_start(QNetXferWindow* w);
// One round-trip sample from a chunk sent once.
void qnet_xfer_window_note_rtt(QNetXferWindow* w, uint32_t rtt_ms);
// An acknowledgement delivered `bytes` in `chunks` new chunks and showed `lost` chunks missing;
// `late` of the delivered ones had been counted lost before and were only overtaken.
void qnet_xfer_window_note_ack(QNetXferWindow* w, uint32_t bytes, uint32_t chunks, uint32_t lost, uint32_t late,
                               uint64_t now);
// Nothing was delivered for the time-out.
void qnet_xfer_window_note_timeout(QNetXferWindow* w, uint64_t now);
// Bytes the pacing lets out now; qnet_xfer_window_spend takes what was sent from it.
uint32_t qnet_xfer_window_allowance(QNetXferWindow* w, uint64_t now);
void qnet_xfer_window_spend(QNetXferWindow* w, uint32_t bytes);
// The delay margin over the lowest smoothed round trip that reads as a growing queue.
uint32_t qnet_xfer_window_delay_limit_ms(const QNetXferWindow* w);
