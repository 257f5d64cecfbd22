// Rewind: a ring of recent machine states, each with a 128 x 96 thumbnail, taken every few host
// frames (more often while a movie plays) and stored raw in a rollback snapshot ring. The player
// opens a panel that slides over the game (the host pauses the game meanwhile), browses back
// through the thumbnails and resumes from one; the load happens at the next check point and
// drops every newer state. Netplay suspends rewind entirely.
//
// Settings are latched once (environment over configuration over defaults) and snapped to the
// allowed values: interval 1, 4, 8, 12 or 15 frames, depth 50, 100, 150 or 200 states.
#pragma once

#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

enum : uint32_t { REWIND_PANEL_W = 640, REWIND_PANEL_H = 176 };

// Preferences from the configuration (before configure), snapped to the allowed values.
void psx_rewind_set_depth(int32_t depth);
void psx_rewind_set_interval(int32_t interval);
// Latches the settings and, when enabled, (re)creates the ring and tables.
void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc);
void psx_rewind_shutdown(void);
int psx_rewind_enabled(void);

// Host frame: counts the frame and decides whether a capture is due.
void psx_rewind_note_frame(void);
// Check point: a pending load (does not return when it succeeds), else a due capture.
void psx_rewind_poll(GuestCpuContext* context, uint32_t hint_pc);

// Panel: toggle (1 when it opened or closed), open flag, navigation with edges and auto-repeat.
int psx_rewind_toggle(void);
int psx_rewind_is_open(void);
void psx_rewind_nav_held(int left, int right, int accept, int cancel, uint32_t now_ms);
void psx_rewind_accept(void);
void psx_rewind_cancel(void);
void psx_rewind_move(int delta);
void psx_rewind_present_tick(uint64_t now_ms);
float psx_rewind_slide(void);
int psx_rewind_needs_present(void);
// The 640 x 176 panel image while the slide is above 0.01; else null, 0 x 0 and 0.
int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height);

// What the tests and diagnostics read: the latched settings and the records.
uint32_t psx_rewind_interval(void);
uint32_t psx_rewind_fmv_interval(void);
uint32_t psx_rewind_depth(void);
int psx_rewind_count(void);
int psx_rewind_selected(void);
uint32_t psx_rewind_record_tick(int index);
uint32_t psx_rewind_frame(void);
int psx_rewind_capture_due(void);
// Test entry: back to the unlatched, unconfigured start.
void psx_rewind_reset_for_test(void);

}  // extern "C"
