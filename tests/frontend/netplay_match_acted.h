// Two-peer matches that the test acts on while they run (netplay_match.h runs them untouched):
// one seat may get more environment, the test may script the relay before the peers start, and on
// every pass of the relay loop it sees both peers and the time since they started, to signal one
// once the match has come far enough. It also learns when each peer ended.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/frontend/netplay_match.h"
#include "tests/support/background_child.h"

struct MatchActions {
    std::vector<std::string> seat_env[2];     // more environment for one seat
    std::function<void(UdpRelay*)> on_relay;  // once, before the peers start
    // Every pass of the relay loop: both peers and the milliseconds since they were started.
    std::function<void(BackgroundChild* const peers[2], uint64_t now_ms)> on_pass;
};

// run_match with the actions; exit_ms[seat] is when the loop first saw that peer ended (ms since
// the start; the ceiling when it never did and was killed).
void run_match_acted(const MatchSpec& spec, const MatchActions& actions, MatchResult* result, uint64_t exit_ms[2]);
