// LAN lobby discovery for the lobby list. A pass broadcasts one "ZELK1 BROWSE" to the lobby ports
// 7777..7808 from a socket of its own, then the netplay pump reads the hosts' beacons until the
// pass's deadline: each beacon becomes (or refreshes) a row of a 16-row table keyed by the join
// endpoint, with the milliseconds from the start of the pass to the beacon's arrival. At the end of
// a pass rows older than 8000 ms are forgotten, and a lobby open in this very directory (known
// from the shared state file, which may answer no broadcast) is added without a measured time.
// Everything runs on the main thread; the sockets are non-blocking and nothing waits.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

enum : int32_t {
    YB_LAN_DISCOVERED_CAP = 16,
    YB_LAN_DISCOVERY_MAX_AGE_MS = 8000,
    YB_LAN_BROWSE_HOST_MS = 200,
    YB_LAN_BROWSE_MS = 300,
    YB_LAN_BROWSE_PORTS = 32,  // from YB_LAN_DEFAULT_PORT up
};

struct YbLanDiscovered {
    char endpoint[64];  // the beacon sender's address and the advertised port; the table key
    char lobby_name[64];
    char game_id[64];
    int32_t member_count;
    int32_t seats;  // 2..8
    int32_t has_password;
    int32_t latency_ms;  // from the start of the pass to the beacon; 0 own lobby; -1 unknown
    int32_t input_delay;
    int32_t input_prediction;
    int32_t rollback;
    uint32_t session_id;  // never 0
    uint32_t last_seen_ms;
};

extern YbLanDiscovered g_lnch_lan_discovered[YB_LAN_DISCOVERED_CAP];
extern int32_t g_lnch_lan_discovered_n;
extern int g_lan_browse_sock;  // -1 when no pass runs
extern uint32_t g_lan_browse_t0;
extern uint32_t g_lan_browse_deadline;
extern int32_t g_lan_browse_file_pending;
extern int32_t g_lnch_lan_latency_ms;  // shown for the local state file's lobby: 0 hosting, else -1

// The millisecond tick discovery reads (the lobby's tick unless a test set a clock of its own).
uint32_t yb_np_lan_discovery_ticks(void);
// Tests drive the pass's deadline and the rows' ages; null restores the lobby's tick.
void yb_np_lan_discovery_set_clock(uint32_t (*clock)(void));

void yb_np_lan_rescan(void);
void yb_np_lan_browse_start(uint32_t duration_ms);
void yb_np_lan_browse_pump(void);
// Parses one datagram (NUL-terminated after len bytes) from a sender into a row; false for
// anything but a well-formed beacon.
bool yb_np_lan_parse_beacon(char* text, size_t len, const sockaddr_in& from, uint32_t elapsed_ms, uint32_t now,
                            YbLanDiscovered* out);
// Overwrites the row with the same endpoint, else inserts (a full table drops its oldest row).
void yb_np_lan_discovered_put(const YbLanDiscovered& row);
// Appends a row; a full table overwrites the row seen longest ago.
void yb_np_lan_discovered_upsert(const YbLanDiscovered& row);
// Drops rows last seen more than 8000 ms ago, keeping the others in order.
void yb_np_lan_discovered_prune(void);
// The row with exactly this endpoint, or null.
const YbLanDiscovered* yb_np_lan_discovered_find(const char* endpoint);
void yb_np_lan_file_promote_without_rtt(void);
// 1 when the local state file holds a lobby that has not started.
int yb_np_lan_list_visible(void);
