// Session BIOS token. Only the two BIOS families a match can agree on are ever held.
#include "launcher_adapter/yb_session_bios.h"

#include <cstring>

static char s_session_bios_token[16];

void yb_np_set_session_bios_token(const char* token) {
    if (token && (!std::strcmp(token, "openbios") || !std::strcmp(token, "scph1001")))
        std::strcpy(s_session_bios_token, token);
    else
        s_session_bios_token[0] = 0;
}

const char* yb_np_session_bios_token(void) { return s_session_bios_token; }
