// Shutdown, in a fixed order: netplay and rewind first (they hold guest state), then the memory
// cards, then the children the runtime started (with their temporaries) and the threads that may
// wait on them, then background compilation and overlay captures, the lobby's and the renderer's
// threads, then the host devices, and the debug server last so that it can watch everything
// before it. Every end of the run comes through here: the guest's own return, a window close, a
// soft-exit signal or the debug quit.
#include "frontend/shutdown.h"

#include <cstdlib>

#include "audio_input/host_input.h"
#include "audio_input/memcard.h"
#include "base/child_process.h"
#include "codecache/overlay_backend.h"
#include "codecache/overlay_capture.h"
#include "codecache/overlay_loader.h"
#include "codecache/overlay_worker.h"
#include "core/run_status.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "frontend/host_audio.h"
#include "launcher/launcher_job.h"
#include "net/psx_lobby_client.h"
#include "net/psx_netplay.h"
#include "renderers/gpu_gl_renderer.h"
#include "state/psx_rewind.h"

void shutdown_runtime(void) {
    psx_netplay_shutdown();
    psx_rewind_shutdown();
    memcard_flush_all();
    // The threads that may wait on a child (a launcher job, the overlay worker's toolchain probe)
    // end at once once the children have gone.
    child_process_end_all();
    launcher_job_stop();
    overlay_worker_join(false);  // an end during the launcher finds the cache still being opened
    autocompile_shutdown();
    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();
    overlay_capture_write_json();
    psx_lobby_stop_worker();  // and the lobby's probes with their ICE thread
    gl_renderer_stop_interpolation();
    // A headless session opened no device and no gamepad: nothing of SDL is touched then.
    host_audio_close();
    host_input_close_gamepads();
    debug_server_shutdown();
}

int shutdown_exit_status(int status) {
    const int unsaved = memcard_flush_final();
    return status == PSX_EXIT_OK && unsaved > 0 ? int(PSX_EXIT_CARD_UNSAVED) : status;
}

void shutdown_serve_soft_exit(void) {
    if (!psx_crash_trace_soft_exit_pending()) return;
    psx_crash_trace_soft_exit_serving();
    // A match says BYE first and then answers its peers while they finish: the watch gives it the
    // time its linger may take.
    if (psx_netplay_active()) {
        psx_netplay_set_leave(PSX_NETPLAY_LEAVE_QUIT);
        psx_crash_trace_soft_exit_allow_ms(psx_netplay_leave_time_ms());
    }
    shutdown_runtime();
    std::exit(shutdown_exit_status(psx_crash_trace_exit_status()));
}
