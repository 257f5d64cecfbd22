// Two-peer matches of psx-runtime-testrom through the test process's lossy relay.
#include "tests/frontend/netplay_match.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <thread>

#include "tests/support/background_child.h"
#include "tests/support/temp_dir.h"

// Runs two copies of the test runtime against each other and turns what they print into values
// that a test can compare. A MatchSpec is written out as a game directory and as one command line
// per seat; run_match starts both peers, pumps the relay between them on the calling thread, then
// gathers exit status, output and files into a MatchResult. The shutdown line that each peer
// prints is the common currency: parse_shutdown reads it, and both expect_clean_ends and the soak
// verdict judge by it. The soak helpers work on any list of seats and start nothing themselves.
const std::string kPadsRuntime = std::string(PSX_TOOLS_DIR) + "/../psx-runtime-testrom";
const std::string kPadsProgram = std::string(PSX_GUEST_DIR) + "/netplay_pads.exe";
const std::string kLongPadsProgram = std::string(PSX_GUEST_DIR) + "/netplay_pads_long.exe";

// extra lands after the [recompiler] table, so keys at its head belong to that table until it
// opens one of its own.
void write_pads_game(const std::filesystem::path& dir, const std::string& program, const std::string& extra) {
    // The unnamed stream closes at the end of the statement, so the file is complete on disk
    // before a peer can open it.
    std::ofstream(dir / "game.toml") << "[game]\nname = \"Netplay Pads\"\nexe = \"" << program
                                     << "\"\nentry_pc = \"80180000\"\n[recompiler]\nseeds = \"seeds.txt\"\n" << extra;
    std::ofstream(dir / "game.iso", std::ios::binary) << std::string(32 * 2048, '\0');
}

ShutdownLine parse_shutdown(const std::string& out) {
    static const std::regex line(
        "psx_netplay: shutdown sim=(\\d+) finished=(\\d+) samples=(\\d+) pad_rows=(\\d+) pads=([0-9a-f]{8}) "
        "core=([0-9a-f]{8})");
    std::smatch m;
    ShutdownLine r;
    // Without a full match the result goes back with found not set, so callers must test found
    // before they trust a number.
    if (!std::regex_search(out, m, line)) return r;
    r.found = true;
    r.sim = uint32_t(std::stoul(m[1]));
    r.finished = uint32_t(std::stoul(m[2]));
    r.samples = uint32_t(std::stoul(m[3]));
    r.pad_rows = uint32_t(std::stoul(m[4]));
    r.pads = m[5];
    r.core = m[6];
    // The rollback figures are optional: when they are absent the fields keep their initial values
    // and found stays true. The search covers the whole output, so the first such text counts,
    // wherever it stands.
    static const std::regex rollback("episodes=(\\d+) replayed=(\\d+)");
    std::smatch e;
    if (std::regex_search(out, e, rollback)) {
        r.episodes = uint32_t(std::stoul(e[1]));
        r.replayed = std::stoull(e[2]);
    }
    // Kept as text because it may be "none". The newline in the pattern demands exactly two
    // decimals and a finished line: 12.34 is taken, 12.345 is not.
    static const std::regex median("episode_ms_median=(none|\\d+\\.\\d\\d)\\n");
    if (std::regex_search(out, e, median)) r.episode_ms_median = e[1];
    return r;
}

MatchSpec rollback_spec(const std::string& program, double loss, uint64_t seed) {
    MatchSpec spec;
    spec.program = program;
    spec.mode = {"PSX_NET_MODE=rollback"};
    spec.scripted_pads = true;
    spec.relay.seed = seed;
    spec.relay.drop_rate = loss;
    spec.relay.jitter_max_ms = 3;
    spec.relay.reorder_rate = 0.02;
    spec.relay.reorder_hold_ms = 4;
    spec.relay.duplicate_rate = 0.02;
    // About one 60 ms latency spike a second per direction: the other peer runs out of the
    // remote inputs it has and predicts some (without them a match may see no misprediction).
    spec.relay.stall_rate = 0.0005;
    spec.relay.stall_ms = 60;
    return spec;
}

