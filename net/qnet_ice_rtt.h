// Round-trip probe over ICE: measures the latency to a waiting-room peer along the path an
// online match would take, through an ICE agent of its own whose signals the lobby relays.
//
// The probe pings every 2 s once the agent is connected, with the UDP probe's scheme under its own
// magic ("QNETIR1\nPING\n<ms>\n", answered by "QNETIR1\nPONG\n<echo>\n"), and answers the peer's
// pings. When the agent has a TURN server and no path formed within 3.5 s of opening, it restarts
// the agent relay-only, once; a probe without TURN, or already relay-only, only waits and reports
// a failure. The selected path reads "pending", then the pair's kind ("host", "srflx", "prflx",
// "relay"), or "failed". Time is the networking library's monotonic clock; everything but the
// agent's own thread runs on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/qnet_ice_state.h"

extern "C" {

enum : uint32_t {
    QNET_ICE_RTT_PING_PERIOD_MS = 2000,
    QNET_ICE_RTT_RELAY_RETRY_MS = 3500,
    QNET_ICE_RTT_DATAGRAM_MAX = 159,   // longer datagrams are ignored
    QNET_ICE_RTT_REPLY_MAX = 95,       // longer pongs are not sent
    QNET_ICE_RTT_PATH_BYTES = 16,
};

struct QNetIceRtt;

// Creates the agent with config (signals go to on_signal with user) and starts gathering; RTT
// -1, path "pending", first ping at once. 0, or -1 with nothing left open.
int qnet_ice_rtt_open(QNetIceRtt** out, const QNetIceConfig* config, QNetIceSignalCallback on_signal, void* user);
void qnet_ice_rtt_close(QNetIceRtt** handle);
// Hands a peer's signal (kinds already turned into 2 and 4) to the agent.
void qnet_ice_rtt_push_signal(QNetIceRtt* probe, const QNetIceSignal* signal);
void qnet_ice_rtt_pump(QNetIceRtt* probe);
// The agent's state (0 without an agent) and the last round trip (-1 until measured or for null).
int qnet_ice_rtt_state(const QNetIceRtt* probe);
int qnet_ice_rtt_ms(const QNetIceRtt* probe);
// "none" for a null probe, else the path text ("pending" while empty).
void qnet_ice_rtt_selected_path(const QNetIceRtt* probe, char* out, size_t size);

}  // extern "C"
