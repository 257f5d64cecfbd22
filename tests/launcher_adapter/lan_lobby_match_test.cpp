// A LAN lobby's match through the built programs on loopback: psx-lan-lobby-host hosts and starts
// it, this process joins as the launcher would and takes the launch, and two psx-runtime-testrom
// seats play with the session id the launch gave them. A stranger that learned all a BROWSE tells
// (the port, the lobby's round) greets the host's seat first, as seat 1, with every id it could
// guess from that (the round, the round + 1 a launch once took, the default 1): it is seated
// nowhere and sent nothing, and the seats play the match to its end with equal cores and status 0.
// Every child is ended by the test; every port is one the kernel handed out.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher_adapter/yb_lan_protocol.h"
#include "launcher_adapter/yb_netplay_table.h"
#include "net/psx_lobby_client.h"
#include "net/qnet_protocol.h"
#include "tests/frontend/netplay_match.h"
#include "tests/support/background_child.h"
#include "tests/support/free_port.h"
#include "tests/support/loopback_udp.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
const MirvekLauncherCNetplayCallbacks& T = g_lnch_netplay_callbacks;
const std::string kLobbyMatchProgram = std::string(PSX_GUEST_DIR) + "/netplay_pads_short.exe";
constexpr uint32_t kLobbyMatchFrames = 720;
const std::string kSeatStartedLine = "psx_netplay: started transport=lan";

std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string l; std::getline(s, l);) out.push_back(l);
    return out;
}

