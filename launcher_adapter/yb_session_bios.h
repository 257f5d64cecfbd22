// The session BIOS: which BIOS every peer of a netplay match boots. Each player offers what it can
// run (OpenBIOS built in, a retail SCPH-1001 dump) and what it prefers; the host settles one token
// from all offers when it starts the match, and the token travels with the start. Only the two
// BIOS families a match can agree on are ever held.
#pragma once

#include <filesystem>

extern "C" {

// Stores "openbios" or "scph1001"; any other text (or null) clears the token.
void yb_np_set_session_bios_token(const char* token);
// The stored token; "" when none.
const char* yb_np_session_bios_token(void);

// Computes the local offer (path: the BIOS chosen for this match, null or empty for none) and
// hands it to the online lobby client, which LAN seats and JOINs copy it from.
void yb_np_refresh_bios_offer(const char* path);
// Table slot: readies the online lobby with a fresh offer; -1 outside an online lobby.
int yb_np_set_ready(void* user, int ready);
// The LAN host's settlement from the per-seat BIOS table; stores the token and prints it.
void yb_np_lan_settle_session_bios(void);

}  // extern "C"

// Where the offer looks for a retail dump besides the chosen path, handed down at bring-up: the
// remembered "bios.cfg" path and a dump beside the executable. Null entries find nothing.
struct YbBiosOfferHooks {
    std::filesystem::path (*read_cached_path)(const char* argv0, const char* name);
    std::filesystem::path (*discover_retail_bios_near)(const char* argv0);
};
void yb_bios_offer_hooks_install(const YbBiosOfferHooks* hooks);
