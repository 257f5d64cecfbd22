// Input rings, and the transports on real loopback sockets: a fixed peer ignores strangers and
// returns its peer's next datagram in the same call; a learning transport and the hub bind only
// the senders the session binds (from their greetings), hand on nothing else from an unbound
// address, and the hub relays a bound seat's datagram to the other bound seats only. Every socket binds 127.0.0.1 on a port the system picks, so parallel runs never meet.
#include "net/qnet_transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "net/qnet_platform.h"
#include "net/qnet_protocol.h"
#include "net/qnet_rings.h"

namespace {

constexpr uint32_t kSession = 77;
constexpr int kWaitMs = 2000;

QNetInputFrame ring_frame(uint32_t tick, uint8_t valid = 1) {
    QNetInputFrame f{};
    f.tick = tick;
    f.length = 2;
    f.payload[0] = uint8_t(tick);
    f.valid = valid;
    return f;
}

TEST(QnetRing, StoreGetAndHighest) {
    QNetInputRing ring;
    qnet_ring_clear(&ring);
    EXPECT_EQ(qnet_ring_highest_valid(&ring), 0u);
    QNetInputFrame f2 = ring_frame(2), f130 = ring_frame(130), out{};
    qnet_ring_store(&ring, &f2);
    ASSERT_EQ(qnet_ring_get(&ring, 2, &out), 1);
    EXPECT_EQ(out.payload[0], 2);
    qnet_ring_store(&ring, &f130);
    EXPECT_EQ(qnet_ring_get(&ring, 2, &out), 0);
    ASSERT_EQ(qnet_ring_get(&ring, 130, &out), 1);
    EXPECT_EQ(qnet_ring_highest_valid(&ring), 130u);
    QNetInputFrame invalid = ring_frame(131, 0);
    qnet_ring_store(&ring, &invalid);
    EXPECT_EQ(qnet_ring_get(&ring, 131, &out), 0);
    EXPECT_EQ(qnet_ring_highest_valid(&ring), 130u);

    qnet_ring_clear(&ring);
    QNetInputFrame f0 = ring_frame(0);
    qnet_ring_store(&ring, &f0);
    EXPECT_EQ(qnet_ring_highest_valid(&ring), 0u) << "same answer as an empty ring";
    EXPECT_EQ(qnet_ring_get(&ring, 0, &out), 1);
    qnet_ring_store(nullptr, &f0);
    EXPECT_EQ(qnet_ring_get(nullptr, 0, &out), 0);
}

// What a ring acknowledges (the last tick before its first hole within its reach), what it may
// still take, and where a bundle starts for a peer's acknowledgement.
TEST(QnetRing, AcknowledgesUpToItsFirstHoleAndTakesLateFramesItCanHold) {
    struct Case {
        const char* what;
        std::vector<uint32_t> held;
        uint32_t through;
    };
    const Case cases[] = {
        {"empty", {}, 0},
        {"a run from 0", {0, 1, 2, 3}, 3},
        {"a hole below the top", {0, 1, 2, 5, 6}, 2},
        {"tick 0 missing", {1, 2, 3}, 0},
        {"holes past the reach do not count", {300, 301, 302, 303}, 175},
        {"a run over the whole reach", [] {
             std::vector<uint32_t> v;
             for (uint32_t t = 200; t <= 400; ++t) v.push_back(t);
             return v;
         }(), 400},
    };
    for (const Case& c : cases) {
        QNetInputRing ring;
        qnet_ring_clear(&ring);
        for (uint32_t t : c.held) {
            const QNetInputFrame f = ring_frame(t);
            qnet_ring_store(&ring, &f);
        }
        EXPECT_EQ(qnet_ring_held_through(&ring), c.through) << c.what;
    }

    QNetInputRing ring;
    qnet_ring_clear(&ring);
    for (uint32_t t = 100; t <= 200; ++t)
        if (t != 120) {
            const QNetInputFrame f = ring_frame(t);
            qnet_ring_store(&ring, &f);
        }
    EXPECT_EQ(qnet_ring_can_take(&ring, 120, 210), 1) << "a hole far below the top";
    EXPECT_EQ(qnet_ring_can_take(&ring, 90, 210), 1) << "an entry not yet used";
    EXPECT_EQ(qnet_ring_can_take(&ring, 60, 210), 0) << "its entry moved on to tick 188";
    EXPECT_EQ(qnet_ring_can_take(&ring, 211, 210), 0) << "past the newest taken";
    EXPECT_EQ(qnet_ring_can_take(nullptr, 120, 210), 0);
    EXPECT_EQ(qnet_ring_newest_taken(&ring, 150, 2, 11), 211u) << "from the local tip, not a replayed tick";
    EXPECT_EQ(qnet_ring_newest_taken(&ring, 199, 2, 11), 212u);

    EXPECT_EQ(qnet_ring_resend_from(200, 3, 199), 198u) << "the newest depth ticks";
    EXPECT_EQ(qnet_ring_resend_from(200, 3, 119), 120u) << "back to the first unacknowledged";
    EXPECT_EQ(qnet_ring_resend_from(200, 3, 10), 73u) << "never past the ring's reach";
    EXPECT_EQ(qnet_ring_resend_from(20, 3, 0), 0u) << "nothing acknowledged";
    EXPECT_EQ(qnet_ring_resend_from(200, 3, 500), 198u) << "an acknowledgement past the end";
}

// A plain loopback socket standing in for another runtime.
struct Endpoint {
    qnet_socket_t s = -1;
    sockaddr_in addr{};
    Endpoint() {
        s = qnet_os_socket_create_dgram();
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(qnet_os_bind(s, &addr), 0);
        socklen_t len = sizeof addr;
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    }
    ~Endpoint() { qnet_os_socket_destroy(&s); }
    std::string text() const { return "127.0.0.1:" + std::to_string(ntohs(addr.sin_port)); }
    void send_to(const sockaddr_in& to, const std::vector<uint8_t>& d) const {
        ASSERT_EQ(qnet_os_sendto(s, d.data(), d.size(), &to), int(d.size()));
    }
    // The next datagram within the wait, or an empty vector.
    std::vector<uint8_t> receive(int wait_ms = kWaitMs) const {
        if (qnet_os_poll_recv(s, wait_ms) != 1) return {};
        std::vector<uint8_t> b(QNET_PROTO_MAX_PACKET);
        int n = qnet_os_recvfrom(s, b.data(), b.size(), nullptr, nullptr);
        b.resize(n < 0 ? 0 : size_t(n));
        return b;
    }
};

sockaddr_in bound_address(const QNetTransport& t) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(t.socket, reinterpret_cast<sockaddr*>(&a), &len);
    return a;
}

