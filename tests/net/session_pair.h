// Sessions of one process talking through the lossy relay, on one injected clock: every session's
// timers and the relay's delivery times read the same virtual milliseconds, which the driver moves
// one step per round, so thousands of ticks under 40 ms of jitter take a moment of real time.
//
// Each peer samples a deterministic payload per (seat, tick) and records every row it publishes;
// rows_hash() folds them into one hash, so two peers that admitted the same rows agree on it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/qnet_session.h"
#include "tests/support/udp_relay.h"

struct SessionPeer {
    QNetSession* session = nullptr;
    const uint64_t* clock = nullptr;
    uint8_t seat = 0;
    std::vector<uint32_t> published_ticks;
    std::vector<uint8_t> published_bytes;  // every published row, frame after frame
    std::vector<size_t> row_ends;          // where each row ends in published_bytes
    // One hash over the first `rows` published rows.
    uint32_t rows_hash(size_t rows) const;
};

struct SessionMeshOptions {
    uint8_t players = 2;
    uint8_t delay = 2;
    uint8_t resend_depth = 3;
    uint32_t occupied_mask = 0;
    std::vector<uint8_t> seats = {0, 1};  // one session per seat listed
    // Per session, where given: the mode its greetings tell (else none), its seat count (else
    // players) and its session id (else the mesh's).
    std::vector<uint8_t> modes;
    std::vector<uint8_t> players_of;
    std::vector<uint32_t> session_ids;
    UdpRelayConfig relay;
};

class SessionMesh {
public:
    explicit SessionMesh(const SessionMeshOptions& options);
    ~SessionMesh();
    SessionMesh(const SessionMesh&) = delete;
    SessionMesh& operator=(const SessionMesh&) = delete;

    bool ok() const { return ok_; }
    UdpRelay* relay() { return relay_; }
    SessionPeer& peer(size_t i) { return *peers_[i]; }
    size_t size() const { return peers_.size(); }
    uint64_t now() const { return clock_; }
    void advance_clock(uint64_t ms) { clock_ += ms; }

    // One round: every session pumps and, when running, prepares its tip and tries to admit its
    // tick (advancing on success, unless hold_ticks says not to); then the relay pumps and the clock
    // moves one millisecond.
    void round(bool admit = true);
    // Rounds until every peer has admitted `ticks` ticks in total, or max_rounds ran out.
    bool run_ticks(uint32_t ticks, uint64_t max_rounds);
    // Rounds until every session runs.
    bool run_until_started(uint64_t max_rounds);
    // Sends a raw datagram into the relay end of peer i, as if from the other side.
    void inject_to(size_t i, const uint8_t* data, int length);

private:
    bool ok_ = false;
    uint64_t clock_ = 1000000;
    UdpRelay* relay_ = nullptr;
    int inject_fd_ = -1;
    std::vector<std::unique_ptr<SessionPeer>> peers_;
};

// The payload a seat samples for a tick: 1..8 bytes derived from both.
void session_test_payload(uint8_t seat, uint32_t tick, QNetInputFrame* frame);
