// Session loop: one pass brings the machine up and runs the guest; a netplay session that ended
// back in the lobby tears the session's host side down, shows the launcher again and makes
// another pass (a rematch). Configuration, mods and the atexit handlers stay across passes.
#include "frontend/session.h"

#include <cstdio>
#include <string>

#include "frontend/launcher_round_trip.h"
#include "frontend/session_pass.h"

int session_loop_run(StartupValues* v) {
    // The one guest context, for every pass. It outlives the loop: the bus, the interrupt lines,
    // the debug server and netplay keep pointers to it, and the run report written at exit reads
    // its registers; in this function's frame they would point into a frame that is gone.
    static GuestCpuContext context;
    for (;;) {
        if (int failed = session_bring_up(v, &context)) return failed;
        session_run_guest(&context);
        if (!session_wants_rematch()) return session_exit_after_run(&context);
        session_rematch_teardown();
        int status = 0;
        if (!launcher_round_trip_rematch(v, &status)) return status;
    }
}
