// The transport a session moves whole datagrams through, hiding how they travel:
//   - LAN (mode 1): one non-blocking UDP socket with a fixed peer, or a peer the session binds
//     once it has greeted (learn mode);
//   - LAN hub (mode 1, hub flag): up to eight seats whose addresses the session binds from their
//     greetings; every datagram of a bound seat is relayed to the other bound seats and handed to
//     the hub's own session as well;
//   - ICE (mode 2): sending and receiving go through two functions the session installs.
// A transport never binds an address itself: the first datagram naming a seat proves nothing, so
// only the session, which knows its magic, session id and seat count, binds the sender of a
// greeting (qnet_transport_bind_sender). From an address that is not bound, a learning transport
// and the hub deliver only greetings (HELLO, READY), and relay nothing.
// The transport looks inside packets only for the type and sender-slot bytes.
// Receiving never blocks. Emulation thread only.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

extern "C" {

enum : uint32_t {
    QNET_HUB_SEATS = 8,
    QNET_TRANSPORT_RECV_BUFFER = 262144,  // absorbs bursts of state-transfer chunks
    QNET_HUB_MIN_DATAGRAM = 14,           // shorter datagrams are neither learned nor relayed
    QNET_STRAY_DATAGRAMS_PER_RECV = 64,   // a fixed-peer receive skips at most this many strangers
};

enum QNetTransportMode : int32_t {
    QNET_TRANSPORT_NONE = 0,
    QNET_TRANSPORT_LAN = 1,
    QNET_TRANSPORT_ICE = 2,
};

// Bytes sent or -1.
typedef int (*QNetIceSendFn)(void* context, const void* data, int length);
// 0 on success with the datagram's length in *length.
typedef int (*QNetIceRecvFn)(void* context, void* buffer, int capacity, int* length);

struct QNetTransport {
    int32_t mode;
    int32_t socket;              // -1 when none
    sockaddr_in peer;            // where a plain LAN transport sends
    sockaddr_in pending_peer_address;  // sender of the last datagram while the peer is to be learned
    int32_t have_peer;           // hub: at least one seat learned
    int32_t pending_peer;
    int32_t learn_peer;
    int32_t hub;
    int32_t hub_peer_present[QNET_HUB_SEATS];
    sockaddr_in hub_peer_address[QNET_HUB_SEATS];
    QNetIceSendFn ice_send;
    QNetIceRecvFn ice_recv;
    void* ice_context;
    uint32_t strays;  // datagrams skipped as not from the peer (or, on the hub, not from a seat's address)
    sockaddr_in last_from;  // LAN: sender of the datagram the last receive returned
};

// Clears every field; no socket.
void qnet_transport_init(QNetTransport* transport);
// Closes the LAN socket and forgets peers, the hub table and the ICE functions.
void qnet_transport_shutdown(QNetTransport* transport);
// Opens the LAN socket on "host:port"; an empty or missing peer enters learn mode, otherwise the
// peer must parse with a non-zero port and resolve. 0 or -1 (socket closed, mode 0).
int qnet_transport_start_lan(QNetTransport* transport, const char* bind, const char* peer);
int qnet_transport_start_lan_hub(QNetTransport* transport, const char* bind);
// Bytes sent, or -1; the hub answers the byte count of its last successful send to a learned
// seat, 0 when there was none.
int qnet_transport_send(QNetTransport* transport, const void* data, int length);
// One datagram's length, 0 when nothing is waiting, -1 on error.
int qnet_transport_recv(QNetTransport* transport, void* buffer, int capacity);
// Binds seat to the sender of the datagram the last receive returned: the hub's address of that
// seat (an address holds one seat), or a learning transport's peer. The session calls it only for
// a greeting of its own session; a fixed peer, ICE and the seat numbers past the table are left
// alone.
void qnet_transport_bind_sender(QNetTransport* transport, uint32_t seat);
// 1 when the datagram the last receive returned came from where seat is bound (hub), from the
// peer (plain LAN: a fixed peer always, a learned one once bound) or over ICE.
int qnet_transport_sender_is_seat(const QNetTransport* transport, uint32_t seat);
// 1 when seat has an address bound to it (hub), or a learning transport has bound its peer.
int qnet_transport_seat_has_address(const QNetTransport* transport, uint32_t seat);
// 1 when it came from any bound seat (hub), else as qnet_transport_sender_is_seat.
int qnet_transport_sender_bound(const QNetTransport* transport);

}  // extern "C"
