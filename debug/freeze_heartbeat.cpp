// Freeze heartbeat. Freeze dumps are not written yet; the name waits for them.
#include "debug/freeze_heartbeat.h"

static const char* s_name = "";

void freeze_heartbeat_start(const char* name) {
    if (name) s_name = name;
}

const char* freeze_heartbeat_name(void) { return s_name; }
