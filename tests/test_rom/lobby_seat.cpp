/*
 * Drives the lobby client through connecting, entering a lobby and launching, as a chain of
 * blocking waits. Each wait is a pump_until that polls one piece of client state and pumps between
 * checks. One deadline, set at the start, is shared by them all, so the ceiling bounds the whole
 * seat and not each step. Success leaves the client connected.
 */
#include "tests/test_rom/lobby_seat.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "net/psx_lobby_client.h"

namespace {

constexpr int kPumpMs = 5;
constexpr int kCeilingMs = 120000;
// The host does not pass this id when creating, so the guest's join relies on the server giving
// the lobby this id.
constexpr char kLobbyId[] = "ice-lobby";

int64_t now_ms() {
    timespec t{};
    // Monotonic, so a change of the wall clock cannot move the deadline.
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Pumps the client until done() holds; false (with a line) at the ceiling or on a lost connection.
template <typename Done>
bool pump_until(const char* what, int64_t deadline, Done done) {
    // Checked first, so a condition that already holds succeeds even past the deadline.
    while (!done()) {
        if (now_ms() > deadline) {
            std::fprintf(stderr, "testrom: lobby seat gave up waiting for %s\n", what);
            return false;
        }
        // A connection still being made counts as alive, otherwise the first wait could fail at
        // once.
        if (!psx_lobby_connected() && !psx_lobby_connecting()) {
            std::fprintf(stderr, "testrom: lobby seat lost the server while waiting for %s\n", what);
            return false;
        }
        psx_lobby_pump();
        usleep(kPumpMs * 1000);
    }
    return true;
}

}  // namespace

int test_rom_lobby_seat(const char* role) {
    const bool host = std::strcmp(role, "host") == 0;
    if (!host && std::strcmp(role, "guest") != 0) {
        std::fprintf(stderr, "testrom: --lobby-seat needs host or guest, not \"%s\"\n", role);
        return 1;
    }
    const int64_t deadline = now_ms() + kCeilingMs;
    psx_lobby_set_display_name(host ? "Host" : "Guest");
    if (psx_lobby_connect(nullptr) != 0) {
        std::fprintf(stderr, "testrom: lobby seat could not connect to %s\n", psx_lobby_default_url());
        return 1;
    }
    if (!pump_until("the welcome", deadline, [] { return psx_lobby_player_id()[0] != 0; })) return 1;
    // Endpoints of loopback only: the match itself goes over ICE, never to these.
    const int asked = host ? psx_lobby_create("ICE test", nullptr, nullptr, nullptr, "127.0.0.1:1", nullptr)
                           : psx_lobby_join(kLobbyId, nullptr, "127.0.0.1:2");
    if (asked != 0 || !pump_until("the lobby", deadline, [] { return psx_lobby_in_lobby() != 0; })) return 1;
    if (host) {
        // The count includes the host, so 2 means one guest has joined.
        if (!pump_until("the guest", deadline, [] { return psx_lobby_join_info()->player_count >= 2; })) return 1;
        if (psx_lobby_request_start(nullptr) != 0) return 1;
    }
    // Both roles meet here; the pending launch is only looked at, not cleared.
    if (!pump_until("the launch", deadline, [] { return psx_lobby_launch_pending() != 0; })) return 1;
    std::printf("testrom: lobby seat %s launched in %s\n", role, psx_lobby_join_info()->lobby_id);
    return 0;
}
