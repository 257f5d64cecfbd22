// The LAN lobby record and its state file. A LAN lobby is one record: name, game, host endpoint,
// password, seats with display names and player ids, a started flag, the lobby's round (which the
// beacon and the rosters show) and the session id of the match the host last started. That id is
// drawn at random for every start and told only to the seats (in START, or through this file), so
// that nobody outside the lobby can greet the match's seats as one of them.
// The host keeps it in "netplay_lan_lobby.txt" in the working directory, so that a second launcher
// in the same directory can join by sharing the file and the lobby outlives the launcher around a
// match; a guest that joined over the network keeps its copy in g_lnch_remote_lan_state. Every
// operation reads the record afresh, changes a copy and writes it back.
//
// Around the record: the local player id, the seating and unique-name rules, the two legacy name
// fields (host_name, guest_name) kept in step with the seats, and the per-seat BIOS table with the
// BIOS lines a guest sends with its JOIN.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

enum : int32_t {
    YB_LAN_MAX_SEATS = 8,
    YB_LAN_DEFAULT_PORT = 7777,
    // A seat's display name and player id are held to these, so that a roster of eight full
    // seats always travels whole in one UPDATE datagram.
    YB_LAN_NAME_MAX_CHARS = 95,
    YB_LAN_ID_MAX_CHARS = 63,
};

struct YbLanLobbyState {
    std::string lobby_name;
    std::string game_id;
    std::string host_endpoint;  // a record is valid only when this is not empty
    std::string host_name;      // legacy: the host seat's name
    std::string guest_name;     // legacy: the lowest other named seat
    std::string password;
    bool started = false;
    int32_t host_slot = 0;
    int32_t max_slots = 2;
    uint32_t session_id = 1;        // the lobby's round: 1, then one more per start
    uint32_t match_session_id = 0;  // the started match's secret id; 0 until one is known
    std::string slot_names[YB_LAN_MAX_SEATS];
    std::string slot_ids[YB_LAN_MAX_SEATS];
};

// What one seat's player can boot; the session BIOS of a LAN match is settled from these.
struct YbLanSlotBios {
    int32_t has_offer;
    int32_t prefer_openbios;
    int32_t can_openbios;
    int32_t can_scph1001;
};
constexpr YbLanSlotBios kYbLanDefaultSlotBios = {0, 1, 1, 0};

// LAN mode flags: which lobby the netplay table's slots answer for.
extern int32_t g_lnch_hosting_lan;  // this process hosts a LAN lobby; its record is the file
extern int32_t g_lnch_joined_lan;   // this process is a guest of a LAN lobby
extern int32_t g_lnch_remote_lan;   // the joined lobby is elsewhere; its record is in memory
extern YbLanLobbyState g_lnch_remote_lan_state;
extern std::string g_lnch_lan_endpoint;  // endpoint of the lobby hosted or joined
extern int32_t g_lnch_lan_my_slot;       // a guest's own seat, -1 unknown
extern std::string g_lnch_lan_player_id; // cached local player id, empty until asked for
extern YbLanSlotBios g_lnch_lan_slot_bios[YB_LAN_MAX_SEATS];

std::filesystem::path yb_np_lan_file(void);
// Fills out (passed default-constructed) from the remote record or the file; true when the host
// endpoint read is not empty. A file that cannot be opened leaves out as it was.
bool yb_np_read_lan_state(YbLanLobbyState* out);
// Stores the record: into the remote record for a network guest, else into the file (owner-only).
bool yb_np_write_lan_state(const YbLanLobbyState& record);
// Exit handler: removes the file while hosting.
void yb_np_lan_atexit_cleanup(void);
const char* yb_np_lan_local_player_id(void);

void yb_np_lan_sync_legacy_names(YbLanLobbyState& record);
int yb_np_lan_find_slot_by_id(const YbLanLobbyState& record, const char* id);
int yb_np_lan_find_guest_slot_by_name(const YbLanLobbyState& record, const char* name);
std::string yb_np_lan_unique_display_name(const YbLanLobbyState& record, const char* name, int except_slot);
// The guest's seat (a known id keeps its own), or -1 (bad id, the host's id, or full).
int yb_np_lan_seat_guest(YbLanLobbyState& record, const char* id, const char* name);
// Named seats among the first max_slots.
int yb_np_lan_named_seats(const YbLanLobbyState& record);

void yb_np_lan_reset_slot_bios(void);
void yb_np_lan_sync_local_slot_bios(void);
// Appends "token\ncan_openbios\ncan_scph1001\n" into the room left after *length; returns the
// formatting result and advances *length by a positive one.
int yb_np_append_lan_bios_join(char* buffer, size_t size, int* length);
