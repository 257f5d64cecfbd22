// External address discovery: one STUN Binding transaction (RFC 5389) that tells how the public
// network sees a local UDP endpoint, so that a lobby host can advertise an endpoint its guests can
// reach.
//
// A discovery opens a short-lived UDP socket of its own (bound to the endpoint asked about, or to
// any port), sends a 20-byte Binding Request with a fresh random transaction id and waits for the
// server's answer, resending after 250 ms, then after twice that, until the time budget (at most
// one second) is spent. Only datagrams from the server's address and port count; an answer of
// another transaction is ignored and a malformed one is remembered, so that a time-out can tell
// "silence" (-4) from "garbage" (-5). It blocks the caller for at most the budget and keeps no
// state but the default server, which start-up takes from the settings.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum : uint32_t {
    QNET_STUN_HEADER_BYTES = 20,
    QNET_STUN_TRANSACTION_BYTES = 12,
    QNET_STUN_MAGIC_COOKIE = 0x2112A442u,
    QNET_STUN_DEFAULT_PORT = 19302,
    QNET_STUN_DEFAULT_TIMEOUT_MS = 750,
    QNET_STUN_MAX_TIMEOUT_MS = 1000,
    QNET_STUN_FIRST_WAIT_MS = 250,
    QNET_STUN_HOST_BYTES = 128,
};

// Result codes of a discovery.
enum QNetStunResult : int32_t {
    QNET_STUN_OK = 0,
    QNET_STUN_BAD_BIND = -1,     // the bind endpoint does not parse, or names port 0
    QNET_STUN_RESOLVE = -2,      // the server or the bind host has no IPv4 address
    QNET_STUN_SOCKET = -3,       // socket, send, poll or receive failed
    QNET_STUN_TIMEOUT = -4,      // no usable answer in time
    QNET_STUN_MALFORMED = -5,    // no usable answer in time, and the server sent a malformed one
    QNET_STUN_RANDOM = -6,       // the random source failed
    QNET_STUN_BIND_FAILED = -7,  // the socket cannot be bound
};

struct QNetExternalIpv4Config {
    const char* server_host;  // null or empty: the default server
    uint16_t server_port;     // 0: 19302
    int32_t timeout_ms;       // 0 or less: 750; above 1000: 1000
};

// The default server, initially "stun.l.google.com" port 19302; start-up sets the user's
// "host:port" from the settings. A text that does not parse as host and non-zero port is refused
// with -1 and changes nothing; null restores the built-in default.
int qnet_stun_set_default_server(const char* endpoint);
const char* qnet_stun_default_host(void);
uint16_t qnet_stun_default_port(void);

// The default server, port and a 750 ms budget; a null record is ignored.
void qnet_external_ipv4_config_init(QNetExternalIpv4Config* config);
// This host's public IPv4 address as "a.b.c.d" (null config: all defaults). -1 when out is
// missing, size is 0 or the text does not fit; otherwise the discovery's code. out stays empty on
// failure.
int qnet_external_ipv4_discover(const QNetExternalIpv4Config* config, char* out, size_t size);
// The public "a.b.c.d:port" of the local UDP endpoint bind ("host:port", an empty host meaning all
// interfaces). -1 for a missing or empty bind, a missing out, size 0 or an answer that does not
// fit (out emptied); otherwise the discovery's code.
int qnet_external_udp_endpoint_discover(const QNetExternalIpv4Config* config, const char* bind, char* out,
                                        size_t size);

// Reads a Binding Success Response: 0 with the mapped address (host order) and port, 1 when it
// answers another transaction, -1 when it is malformed or maps no usable IPv4 address. The
// XOR-mapped address wins over the plain one; the port output is optional.
int qnet_stun_parse_binding_response_ex(const uint8_t* message, size_t length, const uint8_t* transaction_id,
                                        uint32_t* address, uint16_t* port);
int qnet_stun_parse_binding_response(const uint8_t* message, size_t length, const uint8_t* transaction_id,
                                     uint32_t* address);
// The 20-byte Binding Request for a transaction id into out (at least 20 bytes).
void qnet_stun_build_binding_request(const uint8_t* transaction_id, uint8_t* out);
// The wait after a round of the discovery: doubles while below half the budget, else the whole
// budget (250, 500, 750 for 750 ms).
int qnet_stun_next_wait_ms(int wait_ms, int timeout_ms);

}  // extern "C"
