/*
 * Runs several sessions in one process and lets a test step them together. The constructor
 * connects one session per listed seat to its own relay end and hands it callbacks whose user
 * pointer is its peer. Through them a session reads the mesh's clock, samples its seat's input and
 * records the rows it publishes. The two run loops only repeat round() until their goal or their
 * limit is reached. A test must see ok() return true before it uses the peers.
 */
#include "tests/net/session_pair.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "net/qnet_protocol.h"

namespace {

constexpr uint32_t kSessionId = 0x5E55;

uint64_t peer_clock(void* user) { return *static_cast<SessionPeer*>(user)->clock; }

void peer_sample(uint32_t tick, QNetInputFrame* frame, void* user) {
    session_test_payload(static_cast<SessionPeer*>(user)->seat, tick, frame);
}

// A frame adds its first 6 bytes and then only the payload bytes in use, so leftovers past length
// never reach the hash. Frames with 3 and 8 payload bytes add 9 + 14 = 23 bytes. This relies on
// tick and length being the first fields of the frame, with no gap.
void peer_publish(uint32_t tick, const QNetInputFrame* frames, int count, void* user) {
    auto* peer = static_cast<SessionPeer*>(user);
    peer->published_ticks.push_back(tick);
    for (int i = 0; i < count; ++i) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&frames[i]);
        peer->published_bytes.insert(peer->published_bytes.end(), bytes, bytes + 6);  // tick, length
        peer->published_bytes.insert(peer->published_bytes.end(), frames[i].payload, frames[i].payload + frames[i].length);
    }
    peer->row_ends.push_back(peer->published_bytes.size());
}

}  // namespace

void session_test_payload(uint8_t seat, uint32_t tick, QNetInputFrame* frame) {
    const uint32_t mix = (tick * 2654435761u) ^ (uint32_t(seat) * 40503u);
    // The remainder gives lengths 1 to 8: seat 1 at tick 0 has mix 40503, remainder 7, so 8 bytes.
    frame->length = uint16_t(1 + mix % 8);
    // The shift repeats after four bytes; the i * 31 term makes bytes 4 to 7 differ from bytes 0
    // to 3.
    for (int i = 0; i < frame->length; ++i) frame->payload[i] = uint8_t(mix >> (i % 4 * 8)) ^ uint8_t(i * 31 + seat);
}

// Hashes a prefix, so peers that have published different numbers of rows can be compared over
// those they share. It returns 0 for no rows or more than were published, so check the count
// before comparing.
uint32_t SessionPeer::rows_hash(size_t rows) const {
    if (rows == 0 || rows > row_ends.size()) return 0;
    return qnet_checksum(published_bytes.data(), row_ends[rows - 1]);
}

// The per-session lists are indexed by position in seats, not by seat number, and may be shorter
// than it. Each early return leaves ok_ false.
SessionMesh::SessionMesh(const SessionMeshOptions& options) {
    relay_ = udp_relay_create(options.relay, int(options.seats.size()));
    inject_fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    if (!relay_ || inject_fd_ < 0) return;
    for (size_t i = 0; i < options.seats.size(); ++i) {
        auto peer = std::make_unique<SessionPeer>();
        peer->clock = &clock_;
        peer->seat = options.seats[i];
        QNetSessionConfig config{};
        config.players = i < options.players_of.size() ? options.players_of[i] : options.players;
        config.local_slot = options.seats[i];
        config.input_delay = options.delay;
        config.resend_depth = options.resend_depth;
        config.session_id = i < options.session_ids.size() ? options.session_ids[i] : kSessionId;
        config.magic = QNET_PROTO_MAGIC;
        config.occupied_mask = options.occupied_mask;
        config.mode = i < options.modes.size() ? options.modes[i] : uint8_t(QNET_MODE_UNTOLD);
        QNetSessionCallbacks callbacks{};
        callbacks.sample_local = peer_sample;
        callbacks.publish = peer_publish;
        callbacks.now_ms = peer_clock;
        // The peer lives on the heap, so this pointer stays valid when peers_ grows and the owning
        // pointer moves.
        callbacks.user = peer.get();
        peer->session = qnet_session_create(&config, &callbacks);
        const std::string relay_end = "127.0.0.1:" + std::to_string(udp_relay_port(relay_, int(i)));
        if (!peer->session || qnet_session_start_lan(peer->session, "127.0.0.1:0", relay_end.c_str()) != 0) return;
        peers_.push_back(std::move(peer));
    }
    ok_ = true;
}

SessionMesh::~SessionMesh() {
    // Sessions go first, while the peers their callbacks point to still exist; peers_ itself is
    // released after this body.
    for (auto& peer : peers_) qnet_session_destroy(peer->session);
    udp_relay_destroy(relay_);
    if (inject_fd_ >= 0) close(inject_fd_);
}

void SessionMesh::round(bool admit) {
    for (auto& peer : peers_) {
        QNetSession* s = peer->session;
        qnet_session_pump(s);
        if (!admit || !qnet_session_is_running(s)) continue;
        const uint32_t tick = qnet_session_sim_tick(s);
        qnet_session_prepare_local_tip(s, tick);
        // A session advances at most one tick per round, and a refused tick is tried again in the
        // next one.
        if (qnet_session_try_admit(s, tick)) qnet_session_advance(s);
    }
    // Pumped after the sessions, so what it delivers is read in the next round at the earliest.
    udp_relay_pump(relay_, clock_);
    ++clock_;
}

// Counts ticks since the mesh was built, not since this call: 100 and then 150 runs only 50 more.
bool SessionMesh::run_ticks(uint32_t ticks, uint64_t max_rounds) {
    for (uint64_t r = 0; r < max_rounds; ++r) {
        bool done = true;
        for (auto& peer : peers_)
            if (peer->published_ticks.size() < ticks) done = false;
        if (done) return true;
        round();
    }
    return false;
}

bool SessionMesh::run_until_started(uint64_t max_rounds) {
    for (uint64_t r = 0; r < max_rounds; ++r) {
        bool all = true;
        for (auto& peer : peers_)
            if (!qnet_session_is_running(peer->session)) all = false;
        if (all) return true;
        // Pumps without admitting, so sessions that start early do not run ahead of the rest.
        round(false);
    }
    return false;
}

void SessionMesh::inject_to(size_t i, const uint8_t* data, int length) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Uses the opposite end's port: for peer 0 the datagram enters at end 1, where peer 1 sends,
    // and the relay carries it across when it is next pumped.
    to.sin_port = htons(uint16_t(udp_relay_port(relay_, i == 0 ? 1 : 0)));
    sendto(inject_fd_, data, size_t(length), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}
