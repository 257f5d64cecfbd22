// The Netplay page against a scripted netplay table: the lobby list's texts, error codes on the
// status line, the network settings file, connect-and-list, joining, the launch, and the footer's
// lobby actions by width.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "launcher/launcher_footer.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_netplay_page.h"
#include "launcher/launcher_shell.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_widgets.h"
#include "tests/launcher/fake_netplay_table.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs the Netplay page and its footer in a headless ImGui frame against a fake table. Each test
// scripts the fake's lobbies, addresses, errors or answers, then draws the page or calls an np_
// function, and checks the status line, the model and the fake's records. The model keeps using
// the fixture's table, so changes to the fake show up in the next frame or call. The fixture marks
// the list as already requested, so drawing doesn't start a connection unless a test clears that
// mark.
struct Page {
    HeadlessUi ui;
    LauncherTheme theme;
    FakeNetplay fake;
    MirvekLauncherCNetplayCallbacks table;
    std::unique_ptr<LauncherModel> m;
    Page() {
        launcher_theme_for_platform("psx", &theme);
        g_th = &theme;
        table = fake.table();
        m = netplay_model(&table);
        m->np_list_requested = 1;
        np_reset_page_state();
    }
    std::string draw() {
        return frame_text(ui, [&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1100, 880));
            ImGui::Begin("page");
            draw_netplay(m.get(), &theme);
            draw_netplay_page_modals(m.get(), &theme);  // inside the page, as the shell does
            ImGui::End();
        });
    }
};

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

TEST(NetplayPage, LobbyListTexts) {
    TempDir dir;
    ScopedWorkingDir cwd(dir.path());
    Page p;
    std::string text = p.draw();
    EXPECT_TRUE(has(text, "LOBBIES"));
    EXPECT_TRUE(has(text, "No lobbies yet - host one.")) << text;

    // The first row has no name, latency -1 and no game name; the second has all of them. Each
    // fallback text can therefore come only from the first row.
    p.fake.lobbies = {lobby_row("lan:10.0.0.2:7777", "", 1, 2, 0, -1, ""),
                      lobby_row("abc", "Friday race", 2, 4, 1, 35)};
    text = p.draw();
    EXPECT_FALSE(has(text, "No lobbies yet"));
    EXPECT_TRUE(has(text, "Unnamed lobby")) << text;
    EXPECT_TRUE(has(text, "Friday race  [locked]")) << text;
    EXPECT_TRUE(has(text, "1 / 2"));
    EXPECT_TRUE(has(text, "2 / 4"));
    EXPECT_TRUE(has(text, "35 ms"));
    // Unknown latency and an empty game name both read as a dash.
    size_t dashes = 0;
    // The dash is three bytes in UTF-8. Searching on from at + 1 can't match inside the same dash,
    // because its later bytes never equal its first.
    for (size_t at = text.find("\xE2\x80\x94"); at != std::string::npos; at = text.find("\xE2\x80\x94", at + 1)) dashes++;
    EXPECT_EQ(dashes, 2u) << text;
}