std::vector<uint8_t> frame_commit(uint8_t slot, uint32_t tick) {
    std::vector<uint8_t> b(64);
    int n = qnet_proto_encode_rb_frame_commit(b.data(), b.size(), QNET_PROTO_MAGIC, kSession, slot, tick, tick * 3);
    b.resize(size_t(n));
    return b;
}

std::vector<uint8_t> hello(uint8_t slot) {
    std::vector<uint8_t> b(64);
    b.resize(size_t(qnet_proto_encode_hello(b.data(), b.size(), QNET_PROTO_MAGIC, kSession, slot, 3, 2, QNET_MODE_UNTOLD)));
    return b;
}

std::vector<uint8_t> start_packet() {
    std::vector<uint8_t> b(64);
    b.resize(size_t(qnet_proto_encode_start(b.data(), b.size(), QNET_PROTO_MAGIC, kSession, 9)));
    return b;
}

// Waits until the transport's socket has something, then receives once.
std::vector<uint8_t> transport_receive(QNetTransport& t) {
    if (qnet_os_poll_recv(t.socket, kWaitMs) != 1) return {};
    std::vector<uint8_t> b(QNET_PROTO_MAX_PACKET);
    int n = qnet_transport_recv(&t, b.data(), int(b.size()));
    b.resize(n < 0 ? 0 : size_t(n));
    return b;
}