// Starts one seat's peer in its own home below dir, sending to the relay's port for that seat.
std::unique_ptr<BackgroundChild> start_match_peer(const MatchSpec& spec, const std::filesystem::path& dir, int seat,
                                                  int relay_port, const std::vector<std::string>& seat_env,
                                                  const std::vector<std::string>& runtime_front) {
    // The directory has to exist before the child starts, since env -C fails on a missing one.
    const std::filesystem::path home = dir / ("peer" + std::to_string(seat));
    std::filesystem::create_directories(home);
    // env applies its NAME=value words from left to right and the last one wins. The defaults
    // therefore come first, then the mode, the spec's extras and the seat's own settings: a
    // seat_env with PSX_NET_TRANSPORT=ice replaces the lan given here.
    std::vector<std::string> argv{"env", "-C", home.string(), "PSX_NETPLAY=1", "PSX_NET_SLOT=" + std::to_string(seat),
                                  "PSX_NET_BIND=127.0.0.1:0", "PSX_NET_PEER=127.0.0.1:" + std::to_string(relay_port),
                                  "PSX_NET_TRANSPORT=lan", child_time_scale_env()};
    argv.insert(argv.end(), spec.mode.begin(), spec.mode.end());
    // The seats get different values, 7 for seat 0 and 8 for seat 1.
    if (spec.scripted_pads) argv.push_back("PSX_NET_SCRIPTED_PAD=" + std::to_string(7 + seat));
    argv.insert(argv.end(), spec.extra_env.begin(), spec.extra_env.end());
    argv.insert(argv.end(), seat_env.begin(), seat_env.end());
    // The first word that is not an assignment is the program env runs, so every setting must be
    // in the list before it and every runtime argument after it.
    argv.push_back(kPadsRuntime);
    argv.insert(argv.end(), runtime_front.begin(), runtime_front.end());
    // The child already stands in its home directory when it opens these, so dir must be absolute;
    // a relative path would be looked up below home.
    for (const std::string& a : {std::string("--headless"), std::string("--game"),
                                 (dir / "game.toml").string(), std::string("--disc"), (dir / "game.iso").string(),
                                 std::string("--memcard-dir"), home.string()})
        argv.push_back(a);
    return std::make_unique<BackgroundChild>(argv);
}