TEST(NetplayPage, PlayerNamePromptSavesAndCancels) {
    // The lobby name follows the player name only while it is empty or still the old default:
    // "Ann's Lobby" becomes "Bo's Lobby", but "Friday race" stays.
    const struct {
        const char* what;
        const char* name;
        const char* lobby;
        const char* edit;
        bool save;
        const char* want_name;
        const char* want_lobby;
        const char* told;  // what the game side heard
        int view;
    } kCases[] = {
        {"the default lobby name follows", "Ann", "Ann's Lobby", "Bo", true, "Bo", "Bo's Lobby", "Bo", 3},
        {"an empty lobby name takes the default", "Ann", "", "Bo", true, "Bo", "Bo's Lobby", "Bo", 3},
        {"a chosen lobby name stays", "Ann", "Friday race", "Bo", true, "Bo", "Friday race", "Bo", 3},
        {"an empty field saves nothing", "Ann", "Ann's Lobby", "", true, "Ann", "Ann's Lobby", "", 3},
        {"cancel keeps the name", "Ann", "Ann's Lobby", "Bo", false, "Ann", "Ann's Lobby", "", 3},
        {"cancel without a name leaves the page", "", "", "Bo", false, "", "", "", 0},
    };
    for (const auto& c : kCases) {
        TempDir dir;
        ScopedWorkingDir cwd(dir.path());
        Page p;
        p.m->view = kLauncherViewNetplay;
        std::snprintf(p.m->np_player_name, sizeof p.m->np_player_name, "%s", c.name);
        std::snprintf(p.m->np_host_lobby_name, sizeof p.m->np_host_lobby_name, "%s", c.lobby);
        std::snprintf(p.m->np_player_name_edit, sizeof p.m->np_player_name_edit, "%s", c.edit);
        // Both flags start set, so a case that expects 0 proves the call cleared them.
        p.m->np_open_player_name = p.m->np_name_required = 1;
        if (c.save) np_player_name_save(p.m.get());
        else np_player_name_cancel(p.m.get());
        EXPECT_STREQ(p.m->np_player_name, c.want_name) << c.what;
        EXPECT_STREQ(p.m->np_host_lobby_name, c.want_lobby) << c.what;
        // The game side hears a name only when one is really saved; a cancel or an empty field
        // tells it nothing.
        EXPECT_EQ(p.fake.player_name_set, c.told) << c.what;
        EXPECT_EQ(p.m->view, c.view) << c.what;
        // Saving an empty field is the one case that leaves the prompt open, since there is still
        // nothing to save.
        const bool kept_open = c.save && !c.edit[0];
        EXPECT_EQ(p.m->np_open_player_name, kept_open ? 1 : 0) << c.what;
        if (!c.save) {
            // Cancel puts the saved name back in the edit field, so the next prompt doesn't start
            // with the abandoned text.
            EXPECT_STREQ(p.m->np_player_name_edit, c.name) << c.what;
        }
        // Only a cancel without a saved name drops the requirement, and that case also leaves the
        // page.
        EXPECT_EQ(p.m->np_name_required, !c.save && !c.name[0] ? 0 : 1) << c.what;
    }
}

TEST(NetplayPage, ThePageWithoutANameOpensThePlayerNamePrompt) {
    TempDir dir;
    ScopedWorkingDir cwd(dir.path());
    Page p;
    p.m->np_player_name[0] = 0;
    p.m->view = kLauncherViewNetplay;
    std::string text;
    // The whole launcher is drawn for several frames because a request to open the prompt needs a
    // later frame before the popup is shown.
    for (int i = 0; i < 3; i++) text = frame_text(p.ui, [&] { draw_ui(p.m.get(), &p.theme, 1100); });
    EXPECT_EQ(p.m->np_name_required, 1);
    // With AnyPopupId, ImGui ignores the name and accepts any open popup. The "Save" text below
    // ties it to this prompt, and the later check proves that no popup is left open.
    EXPECT_TRUE(ImGui::IsPopupOpen("Player Name", ImGuiPopupFlags_AnyPopupId));
    EXPECT_TRUE(has(text, "Save")) << text;
    np_player_name_cancel(p.m.get());
    for (int i = 0; i < 2; i++) frame_text(p.ui, [&] { draw_ui(p.m.get(), &p.theme, 1100); });
    EXPECT_FALSE(ImGui::IsPopupOpen("Player Name", ImGuiPopupFlags_AnyPopupId)) << "the prompt stays closed";
    // Cancelling went back to view 0. Had the page stayed in view without a name, the next frames
    // would have asked again.
    EXPECT_EQ(p.m->view, 0);
}

TEST(NetplayPage, LobbyRowLabelsCarryTheKindAndPasswordTags) {
    // Two spaces set the first tag off from the name, and the kind comes before the lock. Kind 7
    // isn't a known one and adds no tag.
    const struct {
        const char* name;
        int kind, password;
        const char* want;
    } kCases[] = {
        {"Den", kNpLobbyStandard, 0, "Den"},
        {"Den", kNpLobbyStandard, 1, "Den  [locked]"},
        {"Den", kNpLobbyLinked, 0, "Den  [VOV-Azer]"},
        {"Den", kNpLobbyLinked, 1, "Den  [VOV-Azer] [locked]"},
        {"", kNpLobbyLinked, 0, "Unnamed lobby  [VOV-Azer]"},
        {"Den", 7, 1, "Den  [locked]"},
    };
    for (const auto& c : kCases) {
        MirvekLauncherCNetplayLobby row = lobby_row("x", c.name, 1, 2, c.password, -1);
        row.lobby_kind = c.kind;
        char label[128];
        // The function returns text that can be compared directly, written with the buffer size it
        // was given.
        EXPECT_STREQ(np_lobby_row_label(row, label, sizeof label), c.want) << c.name << " " << c.kind;
    }
    // The game side never fills the kind: its rows carry no linked tag.
    TempDir dir;
    ScopedWorkingDir cwd(dir.path());
    Page p;
    p.fake.lobbies = {lobby_row("lan:10.0.0.2:7777", "Den", 1, 2, 0, -1)};
    EXPECT_FALSE(has(p.draw(), "[VOV-Azer]"));
}

