// The lobby operations behind the netplay table: create, join, leave, the roster, the host's kick
// and move, the match start and its launch record, the lobby list and the per-frame pump. Each
// serves the online lobby client or, while a LAN lobby is hosted or joined (or the id names one),
// the LAN lobby. A LAN guest is a network guest (record in memory, datagrams) or a local guest
// (same machine and directory: it shares the host's state file and sends nothing).
#pragma once

#include "launcher/launcher_netplay_api.h"

enum : int {
    YB_JOIN_REFUSED = -1,
    YB_JOIN_BAD_PASSWORD = -2,
    YB_JOIN_NO_ANSWER = -3,
    YB_CREATE_NO_PORT = -4,
    YB_JOIN_PONG_WAIT_MS = 750,
    YB_JOIN_ROSTER_WAIT_MS = 1000,
};

// The launch record prepared when a LAN match starts; active 0 when none.
extern MirvekLauncherCNetplayLaunch g_lnch_pending_direct_launch;

int yb_np_create(void* user, const char* name, char* endpoint, const char* password, MirvekLauncherCSettings* settings,
                 int lan_only, int max_players);
int yb_np_join(void* user, const char* lobby_id, const char* password, char* guest_bind);
void yb_np_leave(void* user);
int yb_np_in_lobby(void* user);
int yb_np_member_count(void* user);
int yb_np_member_get(void* user, int index, MirvekLauncherCNetplayMember* out);
int yb_np_lobby_max_slots(void* user);
int yb_np_kick_member(void* user, int slot);
int yb_np_move_member(void* user, int from_slot, int to_slot);
int yb_np_request_start(void* user, MirvekLauncherCSettings* settings);
int yb_np_launch_pending(void* user);
void yb_np_clear_launch_pending(void* user);
int yb_np_fill_launch(void* user, MirvekLauncherCNetplayLaunch* out);
int yb_np_request_list(void* user);
int yb_np_list_count(void* user);
int yb_np_list_get(void* user, int index, MirvekLauncherCNetplayLobby* out);
void yb_np_pump(void* user);
