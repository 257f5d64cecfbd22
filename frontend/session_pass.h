// One pass of the session loop: machine bring-up in a fixed order, the guest run, and what follows
// it (the exit with its trace and shutdown, or the rematch teardown that lets the loop make
// another pass after a netplay session ended back in the lobby).
//
// Failures of a pass print their line and hand back exit status 1 without running the shutdown;
// the atexit handlers registered by the first pass still flush the memory cards and the game
// options. memory_init ends the process itself when the BIOS file is short or unreadable.
#pragma once

#include <cstdint>
#include <string>

#include "base/guest_cpu_context.h"
#include "frontend/startup.h"

// Netplay presentation switches (cleared at every pass start and by the rematch teardown).
extern int32_t s_netplay_sw_gpu_locked;
extern int32_t s_netplay_gl_present;
extern int32_t s_netplay_sim_native_scale;
// The session came from a lobby launch: a return to the lobby then means a rematch.
extern int32_t g_netplay_from_lobby;
// A disc fingerprint verified by an earlier session, for netplay without a disc path.
extern int32_t g_session_netplay_disc_ok;
extern std::string g_session_disc_fp;

// Passes made so far (a value of 2 or more marks a rematch).
int32_t session_pass_count(void);

// Steps from counting the pass to arming the traces, ending with the context ready at the reset
// vector. 0 to run the guest, else the exit status (the reason was printed).
int session_bring_up(StartupValues* values, GuestCpuContext* context);
// Runs the guest until the boot ends or a return to the lobby is requested.
void session_run_guest(GuestCpuContext* context);
// In netplay: admits tick 0 and arms the lockstep (vsync, idle skip and the movie skip off);
// false when the match ended during that first admission. Without netplay: true at once.
bool session_admit_first_tick(bool rematch);
// After the run: true when this pass ends in a rematch (a lobby session asked to go back).
bool session_wants_rematch(void);
// The normal end: exit trace, the exit-halt switch, the completion lines and the shutdown.
// Returns the exit status: 0, or for a netplay match whose machines forked its own status
// (netplay_exit_status); the exit-halt switch does not return.
int session_exit_after_run(GuestCpuContext* context);
// Tears the session's host side down before the launcher runs again.
void session_rematch_teardown(void);

/* Rules of the bring-up, kept apart so they can be checked on their own. */

// A port's device text: 0 none ("" or "none"), 1 keyboard, 2 gamepad ("auto", "gamepad",
// "controller": any pad, name left empty; any other text names the pad, trimmed, in the letter
// case given, at most 39 characters).
int32_t host_input_kind_from_text(const std::string& text, std::string* device_name);

struct PadPortSetup {
    int connected, analog, configurable;
};
// What SIO is told about one port (port 0 is port 1).
PadPortSetup pad_port_setup(int port, int32_t kind, int32_t pad_mode, bool behind_multitap, bool any_input);

// The configured disc speed word: "instant" 0, "4x" 4, "2x" 2, anything else 1.
int32_t disc_speed_divisor_from_word(const std::string& word);
