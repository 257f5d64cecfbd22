// The "Host Lobby" and "Join Direct" modals: create a lobby (online or LAN/direct) or join a
// LAN/direct lobby by address. Each opens itself while its request flag in the model is set and
// stays open with the reason on its status line when the game side refuses.
#pragma once

struct LauncherModel;
struct LauncherTheme;

void draw_netplay_host_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_netplay_direct_modal(LauncherModel* model, const LauncherTheme* theme);
// 1 when text is a port 1..65535 written with decimal digits only.
int np_port_text_ok(const char* text);
// 1 when "Create Lobby" may be pressed: a good port, a known host address and an accepted disc.
int np_host_can_create(const LauncherModel* model);
// The host modal's own status line (cleared whenever the modal is not open).
const char* np_host_create_status(void);
// The "Create Lobby" click.
void np_host_create(LauncherModel* model);
// The "Join Direct" click; 1 when the room was joined.
int np_direct_join(LauncherModel* model);
// Why an address typed into "Join Direct" cannot name a host (an IP that is not dotted IPv4, a
// port outside 1..65535), or null when it can; empty fields take the defaults.
const char* np_direct_address_refusal(const char* ip, const char* port);