TEST(NetplayPage, ErrorCodesBecomeStatusTexts) {
    const struct {
        const char* code;
        const char* text;
    } cases[] = {
        {"need_players", "Need two players before starting."},
        {"not_host", "Only the host can start the match."},
        {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
        {"game_mismatch", "This lobby is for a different game."},
        {"connect_timeout_lan",
         "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
        {"full", "Lobby error: full"},
    };
    // One page serves all the cases, so each text must replace the one before it.
    Page p;
    for (const auto& c : cases) {
        p.fake.error = c.code;
        np_ingest_last_error(p.m.get(), &p.table);
        EXPECT_STREQ(p.m->np_status, c.text);
        // Reading an error also clears it in the table, so the same error isn't shown again on a
        // later frame.
        EXPECT_TRUE(p.fake.error.empty()) << "the error was not cleared";
    }
    // No code leaves the line alone; a long one is cut at the line's 160 bytes.
    np_ingest_last_error(p.m.get(), &p.table);
    EXPECT_STREQ(p.m->np_status, "Lobby error: full");
    p.fake.error = std::string(300, 'x');
    np_ingest_last_error(p.m.get(), &p.table);
    // "Lobby error: " takes 13 characters, so 146 of the 300 x's fit and the terminator fills byte
    // 160.
    EXPECT_EQ(std::strlen(p.m->np_status), 159u);
    // rfind starting at 0 can match only at the beginning, which makes this a prefix check.
    EXPECT_EQ(std::string(p.m->np_status).rfind("Lobby error: xxx", 0), 0u);
}

// Binary mode keeps line endings as stored, so a stray carriage return would show in a comparison.
// A file that can't be opened gives an empty string.
std::string file_text(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

MirvekLauncherCNetplayLocalAddress address(const char* ip, const char* name) {
    MirvekLauncherCNetplayLocalAddress a;
    // Zeroed first, so fields the tests don't fill have a defined value.
    std::memset(&a, 0, sizeof a);
    std::snprintf(a.address, sizeof a.address, "%s", ip);
    std::snprintf(a.interface_name, sizeof a.interface_name, "%s", name);
    return a;
}

TEST(NetplayPage, NetworkSettingsFileIsReadAndWritten) {
    TempDir dir;
    ScopedWorkingDir cwd(dir.path());
    Page p;
    // The preferred address is listed second, so finding it in the host field proves that the file
    // was used and not just the first entry.
    p.fake.addresses = {address("192.168.1.5", "eth0"), address("10.1.1.1", "wlan0")};
    // An output stream doesn't create directories, so the folder has to exist before the file is
    // opened.
    std::filesystem::create_directories("saves/netplay");
    {
        // The stream closes at the end of this block, which puts the text on disk before the page
        // reads it.
        std::ofstream out(kNpNetworkSettingsPath, std::ios::binary);
        out << "lobby_url=https://mine.example\r\n"
            << "lobby_url=\n"                  // an empty value changes nothing
            << "lobby_urlx=https://no.example\n"  // only exact keys count
            << "preferred_ipv6=::1\n"
            << "no equals sign\n"
            << "preferred_ip=10.1.1.1\r\n"
            << "preferred_port=7790\r\n";
    }
    // Drawing the page is what loads the file. Lines ending in a carriage return must still give
    // clean values, as the checks below show.
    p.draw();
    EXPECT_STREQ(p.m->np_lobby_url, "https://mine.example");
    EXPECT_STREQ(p.m->np_host_ip, "10.1.1.1");
    EXPECT_STREQ(p.m->np_preferred_ip, "10.1.1.1");
    EXPECT_STREQ(p.m->np_host_port, "7790");
    EXPECT_EQ(p.m->np_local_address_count, 2);

    np_save_network_settings(p.m.get());
    // A save writes the three known keys again with plain line feeds; the unknown keys and the
    // line without an equals sign are gone.
    EXPECT_EQ(file_text(kNpNetworkSettingsPath),
              "lobby_url=https://mine.example\npreferred_ip=10.1.1.1\npreferred_port=7790\n");

    // A saved address no longer on the machine gives way to the first one, and the next save says so.
    p.fake.addresses = {address("172.16.0.9", "eth1")};
    np_refresh_host_ip(p.m.get());
    EXPECT_STREQ(p.m->np_host_ip, "172.16.0.9");
    np_save_network_settings(p.m.get());
    EXPECT_EQ(file_text(kNpNetworkSettingsPath),
              "lobby_url=https://mine.example\npreferred_ip=172.16.0.9\npreferred_port=7790\n");

    // Without a preferred address the host address is written.
    p.m->np_preferred_ip[0] = 0;
    std::snprintf(p.m->np_host_ip, sizeof p.m->np_host_ip, "10.9.9.9");
    np_save_network_settings(p.m.get());
    EXPECT_NE(file_text(kNpNetworkSettingsPath).find("preferred_ip=10.9.9.9\n"), std::string::npos);

    p.fake.addresses.clear();
    np_refresh_host_ip(p.m.get());
    // This placeholder isn't an address, and np_host_can_create refuses it.
    EXPECT_STREQ(p.m->np_host_ip, "Unavailable");
}

TEST(NetplayPage, ConnectionLine) {
    TempDir dir;
    ScopedWorkingDir cwd(dir.path());
    Page p;
    // Undoes the fixture's mark, so the first draw asks for the list by itself.
    p.m->np_list_requested = 0;
    p.fake.connecting = 1;
    p.draw();
    EXPECT_EQ(p.fake.lists, 1);
    EXPECT_STREQ(p.m->np_status, "Connecting to lobby server\xE2\x80\xA6");
    p.fake.connecting = 0;
    // The attempt has ended without a connection, and that is what turns the waiting text into the
    // failure text.
    std::string text = p.draw();
    EXPECT_STREQ(p.m->np_status, "Could not reach lobby server.");
    EXPECT_TRUE(has(text, "Could not reach lobby server."));
    np_connect_and_list(p.m.get());
    // One connect in total: drawing while an attempt is running, or after it failed, doesn't pile
    // up more.
    EXPECT_EQ(p.fake.connects, 1);
    p.fake.connected = 1;
    p.draw();
    // A working connection removes the failure text without the player doing anything.
    EXPECT_STREQ(p.m->np_status, "");
}

TEST(NetplayPage, JoiningTheSelectedRow) {
    Page p;
    p.fake.lobbies = {lobby_row("lan:10.0.0.2:7777", "LAN", 1, 4, 0, -1), lobby_row("xyz", "Locked", 1, 2, 1, 3)};
    np_join_selected(p.m.get());
    EXPECT_STREQ(p.m->np_status, "Select a lobby from the server list.");
    p.m->np_selected_lobby = 1;
    // An old password is planted to show that the prompt starts empty.
    std::snprintf(p.m->np_join_password, sizeof p.m->np_join_password, "old");
    np_join_selected(p.m.get());
    EXPECT_EQ(p.m->np_open_join_password, 1) << "a locked row asks for its password first";
    EXPECT_STREQ(p.m->np_join_password, "");
    EXPECT_TRUE(p.fake.joined_id.empty());
    p.draw();  // a popup shows from its second frame
    const std::string modal = p.draw();
    EXPECT_TRUE(has(modal, "Join Lobby")) << modal;

    p.m->np_open_join_password = 0;
    p.m->np_selected_lobby = 0;
    // The answer -3 has a different text here than in the direct-join modal, because this row came
    // from the list.
    p.fake.join_answer = -3;
    np_join_selected(p.m.get());
    EXPECT_STREQ(p.m->np_status, "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
    p.fake.join_answer = 0;
    np_join_selected(p.m.get());
    EXPECT_EQ(p.fake.joined_id, "lan:10.0.0.2:7777");
    EXPECT_EQ(p.m->np_room_is_lan, 1);
    EXPECT_STREQ(p.m->np_lan_endpoint, "10.0.0.2:7777");
    // The seat count comes from the row's maximum of 4, not from the number of players already in
    // it.
    EXPECT_EQ(p.m->np_room_seats, 4);
    // The list has two rows, so index 5 stands for a selection whose lobby has since gone.
    p.m->np_selected_lobby = 5;
    np_join_selected(p.m.get());
    EXPECT_STREQ(p.m->np_status, "Selected lobby is no longer available.");
}

// The provider's callbacks are plain functions that can't capture a test's variables, so their
// answers are kept here. A test sets both before it launches.
int s_commit_answer;
const char* s_mod_error;
int32_t commit_netplay(void*, const char*) { return s_commit_answer; }
const char* mod_error(void*) { return s_mod_error; }

TEST(NetplayPage, LaunchWaitsForTheLobbyModsThenPlays) {
    Page p;
    MirvekLauncherCModProvider provider;
    // Zeroing leaves the callbacks that aren't set below as null.
    std::memset(&provider, 0, sizeof provider);
    provider.commit_netplay = commit_netplay;
    provider.error = mod_error;
    p.m->info.mod_provider = &provider;
    p.fake.launch_pending = 1;
    s_commit_answer = 0;
    // With no error text from the provider, the status uses the general sentence.
    s_mod_error = nullptr;
    np_try_launch(p.m.get());
    EXPECT_EQ(p.m->exit_code, kLauncherRunning);
    EXPECT_STREQ(p.m->np_status, "Cannot start: The mod operation failed.");
    // A refused commit doesn't use up the start, so the next call can try again once the mods are
    // ready.
    EXPECT_EQ(p.fake.launch_pending, 1) << "the start stays pending";
    s_commit_answer = 1;
    np_try_launch(p.m.get());
    EXPECT_EQ(p.m->exit_code, kLauncherPlay);
    EXPECT_EQ(p.m->np_launch.active, 1);
    // The slot comes from the table's pending launch. It is copied into the model before the
    // pending launch is cleared, since it is needed afterwards.
    EXPECT_EQ(p.m->np_launch.local_slot, 1);
    EXPECT_EQ(p.fake.launch_cleared, 1);
}

// Only the width given to the footer changes; the window stays 1100 wide, so the layout can't be
// reacting to the window.
std::string footer_text(Page& p, float width) {
    return frame_text(p.ui, [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1100, 880));
        ImGui::Begin("footer");
        draw_netplay_footer_actions(p.m.get(), &p.theme, 10, width, 700);
        ImGui::End();
    });
}

TEST(NetplayPage, FooterActionsByWidth) {
    Page p;
    std::string narrow = footer_text(p, 700);
    EXPECT_TRUE(has(narrow, "Actions"));
    EXPECT_FALSE(has(narrow, "Host Lobby"));
    // The layout changes somewhere above 700 and no later than 708: below that the four buttons
    // fold into one "Actions" button.
    std::string wide = footer_text(p, 708);
    for (const char* label : {"Host Lobby", "Network Settings", "Refresh", "Join Direct"})
        EXPECT_TRUE(has(wide, label)) << label;
    EXPECT_FALSE(has(wide, "Actions"));

    // The narrow menu holds the same four entries.
    ImGuiIO& io = ImGui::GetIO();
    // The point (90, 723) lies on the "Actions" button. The next three frames hover, press and
    // release it, and the menu is read from the last one.
    io.MousePos = ImVec2(10 + 80, 700 + 23);
    footer_text(p, 700);
    io.MouseDown[0] = true;
    footer_text(p, 700);
    io.MouseDown[0] = false;
    std::string menu = footer_text(p, 700);
    for (const char* label : {"Host Lobby", "Network Settings", "Refresh", "Join Direct"})
        EXPECT_TRUE(has(menu, label)) << label << "\n" << menu;
}

TEST(NetplayPage, FooterActionsWithoutNetplayDrawNothing) {
    Page p;
    p.m->netplay_available = 0;
    // At 900 wide the buttons would normally fit, so their absence comes from the flag and not
    // from the width.
    EXPECT_FALSE(has(footer_text(p, 900), "Host Lobby"));
}

}  // namespace
