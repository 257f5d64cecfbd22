// The LAN lobby's UDP conversation. One datagram is one message of text lines, each ended by a
// line feed; the first line names it ("ZELK", a version digit, a blank, a verb). The host answers
// PING and BROWSE, seats guests from their JOINs and sends every recorded peer the roster (ZELK3
// UPDATE, then ZELK4 UPDATE with the seats' BIOS offers) after each change. A seat whose guest's
// address the host holds is that address's: a JOIN under its id from elsewhere is refused and a
// LEAVE counts only from there. The START tells the seats the match's session id, which nothing
// else sent shows (the beacon and the rosters carry the lobby's round). A network guest sends
// a JOIN every 400 ms, which keeps the host's record of its address current, and applies UPDATE,
// START, KICK and ERR. Everything runs in the launcher loop on one non-blocking socket; the pump
// drains it every frame and nothing waits.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "launcher_adapter/yb_lan_lobby.h"

enum : int32_t {
    YB_LAN_DATAGRAM_BYTES = 1535,  // longer datagrams are cut to this
    YB_LAN_BEACON_MS = 2000,
    YB_LAN_JOIN_PULSE_MS = 400,
    YB_LAN_JOIN_TEXT_BYTES = 448,
};

extern int g_lnch_lan_udp;  // -1 closed
extern sockaddr_in g_lnch_lan_peers[YB_LAN_MAX_SEATS];
extern int32_t g_lnch_lan_peer_ok[YB_LAN_MAX_SEATS];
extern uint32_t g_lnch_lan_beacon_announce_ms;
extern uint32_t g_lnch_lan_join_pulse_ms;

// Millisecond tick of the lobby's timers (wraps; compared by unsigned difference).
uint32_t yb_np_lan_ticks(void);
// Tests keep every bind and broadcast on 127.0.0.1 (beacons then go to the loopback address).
void yb_np_lan_confine_to_loopback(int on);
// The address binds use and broadcasts go to, in network byte order.
uint32_t yb_np_lan_bind_address(void);
uint32_t yb_np_lan_broadcast_address(void);

bool yb_np_lan_udp_ensure(bool bind_port, int port);
void yb_np_lan_udp_close(void);
long yb_np_lan_udp_sendto(const sockaddr_in& to, const char* text);

// Port after the last ':' when in 1..65535, else 7777.
int yb_np_lan_endpoint_port(const char* endpoint);
// The address part (before the last ':', 1..63 characters, dotted IPv4) and port of an endpoint.
bool yb_np_lan_endpoint_address(const char* endpoint, sockaddr_in* out);

int yb_np_lan_format_beacon(char* buffer, size_t size, const YbLanLobbyState& record);
int yb_np_lan_parse_zelk3_update(char* body, YbLanLobbyState* record);
int yb_np_lan_parse_zelk2_update(char* body, YbLanLobbyState* record);
// "ZELK3 JOIN" with the local id, display name, password and BIOS lines; its length.
int yb_np_lan_format_join(char* buffer, size_t size, const char* password);
void yb_np_lan_send_update_to_peers(const YbLanLobbyState& record);
void yb_np_lan_udp_pump(void);
// The guest has lost its seat: it stops being in the lobby.
void yb_np_lan_drop_out(void);
// Handles one received datagram (text NUL-terminated after len bytes) from a sender.
void yb_np_lan_handle_datagram(char* text, size_t len, const sockaddr_in& from);
