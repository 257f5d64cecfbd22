// The LAN beacon: a hosting lobby announces its private LAN endpoint on the local network so that
// players there connect directly instead of through the public endpoint.
//
// A publisher broadcasts one small text datagram per second to 255.255.255.255 on the beacon port
// (48777 unless told otherwise):
//
//     QNETBC1\nANNOUNCE\n<lobby id>\n<a.b.c.d:port>\n<label>\n
//
// A listener bound to that port keeps the last 32 lobbies it heard (id, endpoint, label, time on
// the monotonic clock); a lookup answers an endpoint heard within the last 5 s. Only private IPv4
// endpoints (10/8, 172.16/12, 192.168/16) with a port of 1..65535 are ever sent or accepted, and
// only from the address they name: a host announces itself, never another machine. One record
// serves either role; everything runs on the caller's thread without locks.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum : uint32_t {
    QNET_LAN_BEACON_PORT = 48777,
    QNET_LAN_BEACON_DATAGRAM_MAX = 511,
    QNET_LAN_BEACON_ENTRIES = 32,
    QNET_LAN_BEACON_ID_BYTES = 40,
    QNET_LAN_BEACON_ENDPOINT_BYTES = 64,
    QNET_LAN_BEACON_LABEL_BYTES = 64,
    QNET_LAN_BEACON_PERIOD_MS = 1000,
    QNET_LAN_BEACON_FRESH_MS = 5000,
};

struct QNetLanBeacon;

// A publisher: broadcast allowed, non-blocking, bound to any port. Port 0 means 48777 (the port
// the datagrams go to). 0 with the handle set, or -1 with it null.
int qnet_lan_beacon_publish_open(QNetLanBeacon** out, uint16_t port);
// Announces lobby id, endpoint and label (null label: empty) from the next tick on. -1 for a
// listener; -1 and publishing stopped when the id is empty or the endpoint is not a private
// "a.b.c.d:port".
int qnet_lan_beacon_publish_set(QNetLanBeacon* publisher, const char* lobby_id, const char* endpoint, const char* label);
// Sends the beacon when it is due (at once after a set, then every 1,000 ms). 0 when sent or not
// due; -1 for a listener, a closed socket, an over-long datagram or a send error (retried on the
// next tick).
int qnet_lan_beacon_publish_tick(QNetLanBeacon* publisher);
// A listener on the beacon port (0: 48777), address reuse, broadcast allowed, non-blocking.
int qnet_lan_beacon_listen_open(QNetLanBeacon** out, uint16_t port);
// Reads every waiting datagram; how many announcements were accepted.
int qnet_lan_beacon_listen_pump(QNetLanBeacon* listener);
// true with the endpoint in out when the lobby was heard within the last 5,000 ms; false (out
// emptied) otherwise or for a missing or empty argument.
bool qnet_lan_beacon_lookup(QNetLanBeacon* listener, const char* lobby_id, char* out, size_t size);
// Closes and frees; the handle becomes null. A null handle is ignored.
void qnet_lan_beacon_close(QNetLanBeacon** handle);

// The beacon's endpoint rule: exactly "a.b.c.d:port" with octets of at most 255, a port of
// 1..65535 and the address in a private range.
bool qnet_lan_beacon_endpoint_ok(const char* endpoint);
// The local port a beacon socket is bound to (for tests that bind port 0 on loopback), 0 when none.
uint16_t qnet_lan_beacon_local_port(const QNetLanBeacon* beacon);

}  // extern "C"
