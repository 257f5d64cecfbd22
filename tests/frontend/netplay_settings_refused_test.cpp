// Netplay settings the runtime refuses at start, each through the built psx-runtime-testrom as a
// user starts it: a seat, delay, prediction, input player, endpoint or ICE server port out of its
// range, a number that is a word, a transport or mode that is no known word, seats and peers that
// could never meet, an option without its value, a peer at no one peer's address, an endpoint too
// long to hold, ICE outside an online lobby, a bind port another program holds, and a second runtime on the port of one
// that is running. Each run ends at once with status 1 and one line naming the setting (or the
// port), instead of bending the value into range or sharing the port and waiting for a peer that
// never comes. Every child runs in its own directory and is reaped here.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "tests/frontend/netplay_match.h"
#include "tests/support/background_child.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kDash = "\xE2\x80\x94";

// The peer of a run that never gets as far as talking to it.
const std::string kQuietPeer = "127.0.0.1:9";
// 64 characters: one more than an endpoint setting holds.
const std::string kLongBind = std::string(51, 'a') + ".example:7777";

struct Refusal {
    int status = -1;
    std::string out, err;
};

// Starts one netplay runtime in home (below dir, where the game is), with env before the program
// and args after the usual ones, and waits for its end.
Refusal run_runtime(const std::filesystem::path& dir, const std::string& home_name, const std::vector<std::string>& env,
                    const std::vector<std::string>& args, std::unique_ptr<BackgroundChild>* keep = nullptr) {
    const std::filesystem::path home = dir / home_name;
    std::filesystem::create_directories(home);
    std::vector<std::string> argv{"env", "-C", home.string(), "PSX_NETPLAY=1", "PSX_NET_TRANSPORT=lan",
                                  child_time_scale_env()};
    argv.insert(argv.end(), env.begin(), env.end());
    for (const std::string& a : {kPadsRuntime, std::string("--headless"), std::string("--game"),
                                 (dir / "game.toml").string(), std::string("--disc"), (dir / "game.iso").string(),
                                 std::string("--memcard-dir"), home.string()})
        argv.push_back(a);
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = std::make_unique<BackgroundChild>(argv);
    Refusal r;
    if (keep) {
        *keep = std::move(child);
        return r;
    }
    r.status = child->wait_exit(CHILD_EVENT_CEILING_MS);
    r.out = child->out();
    r.err = child->err();
    return r;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A run that was refused: status 1, the line exactly once, and no match started.
void expect_refused(const Refusal& r, const std::string& line) {
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(count_of(r.err, line), 1u) << r.err;
    EXPECT_EQ(r.err.find("built without mirvek-net"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("psx_netplay: started"), std::string::npos) << r.out;
}

TEST(NetplaySettingsRefused, OutOfRangeSettingsEndTheStartWithOneLine) {
    TempDir dir;
    write_pads_game(dir.path(), kPadsProgram);
    const std::string refused = "krovaneth: netplay refused " + kDash + " ";
    struct Row {
        std::vector<std::string> env;
        std::vector<std::string> args;
        std::string line;
    } rows[] = {
        {{}, {"--net-slot", "9"}, "slot 9 (--net-slot / PSX_NET_SLOT) outside 0..1 for 2 seats"},
        {{"PSX_NET_SLOT=-1"}, {}, "slot -1 (--net-slot / PSX_NET_SLOT) outside 0..1 for 2 seats"},
        {{"PSX_NET_SLOTS=3"}, {"--net-slot", "3"}, "slot 3 (--net-slot / PSX_NET_SLOT) outside 0..2 for 3 seats"},
        {{"PSX_NET_SLOTS=1"}, {}, "seats 1 (PSX_NET_SLOTS) outside 2..5"},
        {{"PSX_NET_SLOTS=6"}, {}, "seats 6 (PSX_NET_SLOTS) outside 2..5"},
        {{"PSX_NET_DELAY=-5"}, {}, "input delay -5 (--net-delay / PSX_NET_DELAY) outside 0..20"},
        {{}, {"--net-delay", "21"}, "input delay 21 (--net-delay / PSX_NET_DELAY) outside 0..20"},
        {{"PSX_NET_PREDICTION=1"}, {}, "prediction 1 (PSX_NET_PREDICTION) outside 2..16"},
        {{"PSX_NET_PREDICTION=17"}, {}, "prediction 17 (PSX_NET_PREDICTION) outside 2..16"},
        {{}, {"--net-input-player", "5"}, "input player 5 (--net-input-player / PSX_NET_INPUT_PLAYER) outside 0..4"},
        {{}, {"--net-bind", "127.0.0.1:70000"},
         "bind '127.0.0.1:70000' (--net-bind / PSX_NET_BIND) is not host:port with a port 0..65535"},
        {{"PSX_NET_BIND=127.0.0.1"}, {},
         "bind '127.0.0.1' (--net-bind / PSX_NET_BIND) is not host:port with a port 0..65535"},
        {{}, {"--net-peer", "127.0.0.1:0"},
         "peer '127.0.0.1:0' (--net-peer / PSX_NET_PEER) is not host:port with a port 1..65535"},
        {{"PSX_NET_PEER=127.0.0.1:65536"}, {},
         "peer '127.0.0.1:65536' (--net-peer / PSX_NET_PEER) is not host:port with a port 1..65535"},
        // Words are no numbers: read as their digits they would be 0 (or 9 of "9x").
        {{}, {"--net-slot", "two"}, "--net-slot 'two' is not a whole number"},
        {{}, {"--net-delay", "9x"}, "--net-delay '9x' is not a whole number"},
        {{"PSX_NET_DELAY=five"}, {}, "PSX_NET_DELAY='five' is not a whole number"},
        {{"PSX_NET_SESSION_ID=-1"}, {}, "PSX_NET_SESSION_ID='-1' is not a whole number"},
        {{"PSX_NET_TRANSPORT=ice", "PSX_NET_TURN_PORT=70000"}, {}, "PSX_NET_TURN_PORT='70000' is not a port 1..65535"},
        {{"PSX_NET_TRANSPORT=ice", "PSX_NET_STUN_PORT=0"}, {}, "PSX_NET_STUN_PORT='0' is not a port 1..65535"},
        // A word the setting does not know would start the match on the default instead.
        {{"PSX_NET_TRANSPORT=icee"}, {}, "PSX_NET_TRANSPORT='icee' is none of ice or lan"},
        {{"PSX_NET_MODE=rollbak"}, {}, "PSX_NET_MODE='rollbak' is none of rollback, rb, delay or delay-sync"},
        // Seats that could never meet: the hub of three seats names no peer, the others name it.
        {{"PSX_NET_SLOTS=3"}, {}, "seat 0 of 3 seats hosts the others and takes no peer (--net-peer / PSX_NET_PEER '" +
                                      kQuietPeer + "')"},
        {{"PSX_NET_SLOTS=3", "PSX_NET_SLOT=2", "PSX_NET_PEER="}, {},
         "seat 2 of 3 seats needs the host's endpoint as its peer (--net-peer / PSX_NET_PEER)"},
        // A netplay option given last without its value is not quietly dropped.
        {{}, {"--net-delay"}, "--net-delay is given no value"},
        // No one peer is at the unspecified or the broadcast address.
        {{}, {"--net-peer", "0.0.0.0:9"},
         "peer '0.0.0.0:9' (--net-peer / PSX_NET_PEER) is no one peer's address (any, broadcast or multicast)"},
        {{"PSX_NET_PEER=255.255.255.255:9"}, {},
         "peer '255.255.255.255:9' (--net-peer / PSX_NET_PEER) is no one peer's address (any, broadcast or multicast)"},
        // An endpoint longer than 63 characters would be cut into another one.
        {{}, {"--net-bind", kLongBind}, "--net-bind '" + kLongBind + "' is longer than 63 characters"},
        {{"PSX_NET_BIND=" + kLongBind}, {}, "PSX_NET_BIND='" + kLongBind + "' is longer than 63 characters"},
        // ICE needs an online lobby to carry its signals.
        {{"PSX_NET_TRANSPORT=ice", "PSX_NET_ALLOW_STUN_ONLY=1"}, {},
         "ICE outside an online lobby: nothing carries its signals, the peer cannot be found (join an online lobby, "
         "or PSX_NET_TRANSPORT=lan)"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        auto gives = [&](const std::string& variable, const std::string& option) {
            bool given = false;
            for (const std::string& e : row.env) given = given || e.rfind(variable + "=", 0) == 0;
            for (const std::string& a : row.args) given = given || a == option;
            return given;
        };
        std::vector<std::string> env = row.env;
        if (!gives("PSX_NET_BIND", "--net-bind")) env.push_back("PSX_NET_BIND=127.0.0.1:0");
        if (!gives("PSX_NET_PEER", "--net-peer")) env.push_back("PSX_NET_PEER=" + kQuietPeer);
        expect_refused(run_runtime(dir.path(), "run" + std::to_string(n++), env, row.args), refused + row.line + "\n");
    }
}

std::string port_in_use_line(int port) {
    const std::string p = std::to_string(port);
    return "psx_netplay: UDP port " + p + " is already in use (bind=127.0.0.1:" + p + ") " + kDash +
           " another runtime or program holds it; netplay does not share its port\n";
}

// A port some other program holds, with or without asking for address reuse, is refused at the
// start and named.
TEST(NetplaySettingsRefused, ABindPortAnotherProgramHoldsIsNamed) {
    TempDir dir;
    write_pads_game(dir.path(), kPadsProgram);
    for (const bool reuse : {false, true}) {
        SCOPED_TRACE(reuse ? "holder asked for address reuse" : "plain holder");
        const int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(holder, 0);
        const int on = 1;
        if (reuse) setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len), 0);
        const int port = ntohs(a.sin_port);
        const Refusal r = run_runtime(dir.path(), reuse ? "reuse" : "plain",
                                      {"PSX_NET_BIND=127.0.0.1:" + std::to_string(port), "PSX_NET_PEER=" + kQuietPeer},
                                      {});
        close(holder);
        expect_refused(r, port_in_use_line(port));
    }
}

// A second runtime started on the port of one that is running is refused with the port named; the
// first one keeps its port and is still running afterwards.
TEST(NetplaySettingsRefused, ASecondRuntimeOnTheSamePortIsRefused) {
    TempDir dir;
    write_pads_game(dir.path(), kPadsProgram);
    const int port = free_loopback_udp_port();
    ASSERT_GT(port, 0);
    const std::string bind = "PSX_NET_BIND=127.0.0.1:" + std::to_string(port);
    std::unique_ptr<BackgroundChild> first;
    run_runtime(dir.path(), "first", {bind, "PSX_NET_PEER=" + kQuietPeer}, {}, &first);
    ASSERT_TRUE(first->started());
    ASSERT_TRUE(first->wait_for_output("psx_netplay: started transport=lan", CHILD_EVENT_CEILING_MS))
        << "the first runtime holds the port\n"
        << first->out() << first->err();

    const Refusal second = run_runtime(dir.path(), "second", {bind, "PSX_NET_PEER=" + kQuietPeer}, {});
    expect_refused(second, port_in_use_line(port));
    EXPECT_FALSE(first->exited()) << "the first runtime still waits for its peer";
    first->signal(SIGTERM);
    first->wait_exit(CHILD_EVENT_CEILING_MS);
}

}  // namespace
