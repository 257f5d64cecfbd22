// The session BIOS token: which BIOS every peer of a netplay match boots, as the lobby settled it.
#pragma once

extern "C" {

// Stores "openbios" or "scph1001"; any other text (or null) clears the token.
void yb_np_set_session_bios_token(const char* token);
// The stored token; "" when none.
const char* yb_np_session_bios_token(void);

}  // extern "C"
