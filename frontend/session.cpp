// Session loop: one pass brings the machine up and runs the guest; a netplay session that ended
// back in the lobby tears the session's host side down, shows the launcher again and makes
// another pass (a rematch). Configuration, mods and the atexit handlers stay across passes.
#include "frontend/session.h"

#include <cstdio>
#include <string>

#include "frontend/launcher_round_trip.h"
#include "frontend/session_pass.h"

static int run_passes(StartupValues* v, GuestCpuContext* context) {
    for (;;) {
        if (int failed = session_bring_up(v, context)) return failed;
        session_run_guest(context);
        if (!session_wants_rematch()) return session_exit_after_run(context);
        session_rematch_teardown();
        int status = 0;
        if (!launcher_round_trip_rematch(v, &status)) return status;
    }
}

int session_loop_run(StartupValues* v) {
    GuestCpuContext context{};  // the one guest context, for every pass
    const int status = run_passes(v, &context);
    session_release_context();  // the context goes with this frame
    return status;
}
