// Transports. A LAN receive reads one datagram with its sender and then, by kind of transport:
// the hub relays a datagram of a bound seat, sent from that seat's address, to every other bound
// seat before handing it to its own session; a plain transport with a fixed peer skips datagrams
// from anyone else; a learning transport hands on the bound peer's datagrams. From an address no
// seat is bound to, the hub and a learning transport hand on only greetings, which the session
// may bind (qnet_transport_bind_sender), and relay nothing: a stranger can neither take a seat by
// naming it first nor be sent the match. Skipping is bounded per call so that a flood from a
// stranger cannot hold the emulation thread.
#include "net/qnet_transport.h"

#include <arpa/inet.h>

#include <cstring>

#include "net/qnet_platform.h"
#include "net/qnet_protocol.h"

namespace {

constexpr size_t kHubTypeAt = 4;
constexpr size_t kHubSlotAt = 10;
constexpr size_t kBindHostBytes = 128;

bool same_endpoint(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

void forget_peers(QNetTransport* t) {
    t->mode = QNET_TRANSPORT_NONE;
    std::memset(&t->peer, 0, sizeof t->peer);
    std::memset(&t->pending_peer_address, 0, sizeof t->pending_peer_address);
    t->have_peer = t->pending_peer = t->learn_peer = t->hub = 0;
    std::memset(t->hub_peer_present, 0, sizeof t->hub_peer_present);
    std::memset(t->hub_peer_address, 0, sizeof t->hub_peer_address);
    std::memset(&t->last_from, 0, sizeof t->last_from);
}

// Parses and resolves "host:port" into an endpoint.
int endpoint_from_text(const char* text, sockaddr_in* out, uint16_t* port_out) {
    char host[kBindHostBytes];
    uint16_t port = 0;
    if (qnet_os_parse_hostport(text, host, sizeof host, &port) != 0) return -1;
    if (qnet_os_resolve_sockaddr(host, port, out) != 0) return -1;
    if (port_out) *port_out = port;
    return 0;
}

int open_lan_socket(QNetTransport* t, const char* bind) {
    if (t->mode == QNET_TRANSPORT_LAN) qnet_os_socket_destroy(&t->socket);
    forget_peers(t);
    qnet_os_startup();
    sockaddr_in local{};
    if (!bind || endpoint_from_text(bind, &local, nullptr) != 0) return -1;
    qnet_socket_t s = qnet_os_socket_create_dgram();
    if (!qnet_os_socket_valid(s)) return -1;
    // No address reuse: a second runtime (or any program) on the same port must fail to bind, not
    // share the port and take the peer's datagrams or end its match with a BYE.
    qnet_os_setsockopt_recvbuf(s, int(QNET_TRANSPORT_RECV_BUFFER));
    if (qnet_os_bind(s, &local) != 0 || qnet_os_set_nonblocking(s) != 0) {
        qnet_os_socket_destroy(&s);
        return -1;
    }
    t->socket = s;
    t->mode = QNET_TRANSPORT_LAN;
    return 0;
}

// A datagram the hub may relay: long enough to carry a slot, with a sound trailer.
bool hub_relayable(const uint8_t* d, int length) {
    if (length < int(QNET_HUB_MIN_DATAGRAM)) return false;
    size_t body = size_t(length) - QNET_PROTO_TRAILER_BYTES;
    uint32_t trailer = uint32_t(d[body]) | uint32_t(d[body + 1]) << 8 | uint32_t(d[body + 2]) << 16 |
                       uint32_t(d[body + 3]) << 24;
    return qnet_proto_checksum(d, body) == trailer;
}

uint16_t datagram_type(const uint8_t* d, int length) {
    return length >= int(QNET_HUB_MIN_DATAGRAM) ? uint16_t(d[kHubTypeAt] | d[kHubTypeAt + 1] << 8) : 0;
}

// What an address no seat is bound to may hand the session: a greeting, which the session binds
// when it is one of its own.
bool greeting_datagram(const uint8_t* d, int length) {
    const uint16_t type = datagram_type(d, length);
    return type == QNET_PKT_HELLO || type == QNET_PKT_READY;
}

int hub_seat_at(const QNetTransport* t, const sockaddr_in& from) {
    for (uint32_t seat = 0; seat < QNET_HUB_SEATS; ++seat)
        if (t->hub_peer_present[seat] && same_endpoint(t->hub_peer_address[seat], from)) return int(seat);
    return -1;
}

// False for a datagram the hub drops: not from a bound seat and no greeting. A bound seat's sound
// datagram that names that seat (or names none: START, DELAY_SYNC) goes to every other bound seat.
bool hub_relay(QNetTransport* t, const uint8_t* d, int length, const sockaddr_in& from) {
    const int bound = hub_seat_at(t, from);
    if (bound < 0) return greeting_datagram(d, length);
    if (!hub_relayable(d, length)) return true;  // the session's decoder turns it away
    const uint16_t type = datagram_type(d, length);
    const bool slotless = type == QNET_PKT_START || type == QNET_PKT_DELAY_SYNC;
    if (!slotless && d[kHubSlotAt] != uint8_t(bound)) return true;  // the session refuses it
    for (uint32_t seat = 0; seat < QNET_HUB_SEATS; ++seat)
        if (t->hub_peer_present[seat] && int(seat) != bound)
            qnet_os_sendto(t->socket, d, size_t(length), &t->hub_peer_address[seat]);
    return true;
}

int lan_recv(QNetTransport* t, void* buffer, int capacity) {
    for (uint32_t strays = 0; strays <= QNET_STRAY_DATAGRAMS_PER_RECV; ++strays) {
        sockaddr_in from{};
        int would_block = 0;
        int n = qnet_os_recvfrom(t->socket, buffer, size_t(capacity), &from, &would_block);
        if (n < 0) return would_block ? 0 : -1;
        const auto* d = static_cast<const uint8_t*>(buffer);
        bool deliver;
        if (t->hub)
            deliver = hub_relay(t, d, n, from);
        else if (!t->learn_peer)
            deliver = same_endpoint(from, t->peer);
        else
            deliver = (t->have_peer && same_endpoint(from, t->peer)) || greeting_datagram(d, n);
        if (deliver) {
            t->last_from = from;
            if (t->learn_peer && !t->have_peer) {
                t->pending_peer_address = from;
                t->pending_peer = 1;
            }
            return n;
        }
        ++t->strays;
    }
    return 0;  // only strangers so far; the peer's datagram waits for the next call
}

int hub_send(QNetTransport* t, const void* data, int length) {
    int last = 0;
    for (uint32_t seat = 0; seat < QNET_HUB_SEATS; ++seat) {
        if (!t->hub_peer_present[seat]) continue;
        int n = qnet_os_sendto(t->socket, data, size_t(length), &t->hub_peer_address[seat]);
        if (n >= 0) last = n;
    }
    return last;
}

}  // namespace

void qnet_transport_init(QNetTransport* transport) {
    if (!transport) return;
    std::memset(transport, 0, sizeof *transport);
    transport->socket = -1;
}

void qnet_transport_shutdown(QNetTransport* transport) {
    if (!transport) return;
    if (transport->mode == QNET_TRANSPORT_LAN) qnet_os_socket_destroy(&transport->socket);
    forget_peers(transport);
    transport->ice_send = nullptr;
    transport->ice_recv = nullptr;
    transport->ice_context = nullptr;
}

int qnet_transport_start_lan(QNetTransport* transport, const char* bind, const char* peer) {
    if (!transport || open_lan_socket(transport, bind) != 0) return -1;
    if (!peer || !*peer) {
        transport->learn_peer = 1;
        return 0;
    }
    uint16_t port = 0;
    if (endpoint_from_text(peer, &transport->peer, &port) != 0 || port == 0) {
        qnet_transport_shutdown(transport);
        return -1;
    }
    transport->have_peer = 1;
    return 0;
}

int qnet_transport_start_lan_hub(QNetTransport* transport, const char* bind) {
    if (!transport || open_lan_socket(transport, bind) != 0) return -1;
    transport->hub = 1;
    return 0;
}

int qnet_transport_send(QNetTransport* transport, const void* data, int length) {
    if (!transport || !data || length < 0) return -1;
    switch (transport->mode) {
    case QNET_TRANSPORT_ICE:
        return transport->ice_send ? transport->ice_send(transport->ice_context, data, length) : -1;
    case QNET_TRANSPORT_LAN:
        if (!qnet_os_socket_valid(transport->socket)) return -1;
        if (transport->hub) return hub_send(transport, data, length);
        if (!transport->have_peer) return -1;
        return qnet_os_sendto(transport->socket, data, size_t(length), &transport->peer);
    default: return -1;
    }
}

int qnet_transport_recv(QNetTransport* transport, void* buffer, int capacity) {
    if (!transport || !buffer || capacity <= 0) return -1;
    switch (transport->mode) {
    case QNET_TRANSPORT_ICE: {
        if (!transport->ice_recv) return -1;
        int length = 0;
        if (transport->ice_recv(transport->ice_context, buffer, capacity, &length) != 0) return 0;
        return length < 0 ? 0 : length > capacity ? capacity : length;
    }
    case QNET_TRANSPORT_LAN:
        if (!qnet_os_socket_valid(transport->socket)) return -1;
        return lan_recv(transport, buffer, capacity);
    default: return 0;
    }
}

void qnet_transport_bind_sender(QNetTransport* t, uint32_t seat) {
    if (!t || t->mode != QNET_TRANSPORT_LAN) return;
    if (t->hub) {
        if (seat >= QNET_HUB_SEATS) return;
        for (uint32_t other = 0; other < QNET_HUB_SEATS; ++other)
            if (other != seat && t->hub_peer_present[other] && same_endpoint(t->hub_peer_address[other], t->last_from))
                t->hub_peer_present[other] = 0;
        t->hub_peer_address[seat] = t->last_from;
        t->hub_peer_present[seat] = 1;
        t->have_peer = 1;
        return;
    }
    if (!t->learn_peer) return;
    t->peer = t->last_from;
    t->have_peer = 1;
    t->pending_peer = 0;
}

int qnet_transport_sender_is_seat(const QNetTransport* t, uint32_t seat) {
    if (!t) return 0;
    if (t->mode != QNET_TRANSPORT_LAN) return 1;
    if (t->hub)
        return seat < QNET_HUB_SEATS && t->hub_peer_present[seat] &&
               same_endpoint(t->hub_peer_address[seat], t->last_from);
    if (!t->learn_peer) return 1;  // strangers never get past the receive
    return t->have_peer && same_endpoint(t->peer, t->last_from);
}

int qnet_transport_seat_has_address(const QNetTransport* t, uint32_t seat) {
    if (!t || t->mode != QNET_TRANSPORT_LAN) return 0;
    if (t->hub) return seat < QNET_HUB_SEATS && t->hub_peer_present[seat];
    return t->learn_peer && t->have_peer;
}

int qnet_transport_sender_bound(const QNetTransport* t) {
    if (!t) return 0;
    if (t->mode == QNET_TRANSPORT_LAN && t->hub) return hub_seat_at(t, t->last_from) >= 0;
    return qnet_transport_sender_is_seat(t, 0);
}