// The next datagram on the socket that begins with prefix, within a bounded wait; "" when none.
std::string receive_prefixed(const LoopbackUdpSocket& s, const std::string& prefix) {
    for (int waited = 0; waited < CHILD_EVENT_CEILING_MS; waited += 5) {
        char buf[2048];
        const ssize_t n = recv(s.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0 && std::string(buf, size_t(n)).rfind(prefix, 0) == 0) return std::string(buf, size_t(n));
        if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return "";
}

// A HELLO (two seats) or READY naming seat 1, under the session id given.
std::string greeting(bool hello, uint32_t session) {
    uint8_t b[QNET_PROTO_MAX_PACKET];
    const int n = hello ? qnet_proto_encode_hello(b, sizeof b, QNET_PROTO_MAGIC, session, 1, 2, 2, QNET_MODE_UNTOLD)
                        : qnet_proto_encode_ready(b, sizeof b, QNET_PROTO_MAGIC, session, 1, 2, QNET_MODE_UNTOLD);
    return std::string(reinterpret_cast<const char*>(b), size_t(n > 0 ? n : 0));
}

class LanLobbyMatch : public ::testing::Test {
protected:
    void SetUp() override {
        old_cwd_ = fs::current_path();
        fs::current_path(guest_dir_.path());
        yb_np_lan_confine_to_loopback(1);
        psx_lobby_set_display_name("Bob");
    }
    void TearDown() override {
        T.leave(nullptr);
        for (auto& seat : seats_) seat.reset();
        host_.reset();
        psx_lobby_set_display_name("");
        yb_np_lan_confine_to_loopback(0);
        fs::current_path(old_cwd_);
    }
    TempDir host_dir_, guest_dir_, match_dir_;
    fs::path old_cwd_;
    std::unique_ptr<BackgroundChild> host_;
    std::unique_ptr<BackgroundChild> seats_[2];
};

TEST_F(LanLobbyMatch, AStrangerWhoGreetsFirstWithWhatTheLobbyShowsGetsNothing) {
    const int lobby_port = free_loopback_udp_port();
    host_ = std::make_unique<BackgroundChild>(std::vector<std::string>{
        PSX_LAN_LOBBY_HOST, host_dir_.path().string(), std::to_string(lobby_port), "", "2", "2"});
    ASSERT_TRUE(host_->wait_for_output("hosting 0", CHILD_EVENT_CEILING_MS)) << host_->out() << host_->err();

    // What anyone on the network learns: the lobby's beacon.
    LoopbackUdpSocket stranger;
    ASSERT_GT(stranger.send_to(lobby_port, "ZELK1 BROWSE\n"), 0);
    const std::vector<std::string> beacon = text_lines(receive_prefixed(stranger, "ZELK1 BEACON\n"));
    ASSERT_EQ(beacon.size(), 11u);
    const uint32_t round = uint32_t(std::stoul(beacon[7]));

    // The guest joins; the host starts at two seated; both take the launch.
    char bind[64] = "";
    ASSERT_EQ(T.join(nullptr, ("lan:127.0.0.1:" + std::to_string(lobby_port)).c_str(), "", bind), 0);
    bool pending = false;
    for (int i = 0; i < CHILD_EVENT_CEILING_MS / 5 && !pending; ++i) {
        T.pump(nullptr);
        pending = T.launch_pending(nullptr) != 0;
        if (!pending) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(pending);
    MirvekLauncherCNetplayLaunch launch{};
    ASSERT_EQ(T.fill_launch(nullptr, &launch), 1);
    T.clear_launch_pending(nullptr);
    const uint32_t session = uint32_t(launch.session_id);
    ASSERT_TRUE(host_->wait_for_output("session=" + std::to_string(session) + " ", CHILD_EVENT_CEILING_MS))
        << host_->out();
    const uint32_t guesses[] = {round, round + 1, 1};
    for (uint32_t guess : guesses) ASSERT_NE(guess, session) << "the stranger would know the match's id";

    // The match's seats, the host's first: the stranger greets it before the guest's seat starts.
    write_pads_game(match_dir_.path(), kLobbyMatchProgram);
    MatchSpec spec;
    spec.program = kLobbyMatchProgram;
    const int ports[2] = {free_loopback_udp_port(), free_loopback_udp_port()};
    const std::string id = "PSX_NET_SESSION_ID=" + std::to_string(session);
    seats_[0] = start_match_peer(spec, match_dir_.path(), 0, 0,
                                 {"PSX_NET_BIND=127.0.0.1:" + std::to_string(ports[0]), "PSX_NET_PEER=", id});
    ASSERT_TRUE(seats_[0]->started());
    ASSERT_TRUE(seats_[0]->wait_for_output(kSeatStartedLine, CHILD_EVENT_CEILING_MS)) << seats_[0]->err();
    size_t sent = 0;
    auto greet = [&] {
        for (uint32_t guess : guesses)
            for (bool hello : {true, false})
                if (stranger.send_to(ports[0], greeting(hello, guess)) > 0) ++sent;
    };
    for (int i = 0; i < 20; ++i) {
        greet();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    seats_[1] = start_match_peer(spec, match_dir_.path(), 1, 0,
                                 {"PSX_NET_BIND=127.0.0.1:" + std::to_string(ports[1]),
                                  "PSX_NET_PEER=127.0.0.1:" + std::to_string(ports[0]), id});
    ASSERT_TRUE(seats_[1]->started());
    // The stranger keeps greeting while the seats meet.
    for (int i = 0; i < 50 && !seats_[0]->exited(); ++i) {
        greet();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    int status[2];
    for (int seat = 0; seat < 2; ++seat) status[seat] = seats_[seat]->wait_exit(CHILD_EVENT_CEILING_MS);
    const std::string all = "--- seat 0\n" + seats_[0]->out() + seats_[0]->err() + "--- seat 1\n" + seats_[1]->out() +
                            seats_[1]->err();
    std::string core;
    for (int seat = 0; seat < 2; ++seat) {
        SCOPED_TRACE("seat " + std::to_string(seat));
        EXPECT_EQ(status[seat], 0) << all;
        const ShutdownLine line = parse_shutdown(seats_[seat]->out());
        ASSERT_TRUE(line.found) << all;
        EXPECT_EQ(line.sim, kLobbyMatchFrames) << all;
        if (seat == 0) core = line.core;
        EXPECT_EQ(line.core, core) << all;
    }
    EXPECT_GT(sent, 100u);
    char buf[2048];
    EXPECT_LT(recv(stranger.fd, buf, sizeof buf, MSG_DONTWAIT), 0) << "the stranger was sent something";
}

}  // namespace
