// The host and direct-join modals against a scripted netplay table: which port and address texts
// enable "Create Lobby" and "Join Direct", a busy port, the moved online port, the join answers,
// and the footer's "Host Lobby" preparing the modal.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "launcher/launcher_netplay_dialogs.h"
#include "launcher/launcher_netplay_page.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_udp_port.h"
#include "launcher/launcher_widgets.h"
#include "tests/launcher/fake_netplay_table.h"
#include "tests/support/temp_dir.h"

namespace {

// Drives the host and direct-join modals without a real window or server. A test edits the model
// fields a player would fill in and the answers the fake is to give, then calls an np_ function or
// draws a frame. It then checks three places: the model, the calls the fake recorded, and the text
// of the frame. The model is given the address of table, so table and fake have to live as long as
// the model; m is declared last and is therefore destroyed first.
struct Dialogs {
    HeadlessUi ui;
    LauncherTheme theme;
    FakeNetplay fake;
    MirvekLauncherCNetplayCallbacks table;
    std::unique_ptr<LauncherModel> m;
    Dialogs() {
        launcher_theme_for_platform("psx", &theme);
        // g_th is global and points into this object, so each new fixture sets it again before
        // anything is drawn.
        g_th = &theme;
        table = fake.table();
        m = netplay_model(&table);
        // A lobby can't be created while the address is empty or a placeholder, so every test
        // starts from a usable one.
        std::snprintf(m->np_host_ip, sizeof m->np_host_ip, "127.0.0.1");
    }
    // Both modals are submitted in each frame. A test sets np_open_host or np_open_direct first to
    // say which one it wants to see.
    std::string draw() {
        return frame_text(ui, [&] {
            draw_netplay_host_modal(m.get(), &theme);
            draw_netplay_direct_modal(m.get(), &theme);
        });
    }
};

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// A UDP socket holding a kernel-chosen port on every interface for the scope.
class HeldPort {
public:
    HeldPort() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // sin_port stays zero, which asks bind for a free port; getsockname then reads back the
        // number that was chosen.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    // Closing the socket frees the port at once, so the holder has to stay in scope for as long as
    // the port must look busy.
    ~HeldPort() { close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Seats depend on whether lobby types are offered, then on the kind, then on the game. A
// four-player game gets 4 seats when linked but 2 on one console; when types aren't offered the
// kind is ignored and a two-player game gets 2.
TEST(NetplayDialogs, TheLobbyTypeSettlesTheSeats) {
    const struct {
        const char* what;
        bool offered;
        int kind, players;
        int seats;
        const char* preview;
        const char* note;
    } kCases[] = {
        {"linked consoles seat four", true, kNpLobbyLinked, 4, 4, "VOV-Azer \xE2\x80\x94 2 consoles, 4 players",
         "(set by lobby type)"},
        {"one console seats two", true, kNpLobbyStandard, 4, 2, "Standard \xE2\x80\x94 1 console, 2 players",
         "(one console seats 2)"},
        {"not offered: the game's players", false, kNpLobbyLinked, 2, 2, nullptr, "(this game is 2-player)"},
    };
    for (const auto& c : kCases) {
        TempDir dir;
        // Paths relative to the working directory land in the temporary directory, so a case
        // neither reads nor leaves files elsewhere.
        ScopedWorkingDir cwd(dir.path());
        Dialogs d;
        d.fake.optional_slots = true;
        d.fake.link_available = c.offered ? 1 : 0;
        d.fake.lobby_kind = c.kind;
        // The table is built again once the fake's options are set. The model holds the address of
        // d.table, so it sees the new contents without being rebuilt.
        d.table = d.fake.table();
        d.m->players = c.players;
        // No row expects 3, so a matching seat count proves that drawing the modal rewrote the
        // field.
        d.m->np_host_max_players = 3;
        d.m->np_open_host = 1;
        std::string text = d.draw();
        // Only the second frame's text is checked, so a value the first frame corrected in the
        // model is already on show.
        text = d.draw();
        EXPECT_EQ(d.m->np_host_max_players, c.seats) << c.what;
        EXPECT_EQ(has(text, "Lobby Type"), c.offered) << c.what << "\n" << text;
        if (c.preview) {
            EXPECT_TRUE(has(text, c.preview)) << c.what << "\n" << text;
        }
        EXPECT_TRUE(has(text, c.note)) << c.what << "\n" << text;
        // The third row has the linked kind but no offer, so this line must depend on both
        // conditions and not on the kind alone.
        EXPECT_EQ(has(text, "P1/P2 on console A, P3/P4 on console B"), c.offered && c.kind == kNpLobbyLinked)
            << c.what;
    }
}

TEST(NetplayDialogs, PortAndAddressTextsGateTheButtons) {
    // 0 and 65536 sit just outside the accepted range and 1 and 65535 are its ends. "77a7" shows
    // that the whole text must be a number, not just its start.
    for (const char* bad : {"0", "65536", "77a7", "", "-1", "999999"}) EXPECT_EQ(np_port_text_ok(bad), 0) << bad;
    for (const char* good : {"1", "7777", "65535"}) EXPECT_EQ(np_port_text_ok(good), 1) << good;
    Dialogs d;
    // The untouched fixture passes, so each refusal below comes from the one field that was
    // changed.
    EXPECT_EQ(np_host_can_create(d.m.get()), 1);
    for (const char* ip : {"Unavailable", "Detecting...", ""}) {
        std::snprintf(d.m->np_host_ip, sizeof d.m->np_host_ip, "%s", ip);
        EXPECT_EQ(np_host_can_create(d.m.get()), 0) << ip;
    }
    std::snprintf(d.m->np_host_ip, sizeof d.m->np_host_ip, "127.0.0.1");
    std::snprintf(d.m->np_host_port, sizeof d.m->np_host_port, "65536");
    EXPECT_EQ(np_host_can_create(d.m.get()), 0);
    // The good port is put back so that the disc flag is the only reason left to refuse.
    std::snprintf(d.m->np_host_port, sizeof d.m->np_host_port, "7777");
    d.m->disc.netplay_ok = 0;
    EXPECT_EQ(np_host_can_create(d.m.get()), 0);

    // A two-player game locks Max Players with its note.
    d.m->np_open_host = 1;
    const std::string text = d.draw();
    EXPECT_TRUE(has(text, "Create Lobby"));
    EXPECT_TRUE(has(text, "(this game is 2-player)")) << text;
}

TEST(NetplayDialogs, BusyPortRefusesALanLobbyAndMovesAnOnlineOne) {
    TempDir dir;
    ScopedWorkingDir cwd(dir.path());
    Dialogs d;
    // Held until the test ends, so the same port is busy for both the LAN and the online attempt.
    HeldPort held;
    const std::string port = std::to_string(held.port());
    std::snprintf(d.m->np_host_port, sizeof d.m->np_host_port, "%s", port.c_str());
    d.m->np_lan_only = 1;
    d.m->np_open_host = 1;
    d.draw();
    np_host_create(d.m.get());
    EXPECT_EQ(std::string(np_host_create_status()),
              "Port " + port + " is already in use. Choose a different port for this LAN lobby.");
    // The port is tested before the table is asked, so a refusal leaves no half-made lobby behind.
    EXPECT_TRUE(d.fake.create_name.empty()) << "create was called on a busy port";
    EXPECT_TRUE(has(d.draw(), "is already in use")) << "the modal stays open with the reason";

    // Online: the next free port is used, and the port field shows it afterwards.
    d.m->np_lan_only = 0;
    d.fake.connected = 1;
    np_host_create(d.m.get());
    ASSERT_FALSE(d.fake.create_endpoint.empty());
    // The port is read from the endpoint handed to the table, which is what other players would be
    // told.
    const int used = launcher_endpoint_port(d.fake.create_endpoint.c_str());
    EXPECT_NE(used, held.port());
    // The search goes upwards: with 40000 held, the lobby gets 40001 or the next free one above
    // it.
    EXPECT_GT(used, held.port());
    EXPECT_STREQ(d.m->np_host_port, std::to_string(used).c_str());
    EXPECT_EQ(d.m->np_room_is_lan, 0);
    EXPECT_EQ(d.m->np_open_host, 0);
    // A successful create also clears the refusal left by the LAN attempt.
    EXPECT_STREQ(np_host_create_status(), "");
    EXPECT_EQ(d.fake.create_name, "Netplay Lobby");
}

TEST(NetplayDialogs, CreateAnswersAndAnUnreachableServer) {
    TempDir dir;
    ScopedWorkingDir cwd(dir.path());
    Dialogs d;
    int port = 0;
    {
        HeldPort probe;  // a port the kernel handed out, released for the LAN lobby to take
        port = probe.port();
    }
    std::snprintf(d.m->np_host_port, sizeof d.m->np_host_port, "%d", port);
    d.m->np_lan_only = 1;
    // The port is free here, so the busy text comes from the table's answer -4. It reads like the
    // local refusal, while -1 gets the general text.
    d.fake.create_answer = -4;
    np_host_create(d.m.get());
    EXPECT_NE(std::string(np_host_create_status()).find("is already in use"), std::string::npos);
    d.fake.create_answer = -1;
    np_host_create(d.m.get());
    EXPECT_STREQ(np_host_create_status(), "Could not create lobby.");

    // Online while the server cannot be reached: the room is a LAN one.
    d.m->np_lan_only = 0;
    d.fake.create_answer = 0;
    d.fake.connected = 0;
    d.m->np_host_lobby_name[0] = 0;
    // The fake reports a different port from the one asked for. Both the port field and the LAN
    // endpoint must follow the reported one, or the room would show an address nobody can join.
    d.fake.rewrite_port = "7801";
    np_host_create(d.m.get());
    EXPECT_EQ(d.fake.create_name, "Netplay Lobby");
    EXPECT_EQ(d.m->np_room_is_lan, 1);
    EXPECT_STREQ(d.m->np_host_port, "7801");
    EXPECT_STREQ(d.m->np_lan_endpoint, "127.0.0.1:7801");
    EXPECT_EQ(d.fake.create_players, 2);
    // Creating a lobby also passes the delay, prediction and rollback settings to the table.
    EXPECT_EQ(d.fake.delay_set, 2);
    EXPECT_EQ(d.fake.prediction_set, 6);
    EXPECT_EQ(d.fake.rollback_set, 1);
}

TEST(NetplayDialogs, DirectJoinAnswers) {
    Dialogs d;
    const struct {
        int answer;
        const char* status;
    } cases[] = {
        {-2, "Incorrect password."},
        {-3, "No response from that IP:port. Check the host is in the LAN waiting room, UDP is forwarded, and the "
             "firewall allows the game port."},
        {-9, "Could not join (lobby full, already started, or game/version mismatch)."},
    };
    d.m->np_open_direct = 1;
    std::snprintf(d.m->np_direct_ip, sizeof d.m->np_direct_ip, "10.0.0.7");
    std::snprintf(d.m->np_direct_port, sizeof d.m->np_direct_port, "7790");
    for (const auto& c : cases) {
        // A failed join returns 0 and leaves the modal open, so the player can correct the fields
        // and try again.
        d.fake.join_answer = c.answer;
        EXPECT_EQ(np_direct_join(d.m.get()), 0);
        EXPECT_STREQ(d.m->np_status, c.status);
        EXPECT_EQ(d.m->np_open_direct, 1);
    }
    // The table gets one id made of "lan:", the address and the port.
    EXPECT_EQ(d.fake.joined_id, "lan:10.0.0.7:7790");

    // An address no host can have is refused at once, without asking the table.
    const struct {
        const char *ip, *port, *status;
    } refused[] = {
        {"300.1.1.1", "7790", "That is not an IPv4 address: four numbers from 0 to 255 joined by dots, such as 192.168.1.20."},
        {"my host", "7790", "That is not an IPv4 address: four numbers from 0 to 255 joined by dots, such as 192.168.1.20."},
        {"10.0.0.7", "70000", "The port must be a number from 1 to 65535."},
        {"10.0.0.7", "0", "The port must be a number from 1 to 65535."},
    };
    for (const auto& c : refused) {
        // Cleared before each case, so an id left by an earlier join can't be mistaken for a new
        // call.
        d.fake.joined_id.clear();
        std::snprintf(d.m->np_direct_ip, sizeof d.m->np_direct_ip, "%s", c.ip);
        std::snprintf(d.m->np_direct_port, sizeof d.m->np_direct_port, "%s", c.port);
        EXPECT_EQ(np_direct_join(d.m.get()), 0) << c.ip << ":" << c.port;
        EXPECT_STREQ(d.m->np_status, c.status);
        EXPECT_EQ(d.fake.joined_id, "") << "the table was asked";
    }
    // A null result means no objection.
    EXPECT_EQ(np_direct_address_refusal("", ""), nullptr) << "empty fields take the defaults";
    std::snprintf(d.m->np_direct_ip, sizeof d.m->np_direct_ip, "10.0.0.7");
    std::snprintf(d.m->np_direct_port, sizeof d.m->np_direct_port, "7790");
    d.fake.join_answer = 0;
    EXPECT_EQ(np_direct_join(d.m.get()), 1);
    EXPECT_EQ(d.m->np_room_is_lan, 1);
    EXPECT_STREQ(d.m->np_lan_endpoint, "10.0.0.7:7790");
    EXPECT_EQ(d.m->np_room_seats, 2);
    EXPECT_EQ(d.m->np_open_direct, 0);
}

TEST(NetplayDialogs, FooterHostLobbyPreparesTheModal) {
    TempDir dir;
    ScopedWorkingDir cwd(dir.path());
    Dialogs d;
    auto click_host = [&] {
        ImGuiIO& io = ImGui::GetIO();
        // The footer is drawn from x 10 and y 700, so this point, (105, 723), lies on its first
        // button.
        io.MousePos = ImVec2(10 + 95, 700 + 23);
        for (int f = 0; f < 3; f++) {
            // The mouse is up, down, then up again over three frames: the first lets the button
            // see the pointer, and ImGui counts the click on release.
            io.MouseDown[0] = f == 1;
            frame_text(d.ui, [&] {
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImVec2(1100, 880));
                ImGui::Begin("footer");
                draw_netplay_footer_actions(d.m.get(), &d.theme, 10, 900, 700);
                ImGui::End();
            });
        }
    };
    // Without a player name the click opens the name prompt instead of the host modal.
    d.m->np_player_name[0] = 0;
    click_host();
    EXPECT_EQ(d.m->np_open_player_name, 1);
    EXPECT_EQ(d.m->np_open_host, 0);
    std::snprintf(d.m->np_player_name, sizeof d.m->np_player_name, "Bea");
    d.m->np_host_lobby_name[0] = 0;
    // An old password and LAN choice are planted to show that opening the modal resets both, so
    // neither carries over into a new lobby.
    std::snprintf(d.m->np_host_password, sizeof d.m->np_host_password, "old");
    d.m->np_lan_only = 1;
    click_host();
    EXPECT_EQ(d.m->np_open_host, 1);
    EXPECT_STREQ(d.m->np_host_lobby_name, "Bea's Lobby");
    EXPECT_STREQ(d.m->np_host_password, "");
    EXPECT_EQ(d.m->np_lan_only, 0);
    // Without an accepted disc the status says why instead.
    d.m->np_open_host = 0;
    d.m->disc.netplay_ok = 0;
    click_host();
    EXPECT_EQ(d.m->np_open_host, 0);
    EXPECT_STREQ(d.m->np_status, "Mount the supported .cue dump before hosting.");
}

}  // namespace
