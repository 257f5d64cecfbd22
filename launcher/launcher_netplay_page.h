// The Netplay view: the lobby list with its status line, the operations the footer, the host and
// direct-join modals and the room share, and the "Network Settings" and "Join Lobby" modals. Every
// lobby action goes through the game's netplay table in the model; a slot the game leaves unset
// skips its action. Without netplay every function returns at once.
#pragma once

#include <cstddef>

struct LauncherModel;
struct LauncherTheme;
struct MirvekLauncherCNetplayCallbacks;

enum : int {
    kNpFooterWideWidth = 708,  // narrower footers fold the lobby actions into one menu
};

// Where the network settings live, relative to the working folder.
extern const char* const kNpNetworkSettingsPath;

// The page body, once per frame while the view is Netplay.
void draw_netplay(LauncherModel* model, const LauncherTheme* theme);
// The page's modals ("Network Settings", "Join Lobby"), once per frame in the shell's modal sequence.
void draw_netplay_page_modals(LauncherModel* model, const LauncherTheme* theme);
// The footer's control row on the Netplay view: x, width and top of the row.
void draw_netplay_footer_actions(LauncherModel* model, const LauncherTheme* theme, float x, float width, float row);

void np_connect_and_list(LauncherModel* model);
void np_ingest_last_error(LauncherModel* model, const MirvekLauncherCNetplayCallbacks* callbacks);
void np_try_launch(LauncherModel* model);
void np_refresh_host_ip(LauncherModel* model);
// Reads the network settings file into the model (a missing file changes nothing).
void np_load_network_settings(LauncherModel* model);
void np_save_network_settings(LauncherModel* model);
void np_join_selected(LauncherModel* model);
// A read-only text field whose text can be selected and copied.
void np_copyable_readonly_input(const char* id, char* text, size_t size, const LauncherTheme* theme);
// The status text of a lobby error code ("Lobby error: <code>" for one not listed).
void np_error_text(const char* code, char* out, size_t size);
// The list's text for a lobby row: its name (or "Unnamed lobby") with the kind and password tags,
// cut to the list's length.
struct MirvekLauncherCNetplayLobby;
const char* np_lobby_row_label(const MirvekLauncherCNetplayLobby& row, char* out, size_t size);
// The seat count for the game's player count: 2..8.
int np_seats_for_players(int players);
// The "Player Name" prompt's answers. Save takes a non-empty field as the name (a lobby name that
// was still the default follows it) and tells the game side; Cancel puts the field back and, when
// no name is known yet, leaves the Netplay page for the Dashboard.
void np_player_name_save(LauncherModel* model);
void np_player_name_cancel(LauncherModel* model);
// Forgets the once-per-process network settings read (tests start each case afresh).
void np_reset_page_state(void);
