// LAN lobby mode flags; no LAN lobby is open until one is hosted or joined.
#include "launcher_adapter/yb_lan_lobby.h"

int32_t g_lnch_hosting_lan = 0;
int32_t g_lnch_joined_lan = 0;
int32_t g_lnch_remote_lan = 0;
