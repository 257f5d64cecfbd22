// The netplay side of the launcher's C interface: the table of functions that the game hands over
// inside the game information, and the four records that travel through it. The launcher's netplay
// pages never touch the network: every room operation is one slot of this table. The launcher calls
// a slot only when it is set; every slot gets the table's user value first. Texts a slot returns
// stay owned by the game side until the next call into the table.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct MirvekLauncherCSettings;
// A lobby-mod row of the launcher screens; its layout belongs to the screens.
struct MirvekLauncherCLobbyMod;

// One row of the lobby list.
struct MirvekLauncherCNetplayLobby {
    char id[40];  // passed to join; LAN rows "lan:" + host endpoint
    char name[64];
    char game[64];
    char extra[32];  // game version of online rows
    int32_t players;
    int32_t max_players;
    int32_t has_password;
    int32_t latency_ms;
    int32_t lobby_kind;  // kNpLobbyLinked: two linked consoles; this game's side leaves it 0
};

enum : int32_t { kNpLobbyStandard = 0, kNpLobbyLinked = 1 };

// One mod of the lobby's plan as a guest sees it (zeroed before each lobby_mod_get).
struct MirvekLauncherCLobbyMod {
    char name[128];
    char detail[256];
    int32_t installed;
    char status[160];  // why it is missing here
    int32_t built_in;
};

// One seated member of the current lobby.
struct MirvekLauncherCNetplayMember {
    int32_t slot;
    char name[64];
    int32_t ready;
    int32_t is_host;
    int32_t latency_ms;  // -1 unknown
    int32_t is_self;
    int32_t bios_offer;
    int32_t has_scph1001;
    int32_t prefers_openbios;
};

// Everything the session needs to start a match; copied into the settings record.
struct MirvekLauncherCNetplayLaunch {
    int32_t active;
    int32_t local_slot;
    int32_t input_player;  // -1: the default pad
    char bind[64];         // dotted IPv4 ':' port
    char peer[64];
    int32_t session_id;
    int32_t input_delay;
    int32_t input_prediction;
    int32_t max_players;
    int32_t player_count;
    uint32_t slot_mask;
    int32_t force_input_relay;
    int32_t force_turn;
    int32_t rollback;
    int32_t reserved;
};

// One local network interface.
struct MirvekLauncherCNetplayLocalAddress {
    char address[64];
    char interface_name[64];
};

// The user value, then 66 slots in this fixed order.
struct MirvekLauncherCNetplayCallbacks {
    void* user;
    const char* (*default_url)(void* user);
    void (*set_lobby_url)(void* user, const char* url);
    int (*connect)(void* user);
    int (*connected)(void* user);
    void (*pump)(void* user);
    void (*set_player_name)(void* user, const char* name);
    const char* (*player_name)(void* user);
    int (*request_list)(void* user);
    int (*list_count)(void* user);
    int (*list_get)(void* user, int index, MirvekLauncherCNetplayLobby* out);
    int (*local_ip)(void* user, char* buffer, size_t size);
    int (*external_ip)(void* user, char* buffer, size_t size);
    int (*create)(void* user, const char* name, char* endpoint, const char* password,
                  MirvekLauncherCSettings* settings, int lan_only, int max_players);
    int (*join)(void* user, const char* lobby_id, const char* password, char* guest_bind);
    void (*leave)(void* user);
    int (*in_lobby)(void* user);
    int (*is_host)(void* user);
    int (*member_count)(void* user);
    int (*member_get)(void* user, int index, MirvekLauncherCNetplayMember* out);
    int (*move_member)(void* user, int from_slot, int to_slot);
    int (*local_ready)(void* user);
    int (*all_ready)(void* user);
    int (*set_ready)(void* user, int ready);
    int (*request_start)(void* user, MirvekLauncherCSettings* settings);
    int (*launch_pending)(void* user);
    void (*clear_launch_pending)(void* user);
    int (*fill_launch)(void* user, MirvekLauncherCNetplayLaunch* out);
    int (*local_address_get)(void* user, int index, MirvekLauncherCNetplayLocalAddress* out);
    int (*kick_member)(void* user, int slot);
    const char* (*last_error)(void* user);
    void (*clear_last_error)(void* user);
    int (*input_delay_get)(void* user);
    int (*input_delay_set)(void* user, int frames);
    int (*force_input_relay_get)(void* user);
    int (*force_input_relay_set)(void* user, int on);
    int (*lobby_max_slots)(void* user);
    int (*force_turn_get)(void* user);
    int (*force_turn_set)(void* user, int on);
    int (*rollback_get)(void* user);
    int (*rollback_set)(void* user, int on);
    int (*input_prediction_get)(void* user);
    int (*input_prediction_set)(void* user, int frames);
    int (*multitap_analog_get)(void* user);
    int (*multitap_analog_set)(void* user, int on);
    int (*connecting)(void* user);
    void (*reserved1)(void* user);
    void (*reserved2)(void* user);
    void (*reserved3)(void* user);
    void (*reserved4)(void* user);
    void (*mods_download_cancel)(void* user);
    int (*mods_download_progress)(void* user);
    int (*mods_transfer_error)(void* user, char* buffer, size_t size);
    int (*link_lobby_available)(void* user);
    int (*lobby_kind_get)(void* user);
    void (*lobby_kind_set)(void* user, int kind);
    void (*lobby_mods_changed)(void* user);
    int (*lobby_mod_count)(void* user);
    int (*lobby_mod_get)(void* user, int index, MirvekLauncherCLobbyMod* out, int reserved);
    int (*lobby_mods_missing)(void* user);
    int (*mods_download_start)(void* user);
    int (*seat_move_self)(void* user, int seat);
    int (*seat_swap_request)(void* user, int seat);
    int (*seat_swap_incoming)(void* user, char* name, size_t size, int* from_seat);
    void (*seat_swap_answer)(void* user, int accept);
    int (*seat_swap_status)(void* user);
    void (*seat_swap_clear)(void* user);
};

static_assert(sizeof(MirvekLauncherCNetplayCallbacks) == 67 * sizeof(void*), "user value and 66 slots");
static_assert(offsetof(MirvekLauncherCNetplayCallbacks, connecting) == 45 * sizeof(void*), "slot 45");
static_assert(offsetof(MirvekLauncherCNetplayCallbacks, seat_swap_clear) == 66 * sizeof(void*), "slot 66");
static_assert(sizeof(MirvekLauncherCNetplayLaunch) == 13 * 4 + 64 + 64, "launch record");

}  // extern "C"
