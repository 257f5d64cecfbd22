// Keyboard bindings: the default keybinds.ini written byte for byte and read back, player
// sections, aliases, second bindings, "None" rows, an unreadable existing file left alone, and
// the mouse buttons as seen by SDL under a display of the test's own.
#include "audio_input/psx_keybinds.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/support/virtual_gamepad.h"
#include "tests/support/xvfb_server.h"

// Xlib after GoogleTest: its macros (None, Bool, Status) would break GoogleTest's templates.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so comparing with known text also catches
// one that is missing or unreadable.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary, so the file is complete and closed when this returns and may be
// loaded or have its mode changed at once.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The bindings are global and survive from test to test, so tests call this to start from the
// defaults or to leave them behind. Players are numbered from 1.
void reset_all_players() {
    for (int p = 1; p <= KEYBINDS_PLAYERS; p++) psx_keybinds_reset_player(p);
}

// Loads text as keybinds.ini over the defaults.
void load(const std::string& text) {
    // Loading changes only the inputs the file names and does not restore the rest, so bindings
    // from an earlier test would show through without this reset.
    reset_all_players();
    TempDir dir;
    write_text(dir.path() / "keybinds.ini", text);
    testing::internal::CaptureStdout();
    psx_keybinds_init(dir.path().c_str());
    testing::internal::GetCapturedStdout();
}

struct Keys {
    uint8_t state[SDL_NUM_SCANCODES] = {};
    Keys& down(int scancode) {
        state[scancode] = 1;
        return *this;
    }
};

const char kExpectedHeader[] =
    "# Krovaneth Keyboard Keybinds (keyboard -> DualShock).\n"
    "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
    "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
    "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
    "# Each input accepts an optional SECOND binding after a comma - both\n"
    "# assert the input:  cross = X, Mouse1\n"
    "#\n"
    "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
    "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
    "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
    "#\n"
    "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
    "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n"
    "\n";

// The rows written for one player, in the order of the input indices: up is 0, cross is 4 and
// start is 14. Up, Down, Left and Right each appear twice because the same arrow key drives both
// the d-pad and the left stick.
const char kExpectedPlayerRows[] =
    "up        = Up\n"
    "down      = Down\n"
    "left      = Left\n"
    "right     = Right\n"
    "cross     = X\n"
    "circle    = S\n"
    "square    = Z\n"
    "triangle  = A\n"
    "l1        = Q\n"
    "r1        = W\n"
    "l2        = E\n"
    "r2        = R\n"
    "l3        = T\n"
    "r3        = Y\n"
    "start     = Return\n"
    "select    = Right Shift\n"
    "ls_up     = Up\n"
    "ls_down   = Down\n"
    "ls_left   = Left\n"
    "ls_right  = Right\n"
    "rs_up     = None\n"
    "rs_down   = None\n"
    "rs_left   = None\n"
    "rs_right  = None\n"
    "\n";

