// STUN Binding discovery: request, answer parsing and the resend schedule (see qnet_stun.h).
#include "net/qnet_stun.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "net/qnet_platform.h"

// Finds the public IPv4 address, and optionally the UDP port, that a STUN server sees for this
// host. Both discover entry points run one shared transaction: it resolves the server, draws a
// random transaction id, binds a UDP socket, then sends and listens in rounds until an answer
// parses or the time budget ends. A parsed answer travels in host byte order and becomes text only
// in the entry points. The default server lives in file-level statics, which the transaction falls
// back to when the config leaves host or port empty.
static constexpr char kBuiltinStunHost[] = "stun.l.google.com";
static constexpr uint16_t kBindingRequest = 0x0001;
static constexpr uint16_t kBindingSuccess = 0x0101;
static constexpr uint16_t kAttrMappedAddress = 0x0001;
static constexpr uint16_t kAttrXorMappedAddress = 0x0020;
static constexpr uint16_t kFamilyIpv4 = 1;
static constexpr size_t kAnswerBytes = 1500;
static constexpr size_t kAddressText = 16;
// Longest text is 15 characters of address, a colon and 5 port digits, plus the terminator: 22
// bytes.
static constexpr size_t kEndpointText = 24;
// Rounds of one discovery: a budget of at most one second takes at most three (250, 500, the
// rest); the cap only guards against a clock that stands still.
static constexpr int kMaxRounds = 8;

// Shared by the setter, the getters, config init and discovery with no lock, so set the default
// before other threads start using it.
static char s_default_host[QNET_STUN_HOST_BYTES] = "stun.l.google.com";
static uint16_t s_default_port = QNET_STUN_DEFAULT_PORT;

// Null restores the built-in server. Otherwise the text is parsed into locals first, so a rejected
// endpoint returns -1 and leaves the current default untouched.
int qnet_stun_set_default_server(const char* endpoint) {
    if (!endpoint) {
        std::snprintf(s_default_host, sizeof s_default_host, "%s", kBuiltinStunHost);
        s_default_port = QNET_STUN_DEFAULT_PORT;
        return 0;
    }
    char host[QNET_STUN_HOST_BYTES];
    uint16_t port = 0;
    const char* colon = std::strrchr(endpoint, ':');
    // The colon test demands an explicit port and a non-empty host; a bind endpoint, by contrast,
    // may omit its host.
    if (!colon || colon == endpoint || qnet_os_parse_hostport(endpoint, host, sizeof host, &port) != 0 || port == 0)
        return -1;
    std::memcpy(s_default_host, host, sizeof host);
    s_default_port = port;
    return 0;
}

const char* qnet_stun_default_host(void) { return s_default_host; }
uint16_t qnet_stun_default_port(void) { return s_default_port; }

// server_host points at the static buffer while server_port is a copy, so run this again after
// changing the default server to get a matching pair.
void qnet_external_ipv4_config_init(QNetExternalIpv4Config* config) {
    if (!config) return;
    config->server_host = s_default_host;
    config->server_port = s_default_port;
    config->timeout_ms = QNET_STUN_DEFAULT_TIMEOUT_MS;
}

// Fills out with a bare header: type, body length 0, cookie at bytes 4 to 7 and transaction id
// from byte 8. out must hold QNET_STUN_HEADER_BYTES.
void qnet_stun_build_binding_request(const uint8_t* transaction_id, uint8_t* out) {
    out[0] = uint8_t(kBindingRequest >> 8);
    out[1] = uint8_t(kBindingRequest);
    out[2] = 0;
    out[3] = 0;
    const uint32_t cookie = QNET_STUN_MAGIC_COOKIE;
    for (int i = 0; i < 4; ++i) out[4 + i] = uint8_t(cookie >> (24 - 8 * i));
    std::memcpy(out + 8, transaction_id, QNET_STUN_TRANSACTION_BYTES);
}

// Doubles the wait until doubling would reach the whole budget, then returns the budget. With
// 1000: 250 gives 500, and 500 gives 1000, which the caller cuts to the time left before its
// deadline.
int qnet_stun_next_wait_ms(int wait_ms, int timeout_ms) { return wait_ms < timeout_ms / 2 ? wait_ms * 2 : timeout_ms; }

