// The LAN lobby's mode flags: which lobby the netplay table's slots answer for. While either of
// the first two is set, the table works on the LAN lobby; otherwise on the online lobby client.
#pragma once

#include <cstdint>

extern int32_t g_lnch_hosting_lan;  // this process hosts a LAN lobby
extern int32_t g_lnch_joined_lan;   // this process is a guest of a LAN lobby
extern int32_t g_lnch_remote_lan;   // the joined LAN lobby is on another machine