TEST(Keybinds, MissingFileGetsTheDefaultTextAndTheDefaultsHold) {
    // With no file present the loader writes out the tables as they stand, so they have to hold
    // the defaults for the text to match.
    reset_all_players();
    TempDir dir;
    testing::internal::CaptureStdout();
    psx_keybinds_init(dir.path().c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    std::string expected = kExpectedHeader;
    for (int p = 1; p <= 5; p++) expected += "[player" + std::to_string(p) + "]\n" + kExpectedPlayerRows;
    EXPECT_EQ(read_text(dir.path() / "keybinds.ini"), expected);
    // The path is remembered by the loader; psx_keybinds_save later writes there without being
    // given a directory.
    EXPECT_EQ(std::string(psx_keybinds_path()), (dir.path() / "keybinds.ini").string());
    EXPECT_NE(out.find("[Keybinds] Wrote"), std::string::npos) << out;

    // Read back, the same file loads and gives the same tables.
    testing::internal::CaptureStdout();
    psx_keybinds_init(dir.path().c_str());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[Keybinds] Loaded"), std::string::npos);
    Keys keys;
    keys.down(SDL_SCANCODE_X).down(SDL_SCANCODE_RETURN).down(SDL_SCANCODE_UP);
    // The words are active low, so X, Return and Up clear Cross, Start and d-pad Up: 0xFFFF
    // becomes 0xBFE7 for each of the five players.
    for (int p = 1; p <= 5; p++) EXPECT_EQ(psx_keybinds_pad_word(keys.state, p), 0xFFFF & ~(0x4000 | 0x0008 | 0x0010));
    // Up drives the d-pad and the left stick at once.
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    // The bytes are left x, left y, right x and right y, with 0x80 as the centre. Up moves only
    // the left y, to 0x00.
    psx_keybinds_sticks(keys.state, 1, sticks);
    EXPECT_EQ(sticks[0], 0x80);
    EXPECT_EQ(sticks[1], 0x00);
    EXPECT_EQ(psx_keybinds_dpad_active(keys.state, 1), 1);
    // Players outside 1 to 5 and a null keyboard state read as a pad with nothing pressed.
    EXPECT_EQ(psx_keybinds_pad_word(keys.state, 0), 0xFFFF);
    EXPECT_EQ(psx_keybinds_pad_word(keys.state, 6), 0xFFFF);
    EXPECT_EQ(psx_keybinds_pad_word(nullptr, 1), 0xFFFF);
}

TEST(Keybinds, SecondBindingsPressTheInputToo) {
    load("[player1]\ncross = X, Mouse1\ncircle = S, rshift\n");
    // Index 4 is Cross and 5 is Circle. The first name on a line goes into the main table and the
    // name after the comma into the second one.
    EXPECT_EQ(psx_keybinds_get_button(1, 4), SDL_SCANCODE_X);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), KEYBINDS_MOUSE_FIRST);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 5), SDL_SCANCODE_RSHIFT);
    Keys x, shift;
    x.down(SDL_SCANCODE_X);
    shift.down(SDL_SCANCODE_RSHIFT);
    EXPECT_EQ(psx_keybinds_pad_word(x.state, 1), 0xFFFF & ~0x4000);
    // Right Shift is the default Select and the second Circle binding.
    EXPECT_EQ(psx_keybinds_pad_word(shift.state, 1), 0xFFFF & ~(0x2000 | 0x0001));

    // A later single-name line clears the second binding of the same input.
    load("[player1]\nstart = Return, Space\nstart = Tab\n");
    // A line replaces the whole pair, not just its first half: Space from the earlier line must be
    // gone, and 0 stands for no binding.
    EXPECT_EQ(psx_keybinds_get_button(1, 14), SDL_SCANCODE_TAB);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 14), 0);
}