/* ---------------------------------------------------------------------------------------------
 * Answer parsing
 * ------------------------------------------------------------------------------------------- */

static uint16_t read16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
static uint32_t read32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// A usable unicast address: not 0.x.x.x, not multicast or above.
static bool mapped_address_usable(uint32_t address) {
    // The first octet decides: 224 and up is refused, while private ranges such as 10.x pass.
    const uint32_t first = address >> 24;
    return first != 0 && first <= 223;
}

// One address attribute's value (8 bytes: zero, family, port, address); false when it is not a
// usable IPv4 mapping.
static bool read_address_attribute(const uint8_t* value, uint16_t length, bool xored, uint32_t* address, uint16_t* port) {
    if (length != 8 || value[0] != 0 || value[1] != kFamilyIpv4) return false;
    uint16_t p = read16(value + 2);
    uint32_t a = read32(value + 4);
    if (xored) {
        // Zero XORed with the mask is the mask itself, so this catches port 0 before unmasking. As
        // an example of a good port, 0x3326 on the wire becomes 0x1234.
        if (p == uint16_t(QNET_STUN_MAGIC_COOKIE >> 16)) return false;  // a real port of 0
        p ^= uint16_t(QNET_STUN_MAGIC_COOKIE >> 16);
        a ^= QNET_STUN_MAGIC_COOKIE;
    } else if (p == 0) {
        return false;
    }
    // Must follow the unmasking, since the masked first octet says nothing about the real address.
    if (!mapped_address_usable(a)) return false;
    *address = a;
    *port = p;
    return true;
}

// Returns 0 on success, 1 for a well-formed header with another transaction id, and -1 for
// anything malformed. address and port are written only on success, and port may be null.
int qnet_stun_parse_binding_response_ex(const uint8_t* message, size_t length, const uint8_t* transaction_id,
                                        uint32_t* address, uint16_t* port) {
    if (!message || !transaction_id || !address || length < QNET_STUN_HEADER_BYTES) return -1;
    if (read16(message) != kBindingSuccess || read32(message + 4) != QNET_STUN_MAGIC_COOKIE) return -1;
    // Tested before the body, so a stray answer to another transaction counts as foreign and not
    // as malformed, whatever its attributes hold.
    if (std::memcmp(message + 8, transaction_id, QNET_STUN_TRANSACTION_BYTES) != 0) return 1;
    const size_t body = read16(message + 2);
    // The declared body must fill the datagram exactly; the subtraction cannot wrap because length
    // was checked against the header size above.
    if (body % 4 != 0 || body != length - QNET_STUN_HEADER_BYTES || body < 4) return -1;
    bool have_xor = false, have_plain = false;
    uint32_t xor_address = 0, plain_address = 0;
    uint16_t xor_port = 0, plain_port = 0;
    size_t at = QNET_STUN_HEADER_BYTES;
    // at never passes length, so the unsigned difference stays valid, and each pass advances by at
    // least the 4-byte attribute header, so the loop ends.
    while (length - at >= 4) {
        const uint16_t type = read16(message + at);
        const uint16_t value_length = read16(message + at + 2);
        // Values are padded to 4 bytes: a length of 5 occupies 8, and 8 stays 8. The next line
        // checks the padded size against what remains before value is read.
        const size_t padded = (size_t(value_length) + 3) & ~size_t(3);
        if (padded > length - at - 4) return -1;
        const uint8_t* value = message + at + 4;
        // One unusable address attribute of either kind rejects the whole message, even beside a
        // good one. Repeats overwrite, so the last wins; other types are skipped.
        if (type == kAttrXorMappedAddress) {
            if (!read_address_attribute(value, value_length, true, &xor_address, &xor_port)) return -1;
            have_xor = true;
        } else if (type == kAttrMappedAddress) {
            if (!read_address_attribute(value, value_length, false, &plain_address, &plain_port)) return -1;
            have_plain = true;
        }
        at += 4 + padded;
    }
    if (at != length) return -1;  // 1 to 3 bytes after the last attribute
    // A message with only other attributes carries no mapping. When both kinds are present the XOR
    // form is preferred, because some NATs rewrite plain addresses found in payloads.
    if (!have_xor && !have_plain) return -1;
    *address = have_xor ? xor_address : plain_address;
    if (port) *port = have_xor ? xor_port : plain_port;
    return 0;
}

