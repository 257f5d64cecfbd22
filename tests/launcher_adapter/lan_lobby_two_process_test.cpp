// A LAN lobby between two processes on 127.0.0.1 in different directories: psx-lan-lobby-host
// (tests/hosts/lan_lobby_host.cpp) hosts it through the netplay table, and this process talks to it
// with raw datagrams or joins it through the table as the launcher would. Every port is one the
// kernel handed out; nothing is broadcast off the host.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "launcher_adapter/yb_lan_lobby.h"
#include "launcher_adapter/yb_lan_protocol.h"
#include "launcher_adapter/yb_lobby_ops.h"
#include "launcher_adapter/yb_netplay_table.h"
#include "launcher_adapter/yb_session_bios.h"
#include "net/psx_lobby_client.h"
#include "tests/support/background_child.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
const MirvekLauncherCNetplayCallbacks& T = g_lnch_netplay_callbacks;

std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string l; std::getline(s, l);) out.push_back(l);
    return out;
}

// A raw UDP endpoint on 127.0.0.1 that plays a guest by hand.
class RawPeer {
public:
    RawPeer() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~RawPeer() { close(fd_); }
    int port() const { return port_; }
    void send(int port, const std::string& text) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons((uint16_t)port);
        sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The next datagram that starts with prefix and holds needle, skipping all others; "" when
    // none came.
    std::string receive(const std::string& prefix, const std::string& needle = "",
                        int timeout_ms = CHILD_EVENT_CEILING_MS / 10) {
        timeval tv{0, 50000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        for (int waited = 0; waited < timeout_ms; waited += 50) {
            char buf[2048];
            const ssize_t n = recv(fd_, buf, sizeof buf - 1, 0);
            if (n <= 0) continue;
            std::string text(buf, (size_t)n);
            if (text.compare(0, prefix.size(), prefix) == 0 && text.find(needle) != std::string::npos) return text;
        }
        return "";
    }
    // True when any datagram arrives within timeout_ms.
    bool anything(int timeout_ms) {
        timeval tv{0, timeout_ms * 1000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[64];
        return recv(fd_, buf, sizeof buf, 0) > 0;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

class LanLobbyTwoProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        old_cwd_ = fs::current_path();
        fs::current_path(guest_dir_.path());
        yb_np_lan_confine_to_loopback(1);
        psx_lobby_set_display_name("");
        port_ = free_loopback_udp_port();
        ASSERT_GT(port_, 0);
    }
    void TearDown() override {
        T.leave(nullptr);
        host_.reset();
        yb_np_lan_confine_to_loopback(0);  // as the process started
        fs::current_path(old_cwd_);
    }
    // Starts the host in its own directory and waits until it reports its lobby.
    void start_host(const std::string& password, int seats, int start_at, const fs::path& dir) {
        host_ = std::make_unique<BackgroundChild>(std::vector<std::string>{
            PSX_LAN_LOBBY_HOST, dir.string(), std::to_string(port_), password, std::to_string(seats),
            std::to_string(start_at)});
        ASSERT_TRUE(host_->wait_for_output("hosting 0", CHILD_EVENT_CEILING_MS)) << host_->out() << host_->err();
    }
    std::vector<std::string> host_file() { return lines_of(file_text(host_dir_.path() / "netplay_lan_lobby.txt")); }
    std::string lan_id() const { return "lan:127.0.0.1:" + std::to_string(port_); }

    TempDir host_dir_, guest_dir_;
    fs::path old_cwd_;
    int port_ = 0;
    std::unique_ptr<BackgroundChild> host_;
};

TEST_F(LanLobbyTwoProcesses, AHostSeatsAJoinRepliesWithBothRostersAndKeepsTheGuestsAddress) {
    start_host("pw", 3, 0, host_dir_.path());
    RawPeer b;
    b.send(port_, "ZELK1 PING\n");
    EXPECT_EQ(b.receive("ZELK1 PONG"), "ZELK1 PONG\n");
    b.send(port_, "ZELK3 JOIN\nid-b\nBob\npw\nscph1001\n0\n1\n");
    const std::string z3 = b.receive("ZELK3 UPDATE\n");
    const std::string z4 = b.receive("ZELK4 UPDATE\n");
    const std::vector<std::string> f = host_file();
    ASSERT_GE(f.size(), 16u);
    const std::string host_id = f[13];
    EXPECT_EQ(z3, "ZELK3 UPDATE\n3\n0\n0\n1\n" + host_id + "\nAlice\nid-b\nBob\n\n\n");
    EXPECT_EQ(z4.substr(0, 21), "ZELK4 UPDATE\n3\n0\n0\n1\n");
    EXPECT_NE(z4.find("\nid-b\nBob\n1\n0\n0\n1\n"), std::string::npos) << z4;
    struct stat st{};
    ASSERT_EQ(stat((host_dir_.path() / "netplay_lan_lobby.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(f[11], "Bob");
    EXPECT_EQ(f[14], "id-b");

    // A repeated JOIN keeps the seat and the name.
    b.send(port_, "ZELK3 JOIN\nid-b\nBob\npw\n");
    EXPECT_NE(b.receive("ZELK3 UPDATE\n", "id-b\nBob\n"), "");
    // A second guest's join reaches Bob too: the host kept Bob's address.
    RawPeer c;
    c.send(port_, "ZELK3 JOIN\nid-c\nBob\npw\n");
    EXPECT_NE(c.receive("ZELK3 UPDATE\n", "id-c\nBob (2)\n"), "");
    EXPECT_NE(b.receive("ZELK3 UPDATE\n", "id-c\nBob (2)\n"), "");
    EXPECT_EQ(host_file()[11], "Bob");
    EXPECT_EQ(host_file()[12], "Bob (2)");

    // Errors: a wrong password to the now full lobby, a JOIN with the host's id.
    RawPeer d;
    d.send(port_, "ZELK3 JOIN\nid-d\nDan\nnope\n");
    EXPECT_EQ(d.receive("ZELK1 ERR"), "ZELK1 ERR\nbad_password\n");
    d.send(port_, "ZELK3 JOIN\nid-d\nDan\npw\n");
    EXPECT_EQ(d.receive("ZELK1 ERR"), "ZELK1 ERR\nfull\n");
    d.send(port_, "ZELK3 JOIN\n" + host_id + "\nDan\npw\n");
    EXPECT_EQ(d.receive("ZELK1 ERR"), "ZELK1 ERR\nfull\n");

    // A LEAVE naming the host, from someone seated nowhere, changes nothing: no roster goes out.
    b.receive("ZELK4 UPDATE\n");  // the roster of the second guest's join, taken above in part
    d.send(port_, "ZELK3 LEAVE\n" + host_id + "\n");
    d.send(port_, "ZELK1 PING\n");
    EXPECT_EQ(d.receive("ZELK1 PONG"), "ZELK1 PONG\n") << "the host has read the LEAVE";
    EXPECT_FALSE(b.anything(50)) << "a roster went out for a stranger's LEAVE";
    // The guest's own LEAVE frees its seat and it hears no more.
    b.send(port_, "ZELK3 LEAVE\nid-b\n");
    EXPECT_NE(c.receive("ZELK3 UPDATE\n", "Alice\n\n\nid-c\nBob (2)\n"), "");
    EXPECT_EQ(host_file()[11], "");
}

// A seated guest is bound to the address it joined from: a stranger's JOIN under the guest's id
// and any LEAVE from a stranger (by id, by name, or empty) change nothing, and the roster keeps
// going to the guest. An empty JOIN id is refused as such.
TEST_F(LanLobbyTwoProcesses, AStrangersJoinUnderAMembersIdAndItsLeavesChangeNothing) {
    start_host("pw", 3, 0, host_dir_.path());
    RawPeer b;
    b.send(port_, "ZELK3 JOIN\nid-b\nBob\npw\n");
    ASSERT_NE(b.receive("ZELK4 UPDATE\n", "id-b\nBob\n"), "");
    const std::vector<std::string> before = host_file();
    ASSERT_GE(before.size(), 16u);
    ASSERT_EQ(before[14], "id-b");
    struct Case {
        const char* what;
        std::string datagram;
        std::string answer;  // the stranger's reply, "" for none
    } cases[] = {
        {"JOIN with the member's id", "ZELK3 JOIN\nid-b\nMallory\npw\n", "ZELK1 ERR\nid_in_use\n"},
        {"JOIN with the member's id and name", "ZELK3 JOIN\nid-b\nBob\npw\nopenbios\n1\n0\n", "ZELK1 ERR\nid_in_use\n"},
        {"LEAVE by the member's id", "ZELK3 LEAVE\nid-b\n", ""},
        {"LEAVE by the member's name", "ZELK1 LEAVE\nBob\n", ""},
        {"LEAVE without a name", "ZELK1 LEAVE\n", ""},
        {"LEAVE without an id", "ZELK3 LEAVE\n\n", ""},
        {"JOIN with an empty id", "ZELK3 JOIN\n\nEve\npw\n", "ZELK1 ERR\nbad_player_id\n"},
    };
    RawPeer stranger;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stranger.send(port_, c.datagram);
        stranger.send(port_, "ZELK1 PING\n");
        // The host answers in order: the PONG shows it has read the datagram before it.
        const std::string first = stranger.receive("ZELK");
        if (!c.answer.empty()) {
            EXPECT_EQ(first, c.answer);
            EXPECT_EQ(stranger.receive("ZELK"), "ZELK1 PONG\n");
        } else {
            EXPECT_EQ(first, "ZELK1 PONG\n");
        }
        EXPECT_EQ(host_file(), before) << "the lobby record changed";
        EXPECT_FALSE(b.anything(20)) << "the member was sent a roster";
    }
    // The seat still answers to its own address: the member's next JOIN gets the roster, the
    // stranger none.
    b.send(port_, "ZELK3 JOIN\nid-b\nBob\npw\n");
    EXPECT_NE(b.receive("ZELK3 UPDATE\n", "id-b\nBob\n"), "");
    EXPECT_FALSE(stranger.anything(50));
    // Its own LEAVE frees it.
    b.send(port_, "ZELK1 LEAVE\n");
    b.send(port_, "ZELK1 PING\n");
    EXPECT_EQ(b.receive("ZELK1 PONG"), "ZELK1 PONG\n");
    EXPECT_EQ(host_file()[14], "");
}

// A full lobby (five seats, the host's most) whose guests' ids are at the id limit and names at the
// name limit, or far beyond it: every UPDATE still carries the whole roster, the long names seated
// cut to the limit. (Uncut, the last two names alone would overrun the UPDATE.) A JOIN with an id
// beyond the limit is refused with an ERR.
TEST_F(LanLobbyTwoProcesses, ARosterAtTheNameLimitTravelsWhole) {
    constexpr int kSeats = 5;
    start_host("", kSeats, 0, host_dir_.path());
    const std::vector<std::string> f = host_file();
    ASSERT_GE(f.size(), 10u + 2 * kSeats);
    const std::string host_id = f[10 + kSeats];  // after the seats' names
    ASSERT_EQ(host_id.size(), 36u);

    RawPeer odd;
    odd.send(port_, "ZELK3 JOIN\n" + std::string(YB_LAN_ID_MAX_CHARS + 1, 'i') + "\nOdd\n\n");
    odd.send(port_, "ZELK1 PING\n");
    EXPECT_EQ(odd.receive("ZELK"), "ZELK1 ERR\nbad_player_id\n") << "the JOIN with the over-long id is refused";
    EXPECT_EQ(odd.receive("ZELK"), "ZELK1 PONG\n") << "and seated nobody: no roster came";

    std::vector<std::unique_ptr<RawPeer>> guests;
    std::string seats = host_id + "\nAlice\n", z3;
    for (int g = 1; g < kSeats; ++g) {
        const std::string tag = "g" + std::to_string(g) + "-";
        const std::string id = tag + std::string(YB_LAN_ID_MAX_CHARS - tag.size(), 'i');
        const size_t sent_chars = g < 3 ? YB_LAN_NAME_MAX_CHARS : 6 * YB_LAN_NAME_MAX_CHARS;
        const std::string name = "Name " + tag + std::string(sent_chars - tag.size() - 5, 'n');
        guests.push_back(std::make_unique<RawPeer>());
        guests.back()->send(port_, "ZELK3 JOIN\n" + id + "\n" + name + "\n\n");
        seats += id + "\n" + name.substr(0, YB_LAN_NAME_MAX_CHARS) + "\n";
        z3 = guests.back()->receive("ZELK3 UPDATE\n", id + "\n");
        EXPECT_NE(z3, "") << "guest " << g;
    }
    EXPECT_EQ(z3, "ZELK3 UPDATE\n5\n0\n0\n1\n" + seats) << "the whole roster, nothing cut";
    const std::string z4 = guests.back()->receive("ZELK4 UPDATE\n");
    EXPECT_EQ(std::count(z4.begin(), z4.end(), '\n'), 5 + kSeats * 6) << z4;
    std::string z4_seats;
    for (const std::string& line : lines_of(z4)) {
        if (line.size() > 1) z4_seats += line + "\n";  // ids and names; the flags are single digits
    }
    EXPECT_EQ(z4_seats, "ZELK4 UPDATE\n" + seats);
}

// The match's session id is drawn by the host at the start and told to the seats alone: the
// beacon a stranger's BROWSE gets shows only the lobby's round, a stranger that JOINs under the
// guest's id is refused and gets no START, and every seat launches with the same id, which is
// not the round. (Three seats: the host starts once the third is seated.)
TEST_F(LanLobbyTwoProcesses, AGuestJoinsSeesTheRosterAndBothGetTheLaunch) {
    start_host("pw", 3, 3, host_dir_.path());
    RawPeer stranger;
    stranger.send(port_, "ZELK1 BROWSE\n");
    const std::vector<std::string> beacon = lines_of(stranger.receive("ZELK1 BEACON\n"));
    ASSERT_EQ(beacon.size(), 11u);
    EXPECT_EQ(beacon[7], "1") << "the beacon's session field is the lobby's round";
    psx_lobby_set_display_name("Bob");
    char bind[64] = "0.0.0.0:0";
    ASSERT_EQ(T.join(nullptr, lan_id().c_str(), "pw", bind), 0);
    EXPECT_STREQ(bind, "0.0.0.0:7778");
    EXPECT_EQ(g_lnch_remote_lan, 1);
    EXPECT_EQ(T.in_lobby(nullptr), 1);
    EXPECT_EQ(T.is_host(nullptr), 0);
    EXPECT_EQ(T.member_count(nullptr), 2);
    MirvekLauncherCNetplayMember m{};
    ASSERT_EQ(T.member_get(nullptr, 1, &m), 1);
    EXPECT_STREQ(m.name, "Bob");
    EXPECT_EQ(m.is_self, 1);
    ASSERT_EQ(T.member_get(nullptr, 0, &m), 1);
    EXPECT_STREQ(m.name, "Alice");
    EXPECT_EQ(m.is_host, 1);
    EXPECT_TRUE(host_->wait_for_output("members 2", CHILD_EVENT_CEILING_MS));

    // A stranger's JOIN under the guest's id is refused; it never hears the START.
    stranger.send(port_, "ZELK3 JOIN\n" + std::string(yb_np_lan_local_player_id()) + "\nBob\npw\n");
    EXPECT_EQ(stranger.receive("ZELK"), "ZELK1 ERR\nid_in_use\n");
    RawPeer carol;
    carol.send(port_, "ZELK3 JOIN\nid-c\nCarol\npw\n");
    EXPECT_TRUE(host_->wait_for_output("start 0", CHILD_EVENT_CEILING_MS));
    const std::vector<std::string> carol_start = lines_of(carol.receive("ZELK1 START\n"));
    ASSERT_GE(carol_start.size(), 2u);
    // A stranger's KICK (or ERR) at the guest's own port does not drop the seated guest: only the
    // host it joined speaks for the lobby.
    sockaddr_in guest{};
    socklen_t guest_len = sizeof guest;
    ASSERT_EQ(getsockname(g_lnch_lan_udp, reinterpret_cast<sockaddr*>(&guest), &guest_len), 0);
    stranger.send(ntohs(guest.sin_port), "ZELK1 KICK\n");
    stranger.send(ntohs(guest.sin_port), "ZELK1 ERR\nfull\n");
    usleep(50000);
    T.pump(nullptr);
    EXPECT_EQ(g_lnch_joined_lan, 1) << "a stranger's KICK dropped the guest";
    EXPECT_EQ(T.in_lobby(nullptr), 1);

    bool pending = false;
    for (int i = 0; i < CHILD_EVENT_CEILING_MS / 5 && !pending; ++i) {
        T.pump(nullptr);
        pending = T.launch_pending(nullptr) != 0;
        if (!pending) usleep(5000);
    }
    ASSERT_TRUE(pending);
    MirvekLauncherCNetplayLaunch l{};
    ASSERT_EQ(T.fill_launch(nullptr, &l), 1);
    EXPECT_EQ(l.active, 1);
    EXPECT_EQ(l.local_slot, 1);
    const uint32_t session = uint32_t(l.session_id);
    EXPECT_NE(session, 0u);
    EXPECT_NE(session, 1u);
    EXPECT_NE(session, 2u) << "the launch took the round (the beacon's id + 1)";
    EXPECT_EQ(carol_start[1], std::to_string(session)) << "every seat is told the same id";
    EXPECT_STREQ(l.bind, "0.0.0.0:0");
    EXPECT_EQ(std::string(l.peer), "127.0.0.1:" + std::to_string(port_));
    EXPECT_EQ(l.slot_mask, 7u);
    EXPECT_EQ(l.player_count, 3);
    EXPECT_EQ(l.max_players, 3);
    EXPECT_EQ(l.input_player, -1);
    EXPECT_STREQ(yb_np_session_bios_token(), "openbios");
    EXPECT_EQ(g_lnch_lan_udp, -1);  // the match takes over: the lobby socket is closed
    T.clear_launch_pending(nullptr);

    EXPECT_TRUE(host_->wait_for_output("krovaneth: LAN settled session BIOS = openbios\n", CHILD_EVENT_CEILING_MS));
    EXPECT_TRUE(host_->wait_for_output("launch slot=0 bind=0.0.0.0:" + std::to_string(port_) +
                                           " peer= session=" + std::to_string(session) + " count=3 mask=7 max=3\n",
                                       CHILD_EVENT_CEILING_MS))
        << host_->out();
    EXPECT_EQ(stranger.receive("ZELK1 START", "", 200), "") << "the stranger heard the START";
}

TEST_F(LanLobbyTwoProcesses, JoinErrorsAnswerWithTheirCodes) {
    // Bad addresses send nothing at all: a listener on the named port hears no datagram.
    RawPeer listener;
    const std::string p = std::to_string(listener.port());
    char bind[64] = "";
    EXPECT_EQ(T.join(nullptr, "lan:", "", bind), YB_JOIN_REFUSED);
    EXPECT_EQ(T.join(nullptr, ("lan:127.0.0.1x:" + p).c_str(), "", bind), YB_JOIN_NO_ANSWER);
    EXPECT_EQ(T.join(nullptr, ("lan::" + p).c_str(), "", bind), YB_JOIN_NO_ANSWER);
    EXPECT_EQ(T.join(nullptr, "lan:127.0.0.1", "", bind), YB_JOIN_NO_ANSWER);
    EXPECT_FALSE(listener.anything(50));
    // A port nobody answers on: no PONG within its wait.
    EXPECT_EQ(T.join(nullptr, ("lan:127.0.0.1:" + p).c_str(), "", bind), YB_JOIN_NO_ANSWER);
    EXPECT_TRUE(listener.anything(50));  // the PING went out
    EXPECT_EQ(g_lnch_joined_lan, 0);

    start_host("pw", 2, 0, host_dir_.path());
    EXPECT_EQ(T.join(nullptr, lan_id().c_str(), "wrong", bind), YB_JOIN_BAD_PASSWORD);
    EXPECT_EQ(g_lnch_joined_lan, 0);
    EXPECT_EQ(g_lnch_lan_udp, -1);
}

TEST_F(LanLobbyTwoProcesses, AGuestInTheHostsDirectorySharesTheFileAndLeavesItsSeat) {
    fs::current_path(host_dir_.path());
    start_host("", 3, 0, host_dir_.path());
    psx_lobby_set_display_name("Bob");
    char bind[64] = "";
    EXPECT_EQ(T.join(nullptr, lan_id().c_str(), "x", bind), YB_JOIN_BAD_PASSWORD);
    ASSERT_EQ(T.join(nullptr, lan_id().c_str(), "", bind), 0);
    EXPECT_EQ(g_lnch_remote_lan, 0);  // a local guest: no datagrams, the file is the lobby
    EXPECT_EQ(g_lnch_lan_udp, -1);
    EXPECT_EQ(T.in_lobby(nullptr), 1);
    EXPECT_EQ(g_lnch_lan_my_slot, 1);
    EXPECT_EQ(host_file()[11], "Bob");
    EXPECT_EQ(host_file()[14], yb_np_lan_local_player_id());
    EXPECT_TRUE(host_->wait_for_output("members 2", CHILD_EVENT_CEILING_MS));
    T.leave(nullptr);
    EXPECT_EQ(host_file()[11], "");
    EXPECT_TRUE(host_->wait_for_output("members 1", CHILD_EVENT_CEILING_MS));
}

}  // namespace
