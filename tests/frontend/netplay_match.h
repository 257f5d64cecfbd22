// Runs psx-runtime-testrom on the netplay pads guest: a game.toml and an empty disc image for a
// guest program, and two-peer matches through the seeded lossy relay of the test process on
// loopback UDP. Each peer runs in its own home directory (env -C) and is reaped here; the relay's
// ports are the kernel's choice.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/udp_relay.h"

extern const std::string kPadsRuntime;
extern const std::string kPadsProgram;
extern const std::string kLongPadsProgram;

// Writes game.toml (the program at entry 0x80180000) and a 32-sector empty game.iso into dir.
void write_pads_game(const std::filesystem::path& dir, const std::string& program, const std::string& extra = {});

struct ShutdownLine {
    bool found = false;
    uint32_t sim = 0, finished = 0, samples = 0, pad_rows = 0;
    std::string pads, core;
    uint32_t episodes = 0;
    uint64_t replayed = 0;
    std::string episode_ms_median;  // "none" before any episode replayed to its end
};

ShutdownLine parse_shutdown(const std::string& out);

struct MatchSpec {
    std::string program;
    std::vector<std::string> mode;  // the mode's environment (PSX_NET_MODE=..., ...)
    UdpRelayConfig relay;
    bool scripted_pads = false;
    std::vector<std::string> extra_env;     // more environment for both peers
    std::vector<std::string> collect_files;  // files (relative to each peer's home) read back
    std::string game_toml_extra;             // more of game.toml
    uint32_t ceiling_ms = 0;                 // the match's ceiling; 0: the children's generous one
    size_t relay_tail_lines = 30;            // the relay log's last lines kept in the result
    bool keep_relay_log = false;             // the whole relay log kept in the result
    UdpRelayScript relay_script;             // drops what it answers true for, before any other rule
};

struct MatchResult {
    int status[2] = {-1, -1};
    ShutdownLine line[2];
    std::string out[2], err[2];
    UdpRelayCounters counters{};
    std::string relay_tail;
    std::vector<UdpRelayEvent> relay_log;  // when keep_relay_log asks for it
    std::vector<std::string> files[2];  // collect_files per seat, empty when missing
    uint64_t wall_ms = 0;                 // from the peers' start until both ended
};

// A rollback match of the pads program: scripted pads that differ between the seats, the given
// loss, and a relay that duplicates, holds back and stalls now and then (so remote inputs run out
// and are predicted). Per-datagram delay is the caller's to add.
MatchSpec rollback_spec(const std::string& program, double loss, uint64_t seed);

class BackgroundChild;
// Starts one seat's peer in its own home below dir (where write_pads_game wrote the game), sending
// to the relay's port for that seat, with the match's environment and then seat_env; runtime_front
// goes before the runtime's other arguments (the test rom's own options).
std::unique_ptr<BackgroundChild> start_match_peer(const MatchSpec& spec, const std::filesystem::path& dir, int seat,
                                                  int relay_port, const std::vector<std::string>& seat_env,
                                                  const std::vector<std::string>& runtime_front = {});

// Runs one match of two peers through the relay until both ended (or the ceiling, which kills
// them).
void run_match(const MatchSpec& spec, MatchResult* result);
// Both peers ended cleanly, ran the guest to its end and printed their shutdown lines.
void expect_clean_ends(const MatchResult& r);

// Writes both peers' standard output and error (peer<seat>.out, .err) and the relay log's tail
// into dir, made when missing: what a match run by hand leaves to read afterwards.
void write_match_logs(const MatchResult& r, const std::filesystem::path& dir);
// One seat's part of them.
void write_seat_logs(const std::filesystem::path& dir, int seat, const std::string& out, const std::string& err);

// A soak's parameter from the environment (scripts/netplay-soak sets them), else fallback.
std::string soak_param(const char* name, const char* fallback);

// One seat's end as a soak judges it.
struct SoakSeat {
    int status;
    ShutdownLine line;
    std::string out;
};
// "equal": every seat ended 0 on the guest's last frame with the same core digest; "different":
// they did, on different digests; "stopped": a seat ended cleanly well before the last frame;
// "failed": a seat exited non-zero, was killed at the ceiling or printed no shutdown line.
std::string soak_verdict(uint32_t frames, const std::vector<SoakSeat>& seats);
// The match's one result line for scripts/netplay-soak ("netplay-soak: seed=... verdict=...",
// each seat's figures joined by commas), the relay's counters zero where none ran.
std::string soak_line(const std::string& seed, const std::string& verdict, const std::vector<SoakSeat>& seats,
                      uint64_t wall_ms, const UdpRelayCounters& relay);
