// The launcher round trip: start-up (and the session loop at a rematch) turns the frontend state
// into the launcher's settings record, has the launcher adapter describe the game (at a rematch
// with the LAN lobby it came from), runs the launcher window, and turns the answer back into
// frontend state, settings.toml, the bios.cfg and disc.cfg sidecars and the netplay configuration.
// At the first run the BIOS and disc fields are checked before the window opens: a BIOS that fails
// gives way to the built-in image, a disc without an ISO 9660 volume is not offered, and the
// launcher asks for setup unless both pass.
// Every file is replaced atomically; a settings.toml that does not parse is left for the user.
//
// Results of the window: play takes the answer over and start-up goes on; quit ends the program
// with status 0 and "krovaneth: launcher closed; exiting."; no window takes nothing over and
// start-up goes on with what it holds; a relaunch after generate or rebuild hands over to the
// rebuilt program (status 1 when that returns).
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontend/startup.h"
#include "launcher/launcher_api_records.h"

// The launcher entry (mirvek_launcher_run_window's shape).
using LauncherWindowFn = int (*)(const char* title, MirvekLauncherCSettings* settings,
                                 MirvekLauncherCGameInfo* game_info, const char* current_disc_path,
                                 const char* region_label, char* disc_out, size_t disc_out_size);

// Conversions between the frontend's values and the record's.
// 4 from a width of 1280, else width / 320; below 2 becomes 1.
int32_t round_trip_window_scale(int32_t window_width);
// A dead zone of 0..32767 as a rounded percent, and back.
int32_t round_trip_deadzone_percent(int32_t deadzone);
int32_t round_trip_deadzone_value(int32_t percent);
// The renderer the launcher shows: outside 0..2 (0..1 without Vulkan) it is 1; software shows as
// OpenGL unless settings.toml chose it.
int32_t round_trip_renderer_shown(int32_t renderer, bool offer_vulkan, bool software_chosen);
// 2 for 21:9, 1 for 16:9, else 0.
int32_t round_trip_aspect_index(int32_t num, int32_t den);
// The swap interval request (positive on, 0 off, negative adaptive) as the launcher's VSync
// choice (1 On, 2 Off, 3 Adaptive), and the choice back as a request.
int32_t round_trip_vsync_shown(int32_t vsync);
int32_t round_trip_vsync_value(int32_t shown);
// Seats of a lobby launch: its player count when 2 or more, else its maximum players when above 1,
// else the game's players when above 1, else 2; raised to hold the local seat, at most 5.
int32_t round_trip_netplay_slots(const MirvekLauncherCNetplayLaunch& launch, int32_t game_players);

// The record the launcher opens with, from the frontend state and the start-up values.
void round_trip_fill_settings(const StartupValues& values, bool software_chosen, MirvekLauncherCSettings* out);
// Takes a play answer over: frontend state, start-up values, host volume, bios.cfg (and, at the
// first run, disc.cfg), multitap, cards, language, the netplay configuration and a lobby match's
// session BIOS. 0, or 1 when the match cannot start here (the reason was printed).
int round_trip_take_answer(StartupValues* values, const MirvekLauncherCSettings& answer, const char* disc_out,
                            bool rematch);
// Writes settings.toml next to the executable: the file's present values with the frontend state
// over them. False when it could not be written, does not parse or cannot be edited in place (it is
// then left alone, and a line and a toast say so).
bool round_trip_save_settings(const StartupValues& values);

// The first run. False when the program ends here, with its exit status.
bool launcher_round_trip_run(StartupValues* values, int* exit_status);
// The run after a lobby session. False when the program ends here, with its exit status.
bool launcher_round_trip_rematch(StartupValues* values, int* exit_status);

// Tests stand in for the launcher window; null restores mirvek_launcher_run_window.
void launcher_round_trip_set_window(LauncherWindowFn window);
