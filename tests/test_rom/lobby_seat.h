// A seat of an online lobby for psx-runtime-testrom, standing in for what the launcher does before
// a lobby match: connect to the lobby server (PSX_NET_LOBBY_URL), create the lobby ("host") or
// join it ("guest"), and wait for the server's launch; the host asks for the start once the guest
// has joined. The runtime then starts its match still connected and in the lobby, as after the
// launcher, so the session's signals travel through the server.
#pragma once

// Runs the seat for role "host" or "guest" (lobby id "ice-lobby"); 0 once the launch was accepted,
// else 1 with a line on stderr saying what it waited for. Bounded by a generous ceiling.
int test_rom_lobby_seat(const char* role);