TEST(Keybinds, SectionsSelectPlayersOneToFive) {
    struct Case {
        const char* header;
        int player;  // 0: nobody
    };
    // The number is read by value, so 01 is player 1, but the word itself must be in lower case,
    // unlike the input names below it. Numbers outside 1 to 5 and a missing number select nobody.
    const Case cases[] = {{"[player2]", 2}, {"[player01]", 1}, {"[player5]", 5},  {"[player6]", 0},
                          {"[Player1]", 0}, {"[player]", 0},   {"[player0]", 0}, {"[mapping]", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        load(std::string(c.header) + "\ncross = F1\n");
        // All five players are checked so that a header is seen to change its own player and
        // nobody else.
        for (int p = 1; p <= 5; p++)
            EXPECT_EQ(psx_keybinds_get_button(p, 4), p == c.player ? SDL_SCANCODE_F1 : SDL_SCANCODE_X) << p;
    }
    // Keys before any header and keys under an invalid one are ignored until the next valid header.
    load("cross = F1\n[player9]\ncross = F2\n[player3]\n  CROSS  =  F3  \n; cross = F4\n# cross = F4\n");
    // Neither the line before the first header nor the one under [player9] may fall through to
    // player 1.
    EXPECT_EQ(psx_keybinds_get_button(1, 4), SDL_SCANCODE_X);
    // Case and surrounding spaces do not matter in a binding line, and the two commented lines
    // after it must not turn F3 into F4.
    EXPECT_EQ(psx_keybinds_get_button(3, 4), SDL_SCANCODE_F3);
}

TEST(Keybinds, NamesAndAliases) {
    struct Case {
        const char* name;
        int32_t code;
    };
    // Keyboard names give SDL scancodes and mouse names give 513 to 517, with "mouse x2" as
    // another name for the fifth button. None, an empty name and an unknown name all give 0, so a
    // misspelt key cannot be told from an unbound one.
    const Case cases[] = {
        {"Right Shift", 229}, {"rshift", 229},  {"Mouse1", 513},      {"mouse left", 513}, {"LMB", 513},
        {"mouse5", 517},      {"Mouse6", 0},    {"mouse x2", 517},    {"RMB", 515},        {"esc", 41},
        {"Escape", 41},       {"enter", 40},    {"Return", 40},       {"space", 44},       {"lctrl", 224},
        {"None", 0},          {"", 0},          {"no such key", 0},   {"backslash", 49},   {"x", 27},
    };
    for (const Case& c : cases) EXPECT_EQ(name_to_scancode(c.name), c.code) << c.name;
    EXPECT_EQ(name_to_scancode(nullptr), 0);
}

TEST(Keybinds, APlayerWithEveryInputNoneGetsTheDefaultsBack) {
    // The text is built from the module's own input names, so an input added later is covered too.
    std::string text = "[player2]\n";
    for (int i = 0; i < KEYBINDS_INPUTS; i++) text += std::string(psx_keybinds_button_name(i)) + " = None\n";
    // This second cross line still has None first, so player 2 keeps no main binding at all while
    // gaining a second one. Only the main codes decide whether the defaults are put back.
    text += "cross = None, F9\n[player3]\ncross = None\n";
    load(text);
    // The file does not touch player 1, whose table therefore serves as the expected defaults.
    for (int i = 0; i < KEYBINDS_INPUTS; i++) EXPECT_EQ(psx_keybinds_get_button(2, i), psx_keybinds_get_button(1, i));
    EXPECT_EQ(psx_keybinds_get_button_alt(2, 4), SDL_SCANCODE_F9);  // its second codes stay
    EXPECT_EQ(psx_keybinds_get_button(3, 4), 0);                    // one None row stays unbound
    Keys x;
    x.down(SDL_SCANCODE_X);
    // X is the default Cross key, so an unchanged word shows that the unbound row really ignores
    // it.
    EXPECT_EQ(psx_keybinds_pad_word(x.state, 3), 0xFFFF);
}

TEST(Keybinds, StickKeysRightBeatsLeftAndDownBeatsUp) {
    load("[player1]\nrs_up = I\nrs_down = K\nrs_left = J\nrs_right = L\n");
    Keys all;
    all.down(SDL_SCANCODE_I).down(SDL_SCANCODE_K).down(SDL_SCANCODE_J).down(SDL_SCANCODE_L);
    all.down(SDL_SCANCODE_LEFT).down(SDL_SCANCODE_RIGHT);
    // Four distinct starting values show which bytes the call writes and which it leaves alone.
    uint8_t sticks[4] = {1, 2, 3, 4};
    psx_keybinds_sticks(all.state, 1, sticks);
    // Left and Right are both held; Right is the one that counts, giving 0xFF instead of 0x00.
    EXPECT_EQ(sticks[0], 0xFF);
    EXPECT_EQ(sticks[1], 2);  // no vertical key held: untouched
    EXPECT_EQ(sticks[2], 0xFF);
    // On the vertical axis 0xFF is down, so K wins over I.
    EXPECT_EQ(sticks[3], 0xFF);
    Keys none;
    EXPECT_EQ(psx_keybinds_dpad_active(none.state, 1), 0);
}

TEST(Keybinds, EditorsAndSaveRoundTrip) {
    reset_all_players();
    psx_keybinds_set_button(2, 4, SDL_SCANCODE_F5);
    psx_keybinds_set_button_alt(2, 4, 515);
    // The editor and the getter for second bindings fall back to player 1 when the player is out
    // of range, while psx_keybinds_get_button returns 0 in that case, as the checks below show.
    psx_keybinds_set_button_alt(9, 5, SDL_SCANCODE_F6);  // a player out of range writes player 1
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 5), SDL_SCANCODE_F6);
    EXPECT_EQ(psx_keybinds_get_button_alt(0, 5), SDL_SCANCODE_F6);
    EXPECT_EQ(psx_keybinds_get_button(0, 4), 0);
    // The indices run from 0 to 23, so 24 is the first invalid one.
    EXPECT_EQ(psx_keybinds_get_button(1, 24), 0);
    EXPECT_STREQ(psx_keybinds_button_name(24), "?");
    EXPECT_STREQ(psx_keybinds_button_label(4), "Cross (X)");
    EXPECT_EQ(psx_keybinds_button_count(), 24);
    // The raw tables count players from 0, so row 1 is player 2.
    EXPECT_EQ(psx_keybinds_get()[1][4], SDL_SCANCODE_F5);

    TempDir dir;
    testing::internal::CaptureStdout();
    psx_keybinds_init(dir.path().c_str());  // writes the current tables as the new file
    testing::internal::GetCapturedStdout();
    const std::string text = read_text(dir.path() / "keybinds.ini");
    // The second binding is written after a comma, and mouse code 515 comes out by name as Mouse3.
    EXPECT_NE(text.find("[player2]\nup        = Up\ndown      = Down\nleft      = Left\nright     = Right\n"
                        "cross     = F5, Mouse3\n"),
              std::string::npos);
    EXPECT_NE(text.find("circle    = S, F6\n"), std::string::npos);

    // Without this reset the edited values would still be in memory, and the checks below would
    // pass even if the file were never read.
    reset_all_players();
    testing::internal::CaptureStdout();
    psx_keybinds_init(dir.path().c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(psx_keybinds_get_button(2, 4), SDL_SCANCODE_F5);
    EXPECT_EQ(psx_keybinds_get_button_alt(2, 4), 515);
    // A reset clears the second binding together with the main one, but only in memory; the file
    // changes with the save below.
    psx_keybinds_reset_player(2);
    EXPECT_EQ(psx_keybinds_get_button(2, 4), SDL_SCANCODE_X);
    EXPECT_EQ(psx_keybinds_get_button_alt(2, 4), 0);
    testing::internal::CaptureStdout();
    // The save goes to the path given to the last init and returns 0 on success.
    EXPECT_EQ(psx_keybinds_save(), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(read_text(dir.path() / "keybinds.ini").find("[player2]\nup        = Up\n"), std::string::npos);
    reset_all_players();
}

TEST(Keybinds, AnUnreadableExistingFileIsNeverReplaced) {
    TempDir dir;
    const fs::path path = dir.path() / "keybinds.ini";
    struct Case {
        const char* name;
        void (*make)(const fs::path&);
        bool (*unchanged)(const fs::path&);
    };
    // Each case supplies one function that puts something unreadable at the path and one that
    // tells whether it is still there unaltered. None of the lambdas captures anything, which lets
    // them convert to the plain function pointers in the struct.
    const Case cases[] = {
        {"a directory", [](const fs::path& p) { fs::create_directory(p); },
         [](const fs::path& p) { return fs::is_directory(p) && fs::is_empty(p); }},
        {"a symlink loop", [](const fs::path& p) { fs::create_symlink(p.filename(), p); },
         [](const fs::path& p) { return fs::is_symlink(p) && fs::read_symlink(p) == p.filename(); }},
        {"a file nobody may read",
         [](const fs::path& p) {
             // F1 differs from the default X, so the check on Cross below would reveal that the
             // file had been read after all.
             write_text(p, "[player1]\ncross = F1\n");
             chmod(p.c_str(), 0);
         },
         [](const fs::path& p) {
             // The mode has to be restored first, or read_text would return an empty string and
             // the case would fail for the wrong reason.
             chmod(p.c_str(), 0600);
             return read_text(p) == "[player1]\ncross = F1\n";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "a file nobody may read" && geteuid() == 0) continue;  // root reads anything
        // This clears what the previous case left, since a directory or link still in place would
        // make the next creation fail.
        fs::remove_all(path);
        c.make(path);
        reset_all_players();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        psx_keybinds_init(dir.path().c_str());
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(c.unchanged(path));
        EXPECT_EQ(psx_keybinds_get_button(1, 4), SDL_SCANCODE_X);
        // The directory may hold nothing but the original entry, so a temporary or backup file
        // from an attempted write counts as a failure too.
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename(), "keybinds.ini") << "left behind: " << entry.path();
    }
}

// Cross bound to X and Mouse1 under a real display: SDL sees the left button through its X11
// driver, pressed and released by events sent to its window.
TEST(Keybinds, MouseButtonsHoldThroughSdl) {
    // A private X server means that no desktop is needed and that no real mouse can disturb the
    // button state. Its display name is handed to SDL, so it has to be running before SDL starts.
    XvfbServer xvfb(320, 240);
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    ScopedX11Sdl sdl(xvfb.display());
    ASSERT_TRUE(sdl.ok()) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("keybinds", 0, 0, 200, 100, SDL_WINDOW_SHOWN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    // Until the window is mapped (and a little after its focus), SDL drops clicks on it.
    for (int i = 0; i < 50; i++) {
        // 50 rounds of 5 ms give the window about a quarter of a second. Pumping matters as much
        // as waiting, because SDL learns of the mapping and the focus only by handling X events.
        SDL_PumpEvents();
        SDL_Delay(5);
    }
    SDL_SysWMinfo wm;
    // SDL checks this version before filling in the structure, so it has to be set before the call
    // below.
    SDL_VERSION(&wm.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window, &wm));
    Display* display = wm.info.x11.display;
    const Window xwindow = wm.info.x11.window;

    load("[player1]\ncross = X, Mouse1\n");
    // Builds a left button event and sends it straight to SDL's window over SDL's own X
    // connection. The flush is needed because Xlib otherwise keeps the request in its buffer.
    auto send_button = [&](bool press) {
        XEvent e{};
        e.xbutton.type = press ? ButtonPress : ButtonRelease;
        e.xbutton.display = display;
        e.xbutton.window = xwindow;
        e.xbutton.root = DefaultRootWindow(display);
        e.xbutton.x = 10;
        e.xbutton.y = 10;
        e.xbutton.button = Button1;
        e.xbutton.same_screen = True;
        XSendEvent(display, xwindow, False, press ? ButtonPressMask : ButtonReleaseMask, &e);
        XFlush(display);
    };
    // The event travels through the X server, and SDL updates its mouse state only while pumping,
    // so the state is polled. The limit of 200 rounds, about one second, turns a lost event into a
    // failure instead of a hang.
    auto pump_until = [&](bool pressed) {
        for (int i = 0; i < 200; i++) {
            SDL_PumpEvents();
            if (((SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0) == pressed) return true;
            SDL_Delay(5);
        }
        return false;
    };
    // No key is ever pressed in this array, so a change in the words below can come only from the
    // mouse.
    Keys none;
    EXPECT_EQ(psx_keybinds_pad_word(none.state, 1), 0xFFFF);
    send_button(true);
    ASSERT_TRUE(pump_until(true));
    // Cross is cleared although the array is empty: the mouse half of a binding is taken from
    // SDL's own button state, not from the argument.
    EXPECT_EQ(psx_keybinds_pad_word(none.state, 1), 0xFFFF & ~0x4000);
    EXPECT_EQ(psx_keybinds_pad_word(none.state, 2), 0xFFFF);  // player 2 keeps X alone
    send_button(false);
    ASSERT_TRUE(pump_until(false));
    EXPECT_EQ(psx_keybinds_pad_word(none.state, 1), 0xFFFF);
    // The window goes while SDL is still running; SDL and then the X server are shut down when the
    // scope ends, in reverse order of declaration.
    SDL_DestroyWindow(window);
    reset_all_players();
}

}  // namespace