int qnet_stun_parse_binding_response(const uint8_t* message, size_t length, const uint8_t* transaction_id,
                                     uint32_t* address) {
    return qnet_stun_parse_binding_response_ex(message, length, transaction_id, address, nullptr);
}

/* ---------------------------------------------------------------------------------------------
 * Discovery
 * ------------------------------------------------------------------------------------------- */

static int budget_of(const QNetExternalIpv4Config* config) {
    // A null config, zero or a negative timeout selects the default; larger values are clamped to
    // the maximum.
    const int32_t t = config ? config->timeout_ms : 0;
    if (t <= 0) return QNET_STUN_DEFAULT_TIMEOUT_MS;
    return t > int32_t(QNET_STUN_MAX_TIMEOUT_MS) ? int(QNET_STUN_MAX_TIMEOUT_MS) : int(t);
}

// Opens and binds the discovery's socket: to bind ("host:port", empty host = any) when given,
// else to any port. A result code; the socket is left closed on failure.
static int open_bound_socket(const char* bind, qnet_socket_t* sock) {
    *sock = qnet_os_socket_create_dgram();
    if (!qnet_os_socket_valid(*sock)) return QNET_STUN_SOCKET;
    qnet_os_setsockopt_reuseaddr(*sock, 1);
    // Non-blocking mode keeps a receive from hanging past the deadline when poll reports data that
    // is then not there.
    if (qnet_os_set_nonblocking(*sock) != 0) {
        qnet_os_socket_destroy(sock);
        return QNET_STUN_SOCKET;
    }
    // Left zeroed when bind is null, which means any local address and a port chosen by the
    // system.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (bind) {
        char host[QNET_STUN_HOST_BYTES];
        uint16_t port = 0;
        int rc = QNET_STUN_OK;
        // Port 0 is refused because the caller asked about one specific local port.
        if (qnet_os_parse_hostport(bind, host, sizeof host, &port) != 0 || port == 0) rc = QNET_STUN_BAD_BIND;
        else if (qnet_os_resolve_sockaddr(host, port, &local) != 0) rc = QNET_STUN_RESOLVE;
        if (rc != QNET_STUN_OK) {
            qnet_os_socket_destroy(sock);
            return rc;
        }
    }
    if (qnet_os_bind(*sock, &local) != 0) {
        qnet_os_socket_destroy(sock);
        return QNET_STUN_BIND_FAILED;
    }
    return QNET_STUN_OK;
}

