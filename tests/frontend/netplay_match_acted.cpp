// Two-peer matches of psx-runtime-testrom through the test process's relay, acted on while they
// run. The peers start as run_match starts them (each in its own home, the relay's ports the
// kernel's); the loop pumps the relay, hands every pass to the test and notes when each peer ends.
#include "tests/frontend/netplay_match_acted.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "tests/support/temp_dir.h"

void run_match_acted(const MatchSpec& spec, const MatchActions& actions, MatchResult* result, uint64_t exit_ms[2]) {
    TempDir dir;
    write_pads_game(dir.path(), spec.program, spec.game_toml_extra);

    UdpRelay* relay = udp_relay_create(spec.relay, 2);
    ASSERT_NE(relay, nullptr);
    if (actions.on_relay) actions.on_relay(relay);

    std::unique_ptr<BackgroundChild> peers[2];
    for (int seat = 0; seat < 2; seat++) {
        peers[seat] = start_match_peer(spec, dir.path(), seat, udp_relay_port(relay, seat), actions.seat_env[seat]);
        ASSERT_TRUE(peers[seat]->started());
    }
    BackgroundChild* const both[2] = {peers[0].get(), peers[1].get()};

    // The relay runs until both peers ended (or the generous ceiling, which kills them).
    const auto start = std::chrono::steady_clock::now();
    exit_ms[0] = exit_ms[1] = CHILD_EVENT_CEILING_MS;
    bool ended[2] = {false, false};
    for (;;) {
        const uint64_t now = uint64_t(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        for (int seat = 0; seat < 2; seat++)
            if (!ended[seat] && both[seat]->exited()) {
                ended[seat] = true;
                exit_ms[seat] = now;
            }
        if ((ended[0] && ended[1]) || now >= uint64_t(CHILD_EVENT_CEILING_MS)) break;
        udp_relay_pump(relay, now);
        if (actions.on_pass) actions.on_pass(both, now);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    result->counters = udp_relay_counters(relay);
    result->relay_tail = udp_relay_log_text(relay, 30);
    for (int seat = 0; seat < 2; seat++) result->status[seat] = both[seat]->wait_exit(1000);
    udp_relay_destroy(relay);
    for (int seat = 0; seat < 2; seat++) {
        result->out[seat] = both[seat]->out();
        result->err[seat] = both[seat]->err();
        result->line[seat] = parse_shutdown(result->out[seat]);
        for (const std::string& name : spec.collect_files) {
            std::ifstream in(dir.path() / ("peer" + std::to_string(seat)) / name, std::ios::binary);
            result->files[seat].emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
}
