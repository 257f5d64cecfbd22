// On-screen messages. Nothing draws toasts yet: the newest one is kept (and printed), so the
// host actions that announce themselves can already be followed.
#include "frontend/host_osd.h"

#include <cstdio>

static char s_last_text[HOST_OSD_TEXT_CAP];
static uint32_t s_last_ms;

void host_osd_push(const char* text, uint32_t ms) {
    std::snprintf(s_last_text, sizeof s_last_text, "%s", text ? text : "");
    s_last_ms = ms;
    std::printf("krovaneth: osd \"%s\" (%u ms)\n", s_last_text, ms);
}

const char* host_osd_last_text(void) { return s_last_text; }
uint32_t host_osd_last_ms(void) { return s_last_ms; }