// Waits until every datagram sent to the transport's socket has arrived in its queue.
void settle() {
    timespec pause{0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

struct TransportFixture : ::testing::Test {
    QNetTransport t;
    void SetUp() override { qnet_transport_init(&t); }
    void TearDown() override { qnet_transport_shutdown(&t); }
};

using QnetTransport = TransportFixture;

TEST_F(QnetTransport, FixedPeerIgnoresAThirdSocketAndReturnsThePeersNextDatagram) {
    Endpoint peer, stranger;
    ASSERT_EQ(qnet_transport_start_lan(&t, "127.0.0.1:0", peer.text().c_str()), 0);
    sockaddr_in me = bound_address(t);
    stranger.send_to(me, frame_commit(1, 1));  // a valid packet, but not from the peer
    stranger.send_to(me, frame_commit(1, 2));
    peer.send_to(me, frame_commit(1, 3));
    settle();
    std::vector<uint8_t> got = transport_receive(t);
    EXPECT_EQ(got, frame_commit(1, 3)) << "strangers skipped within the same call";
    std::vector<uint8_t> buf(64);
    EXPECT_EQ(qnet_transport_recv(&t, buf.data(), int(buf.size())), 0) << "nothing more waiting";

    ASSERT_EQ(qnet_transport_send(&t, "hi", 2), 2);
    EXPECT_EQ(peer.receive(), (std::vector<uint8_t>{'h', 'i'}));
}

TEST_F(QnetTransport, FixedPeerStopsSkippingAfterABoundedNumberOfStrangers) {
    Endpoint peer, stranger;
    ASSERT_EQ(qnet_transport_start_lan(&t, "127.0.0.1:0", peer.text().c_str()), 0);
    sockaddr_in me = bound_address(t);
    for (uint32_t i = 0; i < QNET_STRAY_DATAGRAMS_PER_RECV + 10; ++i) stranger.send_to(me, frame_commit(1, i));
    peer.send_to(me, frame_commit(1, 999));
    settle();
    std::vector<uint8_t> buf(64);
    EXPECT_EQ(qnet_transport_recv(&t, buf.data(), int(buf.size())), 0) << "one call gives up on a flood";
    std::vector<uint8_t> got = transport_receive(t);
    EXPECT_EQ(got, frame_commit(1, 999)) << "the next call reaches the peer";
}

TEST_F(QnetTransport, LearnModeHandsOnOnlyGreetingsUntilTheSessionBindsTheirSender) {
    Endpoint a, b, c;
    ASSERT_EQ(qnet_transport_start_lan(&t, "127.0.0.1:0", ""), 0);
    EXPECT_EQ(t.learn_peer, 1);
    EXPECT_EQ(qnet_transport_send(&t, "x", 1), -1) << "no peer to send to yet";
    sockaddr_in me = bound_address(t);
    a.send_to(me, frame_commit(1, 4));  // a sound packet, but no greeting: nobody is bound by it
    b.send_to(me, hello(1));
    settle();
    EXPECT_EQ(transport_receive(t), hello(1)) << "the stranger's packet skipped within the same call";
    EXPECT_EQ(t.strays, 1u);
    EXPECT_EQ(t.have_peer, 0) << "handing a greeting on binds nothing by itself";
    EXPECT_EQ(qnet_transport_sender_is_seat(&t, 1), 0);
    qnet_transport_bind_sender(&t, 1);  // as the session does for its own greeting
    ASSERT_EQ(t.have_peer, 1);
    EXPECT_EQ(qnet_transport_sender_is_seat(&t, 1), 1);

    c.send_to(me, frame_commit(1, 6));  // not the bound peer: skipped
    b.send_to(me, frame_commit(1, 7));
    settle();
    EXPECT_EQ(transport_receive(t), frame_commit(1, 7));
    c.send_to(me, hello(1));  // a greeting from elsewhere is handed on, for the session to judge
    settle();
    EXPECT_EQ(transport_receive(t), hello(1));
    EXPECT_EQ(qnet_transport_sender_is_seat(&t, 1), 0);
    ASSERT_EQ(qnet_transport_send(&t, "ok", 2), 2);
    EXPECT_EQ(b.receive(), (std::vector<uint8_t>{'o', 'k'}));
    EXPECT_TRUE(c.receive(50).empty());
}

TEST_F(QnetTransport, HubRelaysOnlyBoundSeatsFromTheirOwnAddresses) {
    Endpoint seat1, seat2, seat3;
    ASSERT_EQ(qnet_transport_start_lan_hub(&t, "127.0.0.1:0"), 0);
    sockaddr_in hub = bound_address(t);
    EXPECT_EQ(qnet_transport_send(&t, "x", 1), 0) << "no bound seat: nothing sent";

    // Naming a seat first binds nothing: a sound datagram from an unbound address is dropped.
    seat3.send_to(hub, frame_commit(1, 1));
    settle();
    EXPECT_TRUE(transport_receive(t).empty());
    EXPECT_EQ(t.strays, 1u);
    EXPECT_EQ(t.hub_peer_present[1], 0);

    seat1.send_to(hub, hello(1));
    settle();
    EXPECT_EQ(transport_receive(t), hello(1));
    qnet_transport_bind_sender(&t, 1);
    seat2.send_to(hub, hello(2));
    settle();
    EXPECT_EQ(transport_receive(t), hello(2));
    EXPECT_TRUE(seat1.receive(50).empty()) << "an unbound sender's greeting is not relayed";
    qnet_transport_bind_sender(&t, 2);

    seat1.send_to(hub, frame_commit(1, 2));
    settle();
    EXPECT_EQ(transport_receive(t), frame_commit(1, 2)) << "the hub's own session gets it too";
    EXPECT_EQ(qnet_transport_sender_is_seat(&t, 1), 1);
    EXPECT_EQ(seat2.receive(), frame_commit(1, 2));
    EXPECT_TRUE(seat1.receive(50).empty()) << "never echoed to its sender";

    // A seat's address naming another seat (or the hub's own seat 0) is handed on for the session
    // to refuse, and relayed to nobody.
    for (uint8_t named : {uint8_t(0), uint8_t(2)}) {
        seat1.send_to(hub, frame_commit(named, 5));
        settle();
        EXPECT_EQ(transport_receive(t), frame_commit(named, 5));
        EXPECT_EQ(qnet_transport_sender_is_seat(&t, named), 0);
        EXPECT_TRUE(seat2.receive(50).empty());
    }

    // START (no seat byte) from a seat's address is relayed; from an address no seat has it is a
    // stranger's: neither delivered nor relayed, and counted.
    seat1.send_to(hub, start_packet());
    settle();
    EXPECT_EQ(transport_receive(t), start_packet());
    EXPECT_EQ(qnet_transport_sender_bound(&t), 1);
    EXPECT_EQ(seat2.receive(), start_packet());
    EXPECT_EQ(t.hub_peer_present[0], 0);
    seat3.send_to(hub, start_packet());
    settle();
    EXPECT_TRUE(transport_receive(t).empty());
    EXPECT_TRUE(seat1.receive(50).empty());
    EXPECT_TRUE(seat2.receive(50).empty());
    EXPECT_EQ(t.strays, 2u);

    // A datagram with a broken trailer from a bound seat is handed on (the decoder refuses it)
    // and relayed to nobody.
    std::vector<uint8_t> forged = frame_commit(1, 3);
    forged.back() ^= 0xFF;
    seat1.send_to(hub, forged);
    settle();
    EXPECT_EQ(transport_receive(t), forged);
    EXPECT_TRUE(seat2.receive(50).empty());

    // Binding seat 2 to seat 1's address moves it there: an address holds one seat.
    seat1.send_to(hub, hello(2));
    settle();
    EXPECT_EQ(transport_receive(t), hello(2));
    qnet_transport_bind_sender(&t, 2);
    EXPECT_EQ(t.hub_peer_present[1], 0);
    ASSERT_EQ(qnet_transport_send(&t, "all", 3), 3);
    EXPECT_EQ(seat1.receive(), (std::vector<uint8_t>{'a', 'l', 'l'}));
    EXPECT_TRUE(seat2.receive(50).empty());
    EXPECT_TRUE(seat3.receive(50).empty()) << "never bound";
}

// A netplay port is never shared: a second transport on a port one holds fails to start, whether
// the holder is another transport (a second runtime started by mistake) or a program that asked
// for address reuse itself.
TEST_F(QnetTransport, APortAlreadyHeldIsNotShared) {
    ASSERT_EQ(qnet_transport_start_lan(&t, "127.0.0.1:0", ""), 0);
    const std::string taken = "127.0.0.1:" + std::to_string(ntohs(bound_address(t).sin_port));
    int reusing = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(reusing, 0);
    const int on = 1;
    setsockopt(reusing, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(reusing, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    socklen_t length = sizeof any;
    ASSERT_EQ(getsockname(reusing, reinterpret_cast<sockaddr*>(&any), &length), 0);
    const std::string reused = "127.0.0.1:" + std::to_string(ntohs(any.sin_port));

    for (const std::string& bind : {taken, reused}) {
        SCOPED_TRACE(bind);
        QNetTransport second;
        qnet_transport_init(&second);
        errno = 0;
        EXPECT_EQ(qnet_transport_start_lan(&second, bind.c_str(), ""), -1);
        EXPECT_EQ(qnet_os_last_error(), EADDRINUSE);
        EXPECT_EQ(second.mode, 0);
        EXPECT_EQ(qnet_transport_start_lan_hub(&second, bind.c_str()), -1);
        qnet_transport_shutdown(&second);
    }
    close(reusing);
}

TEST_F(QnetTransport, StartFailuresAndModes) {
    EXPECT_EQ(qnet_transport_start_lan(&t, "127.0.0.1:0", "127.0.0.1:0"), -1) << "peer port 0";
    EXPECT_EQ(t.mode, 0);
    EXPECT_EQ(t.socket, -1);
    EXPECT_EQ(qnet_transport_start_lan(&t, "127.0.0.1:0", "no-colon"), -1);
    EXPECT_EQ(qnet_transport_start_lan(&t, "nonsense", nullptr), -1);
    EXPECT_EQ(qnet_transport_start_lan_hub(&t, "127.0.0.1:x"), -1);
    char buf[8];
    EXPECT_EQ(qnet_transport_recv(&t, buf, sizeof buf), 0) << "mode 0 has nothing";
    EXPECT_EQ(qnet_transport_send(&t, buf, 1), -1);
    EXPECT_EQ(qnet_transport_recv(nullptr, buf, sizeof buf), -1);

    // ICE mode goes through the installed functions; a length beyond the buffer is cut to it.
    struct Ice {
        int sent = 0;
        int report = 5;
    } ice;
    t.mode = QNET_TRANSPORT_ICE;
    t.ice_context = &ice;
    EXPECT_EQ(qnet_transport_send(&t, buf, 3), -1) << "no send function installed";
    EXPECT_EQ(qnet_transport_recv(&t, buf, sizeof buf), -1);
    t.ice_send = [](void* c, const void*, int n) { static_cast<Ice*>(c)->sent += n; return n; };
    t.ice_recv = [](void* c, void*, int, int* len) { *len = static_cast<Ice*>(c)->report; return 0; };
    EXPECT_EQ(qnet_transport_send(&t, buf, 3), 3);
    EXPECT_EQ(ice.sent, 3);
    EXPECT_EQ(qnet_transport_recv(&t, buf, sizeof buf), 5);
    ice.report = 5000;
    EXPECT_EQ(qnet_transport_recv(&t, buf, sizeof buf), int(sizeof buf));
    t.ice_recv = [](void*, void*, int, int*) { return -1; };
    EXPECT_EQ(qnet_transport_recv(&t, buf, sizeof buf), 0);
    qnet_transport_shutdown(&t);
    EXPECT_EQ(t.ice_send, nullptr);
    EXPECT_EQ(t.mode, 0);
}

}  // namespace
