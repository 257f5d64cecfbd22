// Round-trip probes over plain UDP: the lobby measures the latency to a listed lobby's endpoint
// and to the other member of a waiting room with them.
//
// A ping carries the sender's own monotonic clock and the pong echoes it back unchanged, so the
// sender alone computes the round trip (now minus the echo) and no clock agreement is needed:
//
//     ping  "QNETDJ1\nPING\n<ms>\n"        pong  "QNETDJ1\nPONG\n<the ping's third line>\n"
//
// A probe answers every ping it receives while it measures; a probe that has no peer yet adopts
// the first pinger as its peer (unless told not to), which is how a hosting side learns whom to
// ping back. Each pump
// hands back at most one measured round trip. Everything runs on the caller's thread.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

extern "C" {

enum : uint32_t {
    QNET_RTT_DATAGRAM_MAX = 256,
    QNET_RTT_PONG_MAX = 254,       // longer pongs (an echo of more than 240 characters) are not sent
    QNET_RTT_LIMIT_MS = 60000,     // longer round trips count as this
    QNET_RTT_OUTSTANDING = 160,    // pings remembered for their pongs (a lobby list sends up to 160)
};

struct QNetRttProbe;

// A UDP socket with address reuse, non-blocking. bind ("host:port", empty host = any
// interface) must resolve and name a non-zero port; null binds any port. 0 with the handle set,
// -1 with it null and nothing left open.
int qnet_rtt_probe_open(QNetRttProbe** out, const char* bind);
void qnet_rtt_probe_close(QNetRttProbe** handle);
// Forgets the peer, then aims at endpoint: 0 with no peer for an empty or missing text; 0 with
// the peer known when it parses and resolves with a non-zero port; -1 otherwise (no peer).
int qnet_rtt_probe_set_peer(QNetRttProbe* probe, const char* endpoint);
bool qnet_rtt_probe_peer_known(const QNetRttProbe* probe);
// Whether a probe without a peer takes the first pinger as its peer (the default). A probe that
// must measure only a known endpoint (a waiting room's member) turns it off: anyone can ping.
void qnet_rtt_probe_adopt_pingers(QNetRttProbe* probe, bool adopt);
// Sends a ping stamped with now (given back in *sent_ms when asked); -1 without a peer or on a
// send failure.
int qnet_rtt_probe_ping_ts(QNetRttProbe* probe, uint64_t* sent_ms);
int qnet_rtt_probe_ping(QNetRttProbe* probe);
// Reads waiting datagrams, answering pings: 1 with the round trip in *rtt_ms (and the echoed
// stamp in *echo_ms when asked) as soon as a pong measured one, 0 when nothing more waits, -1 on
// a socket error. Without rtt_ms pongs are only read.
int qnet_rtt_probe_pump_ex(QNetRttProbe* probe, int* rtt_ms, uint64_t* echo_ms);
int qnet_rtt_probe_pump(QNetRttProbe* probe, int* rtt_ms);
// The same, also giving the pong's sender: pings sent in the same millisecond to several
// endpoints carry the same stamp, so only the sender tells whose answer it is.
int qnet_rtt_probe_pump_from(QNetRttProbe* probe, int* rtt_ms, uint64_t* echo_ms, sockaddr_in* sender);
// One measurement towards peer within timeout ms (1 when 0 or less), on a probe of its own.
bool qnet_rtt_probe_once(const char* peer, int timeout_ms, int* rtt_ms);
// The local port of the probe's socket, 0 when none.
uint16_t qnet_rtt_probe_local_port(const QNetRttProbe* probe);

// The round trip for a pong echoing sent_ms, received at now_ms: -1 when the clock is behind the
// echo, else the difference, 0 when it is negative as a 32-bit number, at most 60,000.
int qnet_rtt_from_echo(uint64_t sent_ms, uint64_t now_ms);
// A probe's third line as an unsigned decimal (digits only, at least one, no overflow).
bool qnet_rtt_parse_stamp(const char* text, uint64_t* out);

}  // extern "C"
