// A seeded, lossy UDP relay on 127.0.0.1 for the network tests (the kernel's traffic shaping is
// not available to them).
//
// The relay owns one socket per end, each bound to a port the kernel picks. A program under test
// sends to "its" end; the end learns that program's address from the first datagram it receives,
// and every datagram arriving at an end is passed on, from each other end, to the program that end
// has learned. On the way the relay drops datagrams, delays each copy on its own (the path's
// one-way delay drawn per datagram, plus jitter), holds some back further and duplicates some at
// the configured rates, can hold each end's sending to a rate behind a queue of limited size,
// stalls a direction now and then (a latency spike: what it carries
// meanwhile arrives late, in order), drawing from one seeded generator, and logs every decision.
// A delay range of D ms lets a datagram be overtaken by later ones sent up to D ms after it, as on
// a path between homes; the log and the counters say by how much. A script hook may drop chosen datagrams outright. Datagrams
// longer than 2,048 bytes arrive cut (the netplay protocol never sends more than 1,200).
//
// Time is the caller's: udp_relay_pump(now_ms) reads what is waiting, schedules it, and sends what
// is due at now_ms. Tests that run sessions on an injected clock pump the relay with the same clock,
// so a run is as repeatable as the kernel's loopback delivery.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum : int { UDP_RELAY_MAX_ENDS = 8 };

struct UdpRelayConfig {
    uint64_t seed = 1;
    double drop_rate = 0;       // 0..1
    // Each copy's delay is the sum of two uniform draws: the path's one-way delay in
    // [delay_min_ms, delay_max_ms] and jitter in [jitter_min_ms, jitter_max_ms]. "100 +- 20 ms" is
    // a delay of 80 and a jitter of 0..40; "50-200 ms" a delay of 50..200. An empty delay range
    // (min == max) draws nothing, so a seed without it repeats the runs it made before.
    uint32_t delay_min_ms = 0;
    uint32_t delay_max_ms = 0;
    uint32_t jitter_min_ms = 0;
    uint32_t jitter_max_ms = 0;
    double reorder_rate = 0;    // held back a further reorder_hold_ms
    uint32_t reorder_hold_ms = 50;
    double duplicate_rate = 0;  // a second copy with its own delay
    double stall_rate = 0;      // a datagram stalls its direction: it and the direction's datagrams
    uint32_t stall_ms = 0;      // of the next stall_ms are sent no sooner than the stall's end
    // A bottleneck in front of the path, as a home's upstream: what an end's program sends leaves
    // at most at rate_bps[end] bits a second (0: no limit), one datagram after the other, and waits
    // in a queue of at most queue_limit_bytes (0: no limit); a datagram that finds the queue full
    // is lost (tail drop). The path's loss and delay apply after it.
    uint64_t rate_bps[UDP_RELAY_MAX_ENDS] = {};
    uint32_t queue_limit_bytes = 0;
};

enum UdpRelayAction : uint8_t {
    UDP_RELAY_FORWARDED,  // sent to the destination end's program
    UDP_RELAY_DROPPED,    // lost by the loss rate
    UDP_RELAY_SCRIPTED,   // dropped by the script hook
    UDP_RELAY_NO_PEER,    // the destination end has not learned its program yet
    UDP_RELAY_QUEUE_FULL, // lost at the bottleneck: its queue was full
};

// One logged decision about one copy of a datagram.
struct UdpRelayEvent {
    uint64_t seq;        // per relay, in arrival order
    int from_end;
    int to_end;
    uint32_t bytes;
    uint64_t arrived_ms;
    uint64_t due_ms;     // when it was (or would have been) sent
    UdpRelayAction action;
    bool duplicate;      // the second copy
    bool held;           // held back for reordering
    bool overtaken;      // sent after a later datagram of the same direction
    bool stalled;        // held to the end of its direction's stall
    uint32_t overtaken_ms;  // when overtaken: how much later than it the newest datagram of its
                            // direction already sent had arrived at the relay
};

struct UdpRelayCounters {
    uint64_t received;
    uint64_t forwarded;
    uint64_t dropped;
    uint64_t scripted;
    uint64_t duplicated;
    uint64_t held;
    uint64_t overtaken;  // copies that arrived out of order at their destination
    uint64_t no_peer;
    uint64_t stalls;     // stalls begun
    uint64_t stalled;    // copies held to a stall's end
    uint32_t overtaken_max_ms;  // the largest overtaken_ms of the log
    uint64_t queue_dropped;     // lost at a full bottleneck queue
    uint32_t queue_max_bytes;   // the fullest any bottleneck queue was
};

// Returning true drops the datagram (from_end, bytes) before any other rule.
using UdpRelayScript = std::function<bool(int from_end, const uint8_t* data, size_t length)>;

struct UdpRelay;

// Binds `ends` (2..8) sockets on 127.0.0.1; null when a socket cannot be opened.
UdpRelay* udp_relay_create(const UdpRelayConfig& config, int ends);
void udp_relay_destroy(UdpRelay* relay);
// The port a program sends to in order to reach the other ends through `end`.
int udp_relay_port(const UdpRelay* relay, int end);
void udp_relay_set_script(UdpRelay* relay, UdpRelayScript script);
// Names the program of an end (127.0.0.1:port) before it ever sent: a program that only answers,
// such as a LAN hub that waits for its seats' greetings, is reached through that end from the start.
void udp_relay_set_end_program(UdpRelay* relay, int end, int port);
// Reads every waiting datagram, then sends every copy due at or before now_ms.
void udp_relay_pump(UdpRelay* relay, uint64_t now_ms);
// Sends everything still held, whatever its time.
void udp_relay_flush(UdpRelay* relay);
UdpRelayCounters udp_relay_counters(const UdpRelay* relay);
const std::vector<UdpRelayEvent>& udp_relay_log(const UdpRelay* relay);
// The log as text, one decision a line, for a failing test's output.
std::string udp_relay_log_text(const UdpRelay* relay, size_t max_lines);
