// The front end's side of state loads: toasts, the input guard, and the presentation, pacer and
// movie state a restored machine needs.
#include "frontend/savestate_hooks.h"

#include <cstdio>

#include "audio_input/host_input.h"
#include "disc/cdrom.h"
#include "disc/cdrom_xa.h"
#include "disc/mdec.h"
#include "frontend/fps_readout.h"
#include "frontend/frame_pacer.h"
#include "frontend/host_audio.h"
#include "frontend/host_osd.h"
#include "frontend/post_load_probe.h"
#include "frontend/present_paths.h"
#include "gpu/gpu.h"
#include "mods/mod_runtime.h"
#include "net/psx_netplay.h"
#include "state/psx_savestate_menu.h"

enum : unsigned { MOVIE_RECENT_PERIODS = 8 };

// The input guard is armed only for a load that worked, since a failed one leaves no restored game
// to protect; the slot menu is told only of a save that worked. Slots count from 0 inside and from
// 1 in the toast: slot 0 reads "Loaded slot 1".
void psx_frontend_on_savestate_notify(int is_load, int slot, int ok) {
    if (is_load && ok) savestate_input_guard_arm();
    if (!is_load && ok) psx_savestate_menu_note_slots_changed();
    const char* format = is_load ? (ok ? "Loaded slot %d" : "Load failed slot %d")
                                 : (ok ? "Saved slot %d" : "Save failed slot %d");
    char text[OSD_TEXT_MAX + 1];
    std::snprintf(text, sizeof text, format, slot + 1);
    host_osd_push(text, SAVESTATE_TOAST_MS);
}

void psx_frontend_on_savestate_loaded(void) {
    mod_runtime_on_savestate_loaded();
    present_note_state_loaded();
    s_frame_pacer = 0;
    fps_readout_restart_sample();
    g_audio_cycle_resync = 1;  // the time the load took owes no audio
    gpu_depth24_on_savestate_loaded();
    post_load_probe_on_savestate_loaded();
}

// Lighter than the savestate path: mods, the pacer and the fps sample are left alone. Audio is
// still resynchronised.
int psx_frontend_on_rb_snap_loaded(void) {
    g_audio_cycle_resync = 1;
    gpu_depth24_on_savestate_loaded();
    // Asked after the 24-bit display state was refreshed above. One sign of a movie is enough, and
    // the tests stop at the first that holds.
    const int movie = gpu_display_is_depth24() || mdec_recently_active(MOVIE_RECENT_PERIODS) ||
                      cdrom_fmv_stream_pending() || cdrom_xa_stream_active();
    present_note_snapshot_loaded(movie);
    return psx_netplay_on_rb_snap_loaded();
}