// Runs one match of two peers through the relay until both ended (or the ceiling, which kills
// them).
void run_match(const MatchSpec& spec, MatchResult* result) {
    // Declared before the peers, so it is destroyed after them and their home directories outlast
    // the children.
    TempDir dir;
    write_pads_game(dir.path(), spec.program, spec.game_toml_extra);

    UdpRelay* relay = udp_relay_create(spec.relay, 2);
    ASSERT_NE(relay, nullptr);
    if (spec.relay_script) udp_relay_set_script(relay, spec.relay_script);

    std::vector<std::unique_ptr<BackgroundChild>> peers;
    for (int seat = 0; seat < 2; seat++) {
        peers.push_back(start_match_peer(spec, dir.path(), seat, udp_relay_port(relay, seat), {}));
        ASSERT_TRUE(peers.back()->started());
    }

    // The relay runs until both peers ended (or a ceiling, which kills them). A match ends by
    // itself (its own stall limits end a stuck one), so the ceiling is only for a pair that hangs:
    // the match's own when it sets one, or else no datagram through the relay for half the children's ceiling,
    // or three times that ceiling while datagrams pass (a sanitized match on a starved machine
    // can take several minutes and still be playing).
    const auto start = std::chrono::steady_clock::now();
    // A ceiling set by the spec serves as both limits, and the quiet one then cannot fire before
    // the total. The cast comes before the multiplication so that it is done in 64 bits.
    const uint64_t ceiling_ms = spec.ceiling_ms ? spec.ceiling_ms : 3 * uint64_t(CHILD_EVENT_CEILING_MS);
    const uint64_t quiet_ms = spec.ceiling_ms ? spec.ceiling_ms : uint64_t(CHILD_EVENT_CEILING_MS) / 2;
    // heard_ms starts at zero, so a pair that never sends anything is timed from the start of the
    // loop.
    uint64_t heard_ms = 0, received = 0;
    while (!(peers[0]->exited() && peers[1]->exited())) {
        const uint64_t now = uint64_t(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        if (now >= ceiling_ms || now - heard_ms >= quiet_ms) {
            // A non-fatal failure, so that the logs and statuses below are still collected for the
            // stopped match.
            ADD_FAILURE() << "the match was stopped at its ceiling after " << now << " ms (" << now - heard_ms
                          << " ms since a datagram passed the relay)";
            break;
        }
        udp_relay_pump(relay, now);
        const uint64_t got = udp_relay_counters(relay).received;
        if (got != received) {
            received = got;
            heard_ms = now;
        }
        // Datagrams move only when this loop pumps, so a longer sleep would add its own delay on
        // top of the few milliseconds of jitter the spec asks for.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    result->wall_ms = uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    // Everything wanted from the relay is read here, before udp_relay_destroy ends its life.
    result->counters = udp_relay_counters(relay);
    result->relay_tail = udp_relay_log_text(relay, spec.relay_tail_lines);
    if (spec.keep_relay_log) result->relay_log = udp_relay_log(relay);
    for (int seat = 0; seat < 2; seat++) result->status[seat] = peers[size_t(seat)]->wait_exit(1000);
    udp_relay_destroy(relay);
    for (int seat = 0; seat < 2; seat++) {
        const BackgroundChild& p = *peers[size_t(seat)];
        result->out[seat] = p.out();
        result->err[seat] = p.err();
        result->line[seat] = parse_shutdown(p.out());
        // Each name adds one entry in the order of collect_files. A file that the peer never wrote
        // gives an empty string, so the indexes still match the names.
        for (const std::string& name : spec.collect_files) {
            std::ifstream in(dir.path() / ("peer" + std::to_string(seat)) / name, std::ios::binary);
            result->files[seat].emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
}

// Both peers ended cleanly, ran the guest to its end and printed their shutdown lines.
void expect_clean_ends(const MatchResult& r) {
    for (int seat = 0; seat < 2; seat++) {
        // A fatal assertion only leaves this function; a caller that must stop as well wraps the
        // call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(r.status[seat], 0) << "seat " << seat << "\n" << r.out[seat] << r.err[seat];
        ASSERT_TRUE(r.line[seat].found) << r.out[seat] << r.err[seat];
        EXPECT_NE(r.out[seat].find("psx_netplay: started transport=lan slot=" + std::to_string(seat)), std::string::npos);
        EXPECT_NE(r.out[seat].find("krovaneth runtime: execution completed, PC=0x00000000"), std::string::npos)
            << r.out[seat];
    }
}

void write_seat_logs(const std::filesystem::path& dir, int seat, const std::string& out, const std::string& err) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / ("peer" + std::to_string(seat) + ".out"), std::ios::binary) << out;
    std::ofstream(dir / ("peer" + std::to_string(seat) + ".err"), std::ios::binary) << err;
}

void write_match_logs(const MatchResult& r, const std::filesystem::path& dir) {
    for (int seat = 0; seat < 2; seat++) write_seat_logs(dir, seat, r.out[seat], r.err[seat]);
    std::ofstream(dir / "relay-tail.txt", std::ios::binary) << r.relay_tail;
}

// A variable that is set but empty counts as unset.
std::string soak_param(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// The order of the loops ranks the verdicts: a failed seat hides a stopped one, and cores are
// compared only when every seat finished.
std::string soak_verdict(uint32_t frames, const std::vector<SoakSeat>& seats) {
    for (const SoakSeat& s : seats)
        if (s.status != 0 || !s.line.found) return "failed";
    // A seat may end up to 16 ticks short: of 3000 frames, 2984 passes and 2983 is "stopped".
    // Adding to sim, rather than subtracting from frames, keeps the unsigned sum from wrapping
    // when frames is below 16.
    for (const SoakSeat& s : seats)
        if (s.line.sim + 16 < frames || s.out.find("krovaneth runtime: execution completed, PC=0x00000000") == std::string::npos)
            return "stopped";
    for (const SoakSeat& s : seats)
        if (s.line.core != seats[0].line.core) return "different";
    return "equal";
}

// Per-seat values are joined by commas in seat order. A seat without a shutdown line shows "-" so
// that positions stay aligned, as in sim=3000,- for a second seat that printed none. Spaces
// separate the fields, so seed and verdict should contain none.
std::string soak_line(const std::string& seed, const std::string& verdict, const std::vector<SoakSeat>& seats,
                      uint64_t wall_ms, const UdpRelayCounters& relay) {
    std::string joined[5];  // status, sim, core, episodes, replayed
    for (size_t i = 0; i < seats.size(); i++) {
        const SoakSeat& s = seats[i];
        const std::string comma = i ? "," : "";
        joined[0] += comma + std::to_string(s.status);
        joined[1] += comma + (s.line.found ? std::to_string(s.line.sim) : "-");
        joined[2] += comma + (s.line.found ? s.line.core : "-");
        joined[3] += comma + (s.line.found ? std::to_string(s.line.episodes) : "-");
        joined[4] += comma + (s.line.found ? std::to_string(s.line.replayed) : "-");
    }
    return "netplay-soak: seed=" + seed + " verdict=" + verdict + " status=" + joined[0] + " sim=" + joined[1] +
           " core=" + joined[2] + " episodes=" + joined[3] + " replayed=" + joined[4] +
           " wall_ms=" + std::to_string(wall_ms) + " relay_dropped=" + std::to_string(relay.dropped) +
           " relay_overtaken=" + std::to_string(relay.overtaken) +
           " relay_overtaken_max_ms=" + std::to_string(relay.overtaken_max_ms) +
           " relay_stalls=" + std::to_string(relay.stalls) + "\n";
}
