// Freeze heartbeat: names the backend in freeze dump file names.
#pragma once

extern "C" {

// Records the backend name (null keeps the previous one).
void freeze_heartbeat_start(const char* name);
// The recorded name, "" before the first start.
const char* freeze_heartbeat_name(void);

}  // extern "C"