static bool same_endpoint(const sockaddr_in& a, const sockaddr_in& b) {
    // Both sides are in network byte order, so they compare directly without conversion.
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// The whole transaction; on success the mapped address (host order) and port.
static int stun_discover(const QNetExternalIpv4Config* config, const char* bind, uint32_t* address, uint16_t* port) {
    const char* host = config && config->server_host && config->server_host[0] ? config->server_host : s_default_host;
    const uint16_t server_port = config && config->server_port ? config->server_port : s_default_port;
    const int budget = budget_of(config);
    sockaddr_in server{};
    // The zero address is refused too: replies are matched against this address, and none could
    // come from it.
    if (qnet_os_resolve_sockaddr(host, server_port, &server) != 0 || server.sin_addr.s_addr == 0) return QNET_STUN_RESOLVE;
    uint8_t transaction[QNET_STUN_TRANSACTION_BYTES];
    if (qnet_os_random_bytes(transaction, sizeof transaction) != 0) return QNET_STUN_RANDOM;
    uint8_t request[QNET_STUN_HEADER_BYTES];
    qnet_stun_build_binding_request(transaction, request);

    // Resolving and drawing the id come first, so their early returns have no socket to close.
    // From a successful open onward, every path reaches the destroy call below.
    qnet_socket_t sock = -1;
    const int opened = open_bound_socket(bind, &sock);
    if (opened != QNET_STUN_OK) return opened;
    // Starts after name resolution, so lookup time is not charged to the budget.
    const uint64_t deadline = qnet_os_monotonic_ms() + uint64_t(budget);
    bool malformed = false;
    int wait = QNET_STUN_FIRST_WAIT_MS;
    int rc = QNET_STUN_TIMEOUT;
    // Each round resends the same request with the same id, so a late answer to an earlier round
    // still completes the transaction.
    for (int round = 0; round < kMaxRounds && rc == QNET_STUN_TIMEOUT; ++round) {
        const uint64_t round_start = qnet_os_monotonic_ms();
        if (round_start >= deadline) break;
        if (qnet_os_sendto(sock, request, sizeof request, &server) != int(sizeof request)) {
            rc = QNET_STUN_SOCKET;
            break;
        }
        uint64_t round_end = round_start + uint64_t(wait);
        if (round_end > deadline) round_end = deadline;
        // The clock is read again after each datagram, so unrelated traffic cannot stretch the
        // round. Setting rc to anything but QNET_STUN_TIMEOUT ends both loops.
        for (uint64_t now = round_start; now < round_end && rc == QNET_STUN_TIMEOUT; now = qnet_os_monotonic_ms()) {
            const int ready = qnet_os_poll_recv(sock, int(round_end - now));
            if (ready < 0) {
                rc = QNET_STUN_SOCKET;
                break;
            }
            if (ready == 0) break;
            uint8_t answer[kAnswerBytes];
            sockaddr_in from{};
            int would_block = 0;
            const int n = qnet_os_recvfrom(sock, answer, sizeof answer, &from, &would_block);
            if (n < 0) {
                // A would-block result returns to polling for the rest of the round; other errors
                // end discovery.
                if (!would_block) rc = QNET_STUN_SOCKET;
                continue;
            }
            // Datagrams from elsewhere are dropped before parsing and do not mark the exchange as
            // malformed.
            if (!same_endpoint(from, server)) continue;
            // A result of 1, a foreign transaction id, is ignored. A malformed answer is only
            // remembered, and listening continues in case a good one follows.
            const int parsed = qnet_stun_parse_binding_response_ex(answer, size_t(n), transaction, address, port);
            if (parsed == 0) rc = QNET_STUN_OK;
            else if (parsed < 0) malformed = true;
        }
        wait = qnet_stun_next_wait_ms(wait, budget);
    }
    qnet_os_socket_destroy(&sock);
    // Reported only when time ran out without a usable answer; a socket error keeps its own code.
    if (rc == QNET_STUN_TIMEOUT && malformed) rc = QNET_STUN_MALFORMED;
    return rc;
}

static void format_address(uint32_t address, char* out, size_t size) {
    std::snprintf(out, size, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
}

// Clears out first, so a failure leaves an empty string. Returns -1 for bad arguments or a buffer
// too small for the text, otherwise the transaction's result code.
int qnet_external_ipv4_discover(const QNetExternalIpv4Config* config, char* out, size_t size) {
    if (!out || size == 0) return -1;
    out[0] = '\0';
    uint32_t address = 0;
    uint16_t port = 0;
    const int rc = stun_discover(config, nullptr, &address, &port);
    if (rc != QNET_STUN_OK) return rc;
    char text[kAddressText];
    format_address(address, text, sizeof text);
    // The text is built locally and measured with its terminator, so out receives the whole
    // address or nothing.
    if (std::strlen(text) + 1 > size) return -1;
    std::memcpy(out, text, std::strlen(text) + 1);
    return QNET_STUN_OK;
}

// Reports the mapping of the local port named by bind, which is required. The socket is closed
// before this returns, leaving the caller to open its own on that port.
int qnet_external_udp_endpoint_discover(const QNetExternalIpv4Config* config, const char* bind, char* out,
                                        size_t size) {
    if (!out || size == 0) return -1;
    out[0] = '\0';
    if (!bind || !bind[0]) return -1;
    uint32_t address = 0;
    uint16_t port = 0;
    const int rc = stun_discover(config, bind, &address, &port);
    if (rc != QNET_STUN_OK) return rc;
    char ip[kAddressText], text[kEndpointText];
    format_address(address, ip, sizeof ip);
    std::snprintf(text, sizeof text, "%s:%u", ip, unsigned(port));
    if (std::strlen(text) + 1 > size) return -1;
    std::memcpy(out, text, std::strlen(text) + 1);
    return QNET_STUN_OK;
}
