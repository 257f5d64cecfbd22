// On-screen messages: short toasts that tell the player what a host action did ("Saved slot 3").
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t { HOST_OSD_TEXT_CAP = 64 };

// Shows text (cut to 63 characters) for ms milliseconds.
void host_osd_push(const char* text, uint32_t ms);
// The newest toast and its duration ("" and 0 before the first).
const char* host_osd_last_text(void);
uint32_t host_osd_last_ms(void);

}  // extern "C"
