// The netplay room against a scripted netplay table: Play's guard texts, the input delay and
// prediction the host picks, the session BIOS line, the kick square's tips, the drawn seats, and
// the room closing once the lobby reports the player gone.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_netplay_page.h"
#include "launcher/launcher_netplay_room.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_widgets.h"
#include "tests/launcher/fake_netplay_table.h"

namespace {

// One netplay room under test: a headless ImGui context, the scripted fake and a model wired to
// it. The model is given the address of table, so a test may later assign a rebuilt table to it
// and the model works with the new slots. g_th points into this object as well, so the Room made
// last decides the theme, and members must keep this order: table is filled from fake and m is
// built on table.
struct Room {
    HeadlessUi ui;
    LauncherTheme theme;
    FakeNetplay fake;
    MirvekLauncherCNetplayCallbacks table;
    std::unique_ptr<LauncherModel> m;
    Room() {
        launcher_theme_for_platform("psx", &theme);
        g_th = &theme;
        table = fake.table();
        m = netplay_model(&table);
    }
    // Draws one frame of the room and returns the text it logged. Tests usually draw twice after
    // opening something, because a fresh popup may spend its first frame hidden while ImGui
    // measures it.
    std::string draw() { return frame_text(ui, [&] { draw_netplay_room_modal(m.get(), &theme); }); }
};

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The two arguments act as the number of players and a count that blocks Play while it is above
// zero. Too few players is reported first, and nullptr means Play may go ahead.
TEST(NetplayRoom, PlayGuardTexts) {
    EXPECT_STREQ(np_play_blocked_reason(0, 0), "Waiting for another player to join");
    EXPECT_STREQ(np_play_blocked_reason(1, 0), "Waiting for another player to join");
    EXPECT_STREQ(np_play_blocked_reason(2, 1), "Waiting for every player to install this lobby's mods");
    EXPECT_EQ(np_play_blocked_reason(2, 0), nullptr);
}

TEST(NetplayRoom, DelayAndPredictionTable) {
    // With rollback and no turn, the rows pin both sides of each step: 49 gives 3 and 50 gives 4,
    // 79 gives 4 and 80 gives 6, and so on up to 260, from where 10 holds even at 900. A latency
    // of -1 is treated like 0. The turn rows start at 7 and are not simply one higher: 85 moves
    // from 6 to 7, yet 219 gives 9, which the direct rows give at 200 and 259 too. Without
    // rollback the start is 4 and 2000 reaches 20.
    const struct {
        int rtt;
        bool rollback, turn;
        int delay;
    } cases[] = {
        {-1, true, false, 3}, {0, true, false, 3},    {49, true, false, 3},  {50, true, false, 4},
        {79, true, false, 4}, {80, true, false, 6},   {85, true, false, 6},  {119, true, false, 6},
        {120, true, false, 7}, {159, true, false, 7}, {160, true, false, 8}, {199, true, false, 8},
        {200, true, false, 9}, {259, true, false, 9}, {260, true, false, 10}, {900, true, false, 10},
        {0, true, true, 7},   {85, true, true, 7},    {120, true, true, 8},  {219, true, true, 9},
        {220, true, true, 10}, {-1, false, false, 4}, {0, false, false, 4},  {1, false, false, 4},
        {85, false, false, 6}, {99, false, false, 6}, {100, false, false, 7}, {2000, false, false, 20},
    };
    for (const auto& c : cases)
        EXPECT_EQ(np_auto_input_delay(c.rtt, c.rollback, c.turn), c.delay) << c.rtt << c.rollback << c.turn;
    // Prediction is the delay plus 4, held between 6 and 16: 6 gives 10 and 3 gives 7, but 1 gives
    // 6 instead of 5, and 20 gives 16 instead of 24.
    EXPECT_EQ(np_auto_input_prediction(6), 10);
    EXPECT_EQ(np_auto_input_prediction(7), 11);
    EXPECT_EQ(np_auto_input_prediction(3), 7);
    EXPECT_EQ(np_auto_input_prediction(1), 6);
    EXPECT_EQ(np_auto_input_prediction(20), 16);
}

TEST(NetplayRoom, PlayPushesTheMatchSettingsAndStarts) {
    // These rows follow the delay table and then the prediction rule: 85 with rollback gives delay
    // 6 and prediction 6 + 4 = 10, with turn 7 and 11. With rollback off the expected prediction
    // is -1, the value the fake shows when nothing was pushed.
    const struct {
        int latency;
        bool rollback, turn;
        int delay, prediction;
    } cases[] = {
        {85, true, false, 6, 10}, {85, true, true, 7, 11}, {85, false, false, 6, -1},
        {-1, true, false, 3, 7},  {-1, false, false, 4, -1},
    };
    for (const auto& c : cases) {
        Room r;
        // Ann is the local host and carries a latency of 400 on purpose. If it were counted, the
        // first row would get delay 10 instead of the 6 that Bea's 85 calls for.
        r.fake.members = {member(0, "Ann", 1, 1, 400), member(1, "Bea", 0, 0, c.latency)};
        r.m->np_rollback = c.rollback;
        r.fake.force_turn = c.turn;
        np_room_play(r.m.get());
        EXPECT_EQ(r.fake.delay_set, c.delay) << c.latency << c.rollback << c.turn;
        EXPECT_EQ(r.m->np_input_delay, c.delay);
        EXPECT_EQ(r.fake.prediction_set, c.prediction) << "own latency never counts";
        EXPECT_EQ(r.fake.rollback_set, c.rollback ? 1 : 0);
        EXPECT_EQ(r.fake.ready, 1);
        EXPECT_STREQ(r.m->np_status, "Starting match\xE2\x80\xA6");
    }
    Room r;
    // The manual delay of 12 stays as it is and is not pushed again, but prediction is still
    // worked out from it: 12 + 4 = 16, which is also the upper limit.
    r.m->np_manual_delay = 1;
    r.m->np_input_delay = 12;
    r.fake.start_answer = -1;
    np_room_play(r.m.get());
    EXPECT_EQ(r.fake.delay_set, -1) << "a manual delay is not recomputed";
    EXPECT_EQ(r.fake.prediction_set, 16);
    EXPECT_STREQ(r.m->np_status, "Could not start lobby (need at least two players, or server rejected start).");
    // A start the game side announces at once ends the launcher with Play.
    r.fake.start_answer = 0;
    // The pending launch is picked up within the same np_room_play call. No frame is drawn between
    // the press and the check of exit_code.
    r.fake.launch_pending = 1;
    np_room_play(r.m.get());
    EXPECT_EQ(r.m->exit_code, kLauncherPlay);
}

TEST(NetplayRoom, SessionBiosTexts) {
    // The zeroed members have no BIOS offer and no preference, and only the first two seats are
    // marked present. Each step below changes the state left by the one before it, so the order of
    // the checks matters.
    MirvekLauncherCNetplayMember m[kNpRoomSeats] = {};
    bool present[kNpRoomSeats] = {true, true};
    m[0] = member(0, "Ann", 1, 1, -1);
    m[1] = member(1, "Bea", 0, 0, 20);
    // Starts false so that the first EXPECT_TRUE proves the function writes the flag itself.
    bool ok = false;
    const char* note = "\nNote: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";
    // The host sent no offer: OpenBIOS.
    EXPECT_EQ(std::string(np_session_bios_text(m, present, 2, &ok)),
              std::string("Host has selected OpenBIOS for this session.") + note);
    EXPECT_TRUE(ok);
    m[0].bios_offer = m[0].has_scph1001 = 1;
    m[1].bios_offer = m[1].has_scph1001 = 1;
    EXPECT_EQ(std::string(np_session_bios_text(m, present, 2, &ok)),
              std::string("All users agree on proprietary BIOS SCPH1001.bin for this session.") + note);
    EXPECT_TRUE(ok);
    // The fallback to OpenBIOS still yields a text for the session. Only ok turns false, which
    // tells this case apart from a host who chose OpenBIOS.
    m[1].bios_offer = 0;  // a guest without an offer
    EXPECT_EQ(std::string(np_session_bios_text(m, present, 2, &ok)),
              std::string("1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.") + note);
    EXPECT_FALSE(ok);
    // Bea still has no offer here, yet the line names the host's choice, so the host's preference
    // is looked at before the guests' offers. The rfind with position 0 is a test for a prefix.
    m[0].prefers_openbios = 1;
    EXPECT_EQ(std::string(np_session_bios_text(m, present, 2, &ok)).rfind("Host has selected OpenBIOS", 0), 0u);
    present[0] = false;  // no host among the present seats: no line
    EXPECT_EQ(np_session_bios_text(m, present, 2, &ok), nullptr);
}

// A nullptr means the kick is possible. The arguments are, in order, whether the local player is
// host, whether the seat is taken, whether it is the host's seat, and whether kicking is
// available. An empty seat outranks the lack of host rights, as the last line shows with both
// false.
TEST(NetplayRoom, KickTips) {
    EXPECT_EQ(np_kick_unavailable_reason(true, true, false, true), nullptr);
    EXPECT_STREQ(np_kick_unavailable_reason(false, true, false, true), "Only the host can kick");
    EXPECT_STREQ(np_kick_unavailable_reason(true, true, true, true), "Cannot kick the host");
    EXPECT_STREQ(np_kick_unavailable_reason(true, true, false, false), "Kick unavailable");
    EXPECT_STREQ(np_kick_unavailable_reason(true, false, false, true), "Open slot");
    EXPECT_STREQ(np_kick_unavailable_reason(false, false, false, true), "Open slot");
}

TEST(NetplayRoom, DrawnSeatsKickAndLeave) {
    Room r;
    r.fake.in_lobby = 1;
    r.fake.is_host = 1;
    r.m->np_room_is_lan = 1;
    std::snprintf(r.m->np_lan_endpoint, sizeof r.m->np_lan_endpoint, "127.0.0.1:7791");
    r.fake.members = {member(0, "Ann", 1, 1, -1), member(1, "Bea", 0, 0, 42)};
    r.fake.members[1].ready = 1;
    // Three seats for two members leave P3 without a player, which is what makes the room draw an
    // open slot.
    r.m->np_room_seats = 3;
    std::string text = r.draw();
    text = r.draw();
    for (const char* part : {"LOBBY", "Ann", "Bea", "P1", "P2", "P3", "Open slot", "Host", "Connected", "42 ms",
                             "127.0.0.1", "7791", "Unavailable", "Leave Lobby", "Settings", "Play"})
        EXPECT_TRUE(has(text, part)) << part << "\n" << text;
    EXPECT_TRUE(has(text, "Host has selected OpenBIOS for this session.")) << text;

    ImGuiWindow* room = ImGui::FindWindowByName("LOBBY");
    ASSERT_NE(room, nullptr);
    ImGuiIO& io = ImGui::GetIO();
    // Sweep the kick column: every square shows its tip.
    auto hover_text = [&](ImVec2 at) {
        // ImGui works out what the mouse is over from the windows of the frame before, and a new
        // tooltip can be hidden while it is measured. The first draw lets the hover settle and the
        // second returns the text with the tip in it.
        io.MousePos = at;
        r.draw();
        return r.draw();
    };
    // The inner right edge of the room. The sweep runs 28 pixels left of it, inside the kick
    // column, and its steps of 6 pixels are small enough not to jump over a square. The tips of
    // all rows are collected in one string, so their exact heights need not be known.
    const float right = room->Pos.x + room->Size.x - room->WindowPadding.x;
    std::string tips;
    for (float y = room->Pos.y; y < room->Pos.y + room->Size.y; y += 6) tips += hover_text(ImVec2(right - 28, y));
    EXPECT_TRUE(has(tips, "Cannot kick the host")) << tips;
    EXPECT_TRUE(has(tips, "Kick player"));
    EXPECT_TRUE(has(tips, "Open slot"));

    // Leaving: the room closes once the lobby reports the player gone.
    r.fake.in_lobby = 0;
    r.draw();
    r.draw();
    // With AnyPopupId, ImGui ignores the name and asks whether any popup is open. That also makes
    // the call usable between frames, when there is no current window to build the name's id from.
    EXPECT_FALSE(ImGui::IsPopupOpen("LOBBY", ImGuiPopupFlags_AnyPopupId)) << "the room stayed open";
    EXPECT_EQ(r.m->np_room_is_lan, 0);
}

// "Lobby Settings": the manual delay and prediction each have a "?" square whose hover explains
// them, and the manual prediction checkbox has its own tip; the tips show also while disabled.
TEST(NetplayRoom, LobbySettingsExplainEachSetting) {
    Room r;
    r.fake.in_lobby = 1;
    r.fake.is_host = 1;
    r.m->np_room_is_lan = 1;
    r.m->np_room_seats = 2;
    r.fake.members = {member(0, "Ann", 1, 1, -1)};
    // Only a request flag: the draw of the room reads it and opens the settings window, so nothing
    // exists to be found before the first draw.
    r.m->np_open_lobby_settings = 1;
    r.draw();
    r.draw();
    ImGuiWindow* settings = ImGui::FindWindowByName("Lobby Settings");
    ASSERT_NE(settings, nullptr);
    // ImGui keeps a window in its list after it stops being drawn, so finding it by name is not
    // enough. Active says it was part of the latest frame.
    ASSERT_TRUE(settings->Active);
    ImGuiIO& io = ImGui::GetIO();
    std::string tips;
    // Visits the whole window on a grid of 6 by 5 pixels with one frame for each point. A square
    // spans several points, so a tip that needs a frame to appear is caught at the next one, and
    // the test does not depend on the layout.
    for (float y = settings->Pos.y; y < settings->Pos.y + settings->Size.y; y += 5)
        for (float x = settings->Pos.x; x < settings->Pos.x + settings->Size.x; x += 6) {
            io.MousePos = ImVec2(x, y);
            tips += r.draw();
        }
    for (const char* part : {"Committed input delay D (send lead / buffer).", "Too high adds input lag for everyone.",
                             "How far ahead of the remote tip a peer may invent", "Tip: prediction should be 4 + delay.",
                             "Rollback invent runway P.", "Locked when Disable Rollback is on (delay-sync).",
                             "Off (default): at match start the host sets input delay"})
        EXPECT_TRUE(has(tips, part)) << part;
}

TEST(NetplayRoom, LeaveLobbyButton) {
    Room r;
    r.fake.in_lobby = 1;
    r.m->np_room_is_lan = 1;
    r.m->np_room_seats = 2;
    r.fake.members = {member(0, "Ann", 0, 1, -1)};
    r.draw();
    r.draw();
    ImGuiWindow* room = ImGui::FindWindowByName("LOBBY");
    ASSERT_NE(room, nullptr);
    ImGuiIO& io = ImGui::GetIO();
    // A point within the Leave Lobby button, measured from the bottom left corner of the room
    // inside its padding. A change to the button's size or place must be followed here.
    io.MousePos = ImVec2(room->Pos.x + room->WindowPadding.x + 65,
                         room->Pos.y + room->Size.y - room->WindowPadding.y - 18);
    // Hover, press and release each get their own frame. ImGui samples the mouse once a frame and
    // its buttons act on release by default, so setting and clearing MouseDown without a draw
    // between them would lose the click.
    r.draw();
    io.MouseDown[0] = true;
    r.draw();
    io.MouseDown[0] = false;
    r.draw();
    EXPECT_EQ(r.fake.left, 1);
    // The model forgets the LAN flag and the seat count on the click itself, while the fake still
    // reports the lobby.
    EXPECT_EQ(r.m->np_room_is_lan, 0);
    EXPECT_EQ(r.m->np_room_seats, 0);
    // The game side still reports the lobby for a moment: the room shows again until it is gone.
    r.fake.in_lobby = 0;
    r.draw();
    EXPECT_FALSE(ImGui::IsPopupOpen("LOBBY", ImGuiPopupFlags_AnyPopupId));
}

TEST(NetplayRoom, LinkedConsolesSplitTheSeats) {
    // The split layout needs exactly the four seats of the cases plus one of two reasons: the
    // lobby is of the linked kind, or the link is available. The third case has both reasons but
    // three seats, and stays one table.
    const struct {
        const char* what;
        int kind, available, seats;
        bool linked;
    } kCases[] = {
        {"a linked lobby of four", kNpLobbyLinked, 0, 4, true},
        {"the type offered, four seats", 0, 1, 4, true},
        {"three seats stay one table", kNpLobbyLinked, 1, 3, false},
        {"a standard lobby", 0, 0, 4, false},
    };
    for (const auto& c : kCases) {
        Room r;
        r.fake.optional_slots = true;
        // The constructor filled table before optional_slots was set. It has to be built again,
        // and before the first draw, for the model to see the extra slots.
        r.table = r.fake.table();
        r.fake.in_lobby = 1;
        r.fake.lobby_kind = c.kind;
        r.fake.link_available = c.available;
        r.m->np_room_seats = c.seats;
        r.fake.members = {member(0, "Ann", 1, 1, -1), member(1, "Bea", 0, 0, 20)};
        std::string text = r.draw();
        text = r.draw();
        EXPECT_EQ(has(text, "VOV-Azer lobby"), c.linked) << c.what << "\n" << text;
        EXPECT_EQ(has(text, "Console A \xE2\x80\x94 Players 1 & 2"), c.linked) << c.what;
        EXPECT_EQ(has(text, "Console B \xE2\x80\x94 Players 3 & 4"), c.linked) << c.what;
        EXPECT_EQ(has(text, "Console B is empty"), c.linked) << c.what;
        EXPECT_TRUE(has(text, "Ann") && has(text, "Bea")) << c.what;
        if (c.linked) {
            // Seat 3 is drawn as P4 and belongs to Console B. Ann and Bea in seats 0 and 1 both
            // sit at Console A, so this is the first player to fill the other half.
            r.fake.members.push_back(member(3, "Cy", 0, 0, 30));
            text = r.draw();
            EXPECT_FALSE(has(text, "Console B is empty")) << c.what;
            EXPECT_TRUE(has(text, "P4")) << c.what;
        }
    }
    // Without the optional slots the layout never shows.
    Room plain;
    plain.fake.in_lobby = 1;
    plain.fake.lobby_kind = kNpLobbyLinked;
    plain.m->np_room_seats = 4;
    plain.draw();
    EXPECT_FALSE(has(plain.draw(), "VOV-Azer"));
}

TEST(NetplayRoom, SeatSwapRequestsAndTheirOutcome) {
    Room r;
    r.fake.optional_slots = true;
    r.table = r.fake.table();
    r.fake.in_lobby = 1;
    r.m->np_room_seats = 2;
    // The local player is Bea in seat 1. The request comes from seat 0, which the question shows
    // as P1, one more than the seat number.
    r.fake.members = {member(0, "Ann", 1, 0, 20), member(1, "Bea", 0, 1, -1)};
    r.fake.swap_incoming = 1;
    r.fake.swap_name = "Ann";
    r.fake.swap_from = 0;
    std::string text = r.draw();
    text = r.draw();
    // Checks Active as well, because the window can still be found by name after the question has
    // closed.
    auto asking = [] {
        ImGuiWindow* w = ImGui::FindWindowByName("Swap seats?");
        return w && w->Active;
    };
    ASSERT_TRUE(asking()) << text;
    EXPECT_TRUE(has(text, "Ann wants to swap seats with you.")) << text;
    EXPECT_TRUE(has(text, "They are in P1; you would move there.")) << text;
    // "Swap" answers yes and closes the question.
    ImGuiWindow* ask = ImGui::FindWindowByName("Swap seats?");
    ASSERT_NE(ask, nullptr);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(ask->Pos.x + ask->WindowPadding.x + 60, ask->Pos.y + ask->Size.y - ask->WindowPadding.y - 8);
    r.draw();
    io.MouseDown[0] = true;
    r.draw();
    io.MouseDown[0] = false;
    r.draw();
    EXPECT_EQ(r.fake.swap_answer, 1);
    r.draw();
    EXPECT_FALSE(asking());
    io.MousePos = ImVec2(1, 1);

    // The own request waiting, declined, settled.
    r.fake.swap_status = 1;
    text = r.draw();
    EXPECT_TRUE(has(text, "Waiting for the other player to accept the seat swap\xE2\x80\xA6")) << text;
    r.fake.swap_status = -1;
    EXPECT_TRUE(has(r.draw(), "That player kept their seat."));
    r.fake.swap_status = 2;
    r.draw();
    EXPECT_EQ(r.fake.swap_cleared, 1) << "a settled swap is forgotten at once";
    EXPECT_EQ(r.fake.swap_status, 0);

    // An asker without a name or a known seat.
    r.fake.swap_incoming = 1;
    r.fake.swap_name.clear();
    // With no known seat the sentence about the asker's place is left out, since -1 would give no
    // valid player number. The missing name is replaced by a general wording.
    r.fake.swap_from = -1;
    text = r.draw();
    text = r.draw();
    EXPECT_TRUE(has(text, "Another player wants to swap seats with you.")) << text;
    EXPECT_FALSE(has(text, "They are in P"));
}

// The installed features a host picks from.
struct FakeMods {
    std::vector<MirvekLauncherCModFeature> features;
    int count = -2;  // -2: the number of features
    int enable_answer = 1;
    MirvekLauncherCModProvider provider() {
        MirvekLauncherCModProvider p;
        // Clears the slots that are not filled in below, so they read as null instead of holding
        // stray pointers.
        std::memset(&p, 0, sizeof p);
        p.user = this;
        // A count other than -2 is passed on as it stands, which lets a test report 0 features or
        // a failing -1 without touching the list.
        p.feature_count = [](void* u) { return self(u).count == -2 ? int32_t(self(u).features.size()) : self(u).count; };
        p.feature_get = [](void* u, int32_t i, MirvekLauncherCModFeature* out) {
            if (i < 0 || i >= int32_t(self(u).features.size())) return 0;
            *out = self(u).features[size_t(i)];
            return 1;
        };
        // With enable_answer 0 the feature keeps its state and 0 is returned, the case in which
        // the room then takes the text from error.
        p.feature_enable = [](void* u, const char*, const char* id, int32_t on) {
            for (auto& f : self(u).features)
                if (!std::strcmp(f.id, id) && self(u).enable_answer) f.enabled = on;
            return self(u).enable_answer;
        };
        p.error = [](void*) { return "locked by another mod"; };
        return p;
    }
    static FakeMods& self(void* u) { return *static_cast<FakeMods*>(u); }
};

MirvekLauncherCModFeature feature(const char* id, const char* name, int enabled, const char* diagnostic = "") {
    MirvekLauncherCModFeature f;
    std::memset(&f, 0, sizeof f);
    std::snprintf(f.id, sizeof f.id, "%s", id);
    std::snprintf(f.package_id, sizeof f.package_id, "pkg.%s", id);
    std::snprintf(f.package_name, sizeof f.package_name, "Pack %s", id);
    std::snprintf(f.version, sizeof f.version, "1.2.0");
    std::snprintf(f.name, sizeof f.name, "%s", name);
    std::snprintf(f.diagnostic, sizeof f.diagnostic, "%s", diagnostic);
    // The diagnostic flag follows the text: an empty string means there is none.
    f.enabled = enabled, f.has_diagnostic = diagnostic[0] != 0;
    return f;
}

TEST(NetplayRoom, TheHostPicksTheLobbysMods) {
    Room r;
    r.fake.optional_slots = true;
    r.table = r.fake.table();
    r.fake.in_lobby = 1;
    r.fake.is_host = 1;
    r.fake.members = {member(0, "Ann", 1, 1, -1)};
    FakeMods mods;
    const MirvekLauncherCModProvider provider = mods.provider();
    r.m->info.mod_provider = &provider;
    r.m->np_open_lobby_mods = 1;
    mods.count = 0;
    std::string text = r.draw();
    text = r.draw();
    EXPECT_TRUE(has(text, "Everyone in this lobby runs the mods you pick here.")) << text;
    EXPECT_TRUE(has(text, "No mod features installed.")) << text;
    mods.count = -1;
    EXPECT_TRUE(has(r.draw(), "No mods enabled \xE2\x80\x94 vanilla match."));

    mods.count = -2;
    mods.features = {feature("hud", "Big HUD", 0, "conflicts with Tiny HUD")};
    MirvekLauncherCModFeature hidden = feature("cam", "Free Camera", 0);
    // Keeps the feature out of the list while it is off. Big HUD therefore stays the first row,
    // the one the click below aims at.
    hidden.hide_when_disabled = 1;
    mods.features.push_back(hidden);
    text = r.draw();
    EXPECT_TRUE(has(text, "Big HUD")) << text;
    EXPECT_TRUE(has(text, "(Pack hud 1.2.0)")) << text;
    EXPECT_TRUE(has(text, "!")) << text;
    EXPECT_FALSE(has(text, "Free Camera")) << "listed only while enabled";

    // Ticking the feature enables it and tells the lobby; a refused change keeps the provider's error.
    ImGuiWindow* w = ImGui::FindWindowByName("Lobby Mods");
    ASSERT_NE(w, nullptr);
    ImGuiWindow* list = nullptr;
    // ImGui builds a child window's name from its parent's name, its own and an id, so the list is
    // found by a part of the name and not by an exact match.
    for (ImGuiWindow* child : w->DC.ChildWindows)
        if (std::strstr(child->Name, "lobby_mod_list")) list = child;
    ASSERT_NE(list, nullptr);
    ImGuiIO& io = ImGui::GetIO();
    // Clicks the checkbox of the first row, 8 pixels inside the list's padding, with one frame
    // each for hover, press and release. The mouse is then moved away so that later frames do not
    // hover the row.
    auto click_box = [&] {
        io.MousePos = ImVec2(list->Pos.x + list->WindowPadding.x + 8, list->Pos.y + list->WindowPadding.y + 8);
        r.draw();
        io.MouseDown[0] = true;
        r.draw();
        io.MouseDown[0] = false;
        r.draw();
        io.MousePos = ImVec2(1, 1);
    };
    click_box();
    EXPECT_EQ(mods.features[0].enabled, 1);
    EXPECT_EQ(r.fake.mods_changed, 1);
    // The box is ticked by now, so this click asks to switch the feature off. The refusal leaves
    // it at 1 and the lobby is not told, which is why mods_changed stays at 1.
    mods.enable_answer = 0;
    click_box();
    EXPECT_EQ(mods.features[0].enabled, 1);
    EXPECT_EQ(r.fake.mods_changed, 1);
    EXPECT_STREQ(r.m->mod_status, "locked by another mod");
}

TEST(NetplayRoom, TheRoomSaysWhoStillLacksTheLobbysMods) {
    FakeMods mods;
    const MirvekLauncherCModProvider provider = mods.provider();
    {
        Room r;
        r.fake.optional_slots = true;
        r.table = r.fake.table();
        r.fake.in_lobby = 1;
        r.fake.is_host = 1;
        r.fake.members = {member(0, "Ann", 1, 1, -1), member(1, "Bea", 0, 0, 20), member(2, "Cy", 0, 0, 20)};
        r.m->np_room_seats = 3;
        r.m->info.mod_provider = &provider;
        std::string text = r.draw();
        text = r.draw();
        EXPECT_TRUE(has(text, "No mods required \xE2\x80\x94 vanilla match.")) << text;
        EXPECT_FALSE(has(text, "Mods are code"));
        // One entry in the plan is enough to turn the vanilla text into the list of waiting
        // players. Bea and Cy are named because they are not ready; once both are, the text
        // changes with the plan left as it was.
        r.fake.plan = {plan_entry("Big HUD", "pkg.hud 1.2.0", 1, "")};
        text = r.draw();
        EXPECT_TRUE(has(text, "Waiting on: Bea, Cy \xE2\x80\x94 this lobby's mods are not confirmed installed")) << text;
        EXPECT_TRUE(has(text, "Mods are code that runs on your machine.")) << text;
        r.fake.members[1].ready = r.fake.members[2].ready = 1;
        text = r.draw();
        EXPECT_TRUE(has(text, "All players have this lobby's mods installed and are ready.")) << text;
    }
    // Without the plan slot nothing is said about it.
    Room plain;
    plain.fake.in_lobby = 1;
    plain.m->info.mod_provider = &provider;
    plain.draw();
    EXPECT_FALSE(has(plain.draw(), "No mods required"));
}

TEST(NetplayRoom, AGuestSeesThePlanAndFetchesWhatIsMissing) {
    Room r;
    r.fake.optional_slots = true;
    r.table = r.fake.table();
    r.fake.in_lobby = 1;
    r.fake.members = {member(0, "Ann", 1, 0, 20), member(1, "Bea", 0, 1, -1)};
    FakeMods mods;
    const MirvekLauncherCModProvider provider = mods.provider();
    r.m->info.mod_provider = &provider;
    r.m->np_open_lobby_mods = 1;
    std::string text = r.draw();
    text = r.draw();
    EXPECT_TRUE(has(text, "The host picks this lobby's mods.")) << text;
    EXPECT_TRUE(has(text, "The host has not enabled any mods \xE2\x80\x94 vanilla match.")) << text;

    // The three rows cover the ways an entry is shown: installed, absent without a reason and so
    // "not installed" with the built-in mark, and absent with a reason that takes the place of
    // "not installed".
    r.fake.plan = {plan_entry("Big HUD", "pkg.hud 1.2.0", 1, ""),
                   plan_entry("Widescreen", "pkg.ws 2.0.0", 0, "", 1),
                   plan_entry("Remix", "pkg.remix 1.0.0", 0, "built for another disc image")};
    // Set by hand, as the fake's count is separate from the plan above. It must match the two
    // absent entries for the texts to agree.
    r.fake.missing = 2;
    r.fake.transfer_error = "host went away";
    text = r.draw();
    EXPECT_TRUE(has(text, "OK")) << text;
    EXPECT_TRUE(has(text, "--")) << text;
    EXPECT_TRUE(has(text, "pkg.ws 2.0.0  \xE2\x80\x94 not installed  [built-in]")) << text;
    EXPECT_TRUE(has(text, "pkg.remix 1.0.0  \xE2\x80\x94 built for another disc image")) << text;
    EXPECT_TRUE(has(text, "2 mod(s) unavailable. The match cannot start until they are.")) << text;
    EXPECT_TRUE(has(text, "One or more mods target a different dump of this game than yours.")) << text;
    EXPECT_TRUE(has(text, "Only accept mods from a host you trust.")) << text;
    EXPECT_TRUE(has(text, "Download from host")) << text;
    EXPECT_TRUE(has(text, "Transfer failed: host went away")) << text;

    // "Download from host": a refused start leaves the text that says what to do; a start clears it.
    ImGuiWindow* w = ImGui::FindWindowByName("Lobby Mods");
    ASSERT_NE(w, nullptr);
    ImGuiIO& io = ImGui::GetIO();
    // Clicks down the left side of the window in steps of 6 pixels until the fake counts a new
    // download. The button's height depends on the lines above it, so it is searched for and not
    // computed. Returns false if the whole height was tried without a hit.
    auto press_download = [&] {
        const int before = r.fake.downloads;
        for (float y = w->Pos.y; y < w->Pos.y + w->Size.y && r.fake.downloads == before; y += 6) {
            io.MousePos = ImVec2(w->Pos.x + w->WindowPadding.x + 20, y);
            r.draw();
            io.MouseDown[0] = true;
            r.draw();
            io.MouseDown[0] = false;
            r.draw();
        }
        io.MousePos = ImVec2(1, 1);
        return r.fake.downloads > before;
    };
    // The fake counts refused attempts too, so press_download still succeeds here and the refusal
    // shows only in mod_status.
    r.fake.download_answer = -1;
    ASSERT_TRUE(press_download());
    EXPECT_STREQ(r.m->mod_status, "Could not start the download \xE2\x80\x94 ask the host to re-open the lobby, or "
                                  "install the mods manually.");
    r.fake.download_answer = 0;
    ASSERT_TRUE(press_download());
    EXPECT_STREQ(r.m->mod_status, "");

    // While downloading: the progress and Cancel instead of the button.
    r.fake.progress = 40;
    text = r.draw();
    EXPECT_FALSE(has(text, "Download from host")) << text;
    EXPECT_TRUE(has(text, "Cancel")) << text;

    // Everything installed.
    r.fake.progress = -1;
    r.fake.missing = 0;
    r.fake.transfer_error.clear();
    text = r.draw();
    EXPECT_TRUE(has(text, "You have every mod this lobby needs.")) << text;
    EXPECT_FALSE(has(text, "unavailable"));
}

TEST(NetplayRoom, GuestSeesNoKickAndNoPlay) {
    Room r;
    r.fake.in_lobby = 1;
    // Here Bea is the local player and Ann the host, so the room is drawn as a guest sees it. The
    // LAN flag is not set, which is why the lobby server's address is expected and not an
    // endpoint.
    r.fake.members = {member(0, "Ann", 1, 0, 30), member(1, "Bea", 0, 1, -1)};
    std::string text = r.draw();
    text = r.draw();
    EXPECT_TRUE(has(text, "Lobby Server"));
    EXPECT_TRUE(has(text, "https://lobby.example"));
    EXPECT_TRUE(has(text, "30 ms"));
    // The arrow is part of the search because the bare word "Play" is also contained in words such
    // as "Player".
    EXPECT_FALSE(has(text, "\xE2\x96\xB6 Play"));
    EXPECT_FALSE(has(text, "Settings"));
}

}  // namespace
