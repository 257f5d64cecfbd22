// Session loop: one pass brings the machine up and runs the guest; a netplay session that ended
// back in the lobby tears the session's host side down, shows the launcher again and makes
// another pass (a rematch). Configuration, mods and the atexit handlers stay across passes.
#include "frontend/session.h"

#include <cstdio>
#include <string>

#include "frontend/disc_resolve.h"
#include "frontend/session_pass.h"
#include "frontend/shutdown.h"
#include "launcher/launcher_ng_capi.h"

// The launcher at a rematch: play makes another pass (with the disc it chose, if any); quit, no
// window or a relaunch request end the program with status 0.
static bool rematch_launcher(StartupValues* v) {
    char disc_out[1024] = {};
    const std::string title = (v->title.empty() ? std::string("PSX") : v->title) + " - Launcher";
    const int result = mirvek_launcher_run_window(title.c_str(), nullptr, nullptr, v->disc_path.c_str(),
                                                  region_label_from_serial(v->game_id).c_str(), disc_out,
                                                  sizeof disc_out);
    shutdown_serve_soft_exit();  // a signal that arrived while the launcher was up
    if (result != MIRVEK_LAUNCHER_PLAY) return false;
    if (disc_out[0]) v->disc_path = normalize_disc_path_for_launch(disc_out);
    std::printf("krovaneth: rematch from lobby (netplay=%d)\n", v->net.enabled ? 1 : 0);
    return true;
}

int session_loop_run(StartupValues* v) {
    GuestCpuContext context{};  // the one guest context, for every pass
    for (;;) {
        if (int failed = session_bring_up(v, &context)) return failed;
        session_run_guest(&context);
        if (!session_wants_rematch()) return session_exit_after_run(&context);
        session_rematch_teardown();
        if (!rematch_launcher(v)) return 0;
    }
}
