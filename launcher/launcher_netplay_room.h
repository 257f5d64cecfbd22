// The room: the "LOBBY" modal shown while the game side reports the player in a lobby. It lists
// the seats, lets the host move and kick players and tune the match, shows which BIOS the session
// uses and starts the match; the launch itself comes back through np_try_launch.
#pragma once

#include <cstdint>

struct LauncherModel;
struct LauncherTheme;
struct MirvekLauncherCNetplayCallbacks;
struct MirvekLauncherCNetplayMember;

enum : int32_t { kNpRoomSeats = 8 };

// The whole room, once per frame, whatever view is shown.
void draw_netplay_room_modal(LauncherModel* model, const LauncherTheme* theme);
// One row of a seat table for seat `seat` of the 8-seat array.
void draw_lobby_seat_row(LauncherModel* model, const LauncherTheme* theme, const MirvekLauncherCNetplayCallbacks* np,
                         int seat, const MirvekLauncherCNetplayMember* members, const bool* present,
                         float text_height, bool is_host);

// Input delay the host picks at match start from the largest peer latency (rtt in ms).
int np_auto_input_delay(int rtt_ms, bool rollback, bool forced_turn);
// Prediction for a delay: max(delay, 2) + 4, at most 16.
int np_auto_input_prediction(int delay);
// Why "Play" is disabled, or null when it is enabled.
const char* np_play_blocked_reason(int present, int waiting);
// The session BIOS line over the present seats; *ok is set when it is shown in the success colour.
// Null when no seat is present or no present seat is the host.
const char* np_session_bios_text(const MirvekLauncherCNetplayMember* members, const bool* present, int seats,
                                 bool* ok);
// The tooltip of a seat's kick square; null when the kick button is offered (its tip is "Kick player").
const char* np_kick_unavailable_reason(bool is_host, bool occupied, bool seat_is_host, bool can_kick);
// The host's "Play" click.
void np_room_play(LauncherModel* model);
