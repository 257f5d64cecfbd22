// input.ini and gamepad button maps: the default text written byte for byte, the source-name
// language, [mapping] and [mapping.<guid>] sections, mapping switched off, an unreadable existing
// file left alone, and both evaluations of a map on an SDL virtual gamepad.
#include "audio_input/input_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "audio_input/psx_keybinds.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_gamepad.h"

namespace {

namespace fs = std::filesystem;
using Sources = std::vector<ControllerSource>;

// Binary mode keeps the bytes as they are for exact comparison. A file that cannot be opened gives
// an empty string.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Loads text as input.ini (keybinds.ini gets written beside it and is of no interest here).
void load(const std::string& text) {
    // A fresh directory per call keeps one test's files away from the next, but the maps filled by
    // the loader are global and stay as this text left them. Capturing stdout only keeps the
    // loader's messages out of the test log.
    TempDir dir;
    std::ofstream(dir.path() / "input.ini", std::ios::binary) << text;
    testing::internal::CaptureStdout();
    load_input_config(dir.path().c_str());
    testing::internal::GetCapturedStdout();
}

const Sources& row(const ControllerMap& map, ControllerMapRow r) { return map[size_t(r)].sources; }

// Short builders for expected sources: a button, the positive half of an axis and the negative
// half. The indices are SDL's controller numbering, so B(0) is a, P(4) is a pulled left trigger
// and N(1) is the left stick pushed up.
constexpr ControllerSource B(int i) { return {SOURCE_BUTTON, i}; }
constexpr ControllerSource P(int i) { return {SOURCE_AXIS_POSITIVE, i}; }
constexpr ControllerSource N(int i) { return {SOURCE_AXIS_NEGATIVE, i}; }

// The text is used twice: compared with the file the loader writes, and loaded again to check that
// it describes the built-in maps. A change to a default therefore has to be made in both the
// writer and this string.
const char kExpectedDefault[] =
    "; Krovaneth input mapping. PSX buttons are active when any listed source is pressed.\n"
    "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
    "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
    "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
    "; Axis capture may append +/\u2212; both forms are accepted. PSX slots are digital.\n"
    "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n"
    "[mapping]\n"
    "up = dpup\ndown = dpdown\nleft = dpleft\nright = dpright\n"
    "cross = a\ncircle = b\nsquare = x\ntriangle = y\n"
    "l1 = leftshoulder\nr1 = rightshoulder\nl2 = lefttrigger\nr2 = righttrigger\n"
    "l3 = leftstick\nr3 = rightstick\nstart = start\nselect = back\n"
    "ls_up = lefty-\nls_down = lefty+\nls_left = leftx-\nls_right = leftx+\n"
    "rs_up = righty-\nrs_down = righty+\nrs_left = rightx-\nrs_right = rightx+\n";

TEST(InputConfig, MissingFileGetsTheDefaultTextAndBuiltInMaps) {
    load("[mapping]\ncross = b\n");  // leave the maps changed first
    TempDir dir;
    testing::internal::CaptureStdout();
    load_input_config(dir.path().c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_text(dir.path() / "input.ini"), kExpectedDefault);
    EXPECT_TRUE(fs::exists(dir.path() / "keybinds.ini"));  // the keyboard bindings load from the same place
    EXPECT_EQ(row(controller_map, ROW_CROSS), Sources{B(0)});
    // Triggers are axes to SDL, and a pull moves them in the positive direction.
    EXPECT_EQ(row(controller_map, ROW_L2), Sources{P(4)});
    EXPECT_EQ(row(controller_map, ROW_LS_UP), Sources{N(1)});
    EXPECT_EQ(row(controller_map, ROW_RS_RIGHT), Sources{P(2)});
    // A left stick row carries the bit of the matching d-pad direction, here Left, which digital
    // evaluation uses to let the stick press the d-pad.
    EXPECT_EQ(controller_map[ROW_LS_LEFT].dpad_bit, 0x0080);
    EXPECT_EQ(controller_map[ROW_SELECT].bit, 0x0001);
    EXPECT_TRUE(controller_maps_by_guid.empty());

    // Loading the written file gives the same maps.
    const ControllerMap before = controller_map;
    // The copy above is needed because loading rewrites controller_map in place; comparing with
    // the live map would prove nothing.
    load(kExpectedDefault);
    for (int r = 0; r < CONTROLLER_MAP_ROWS; r++) EXPECT_EQ(controller_map[size_t(r)].sources, before[size_t(r)].sources);
}

TEST(InputConfig, SourceTokens) {
    struct Case {
        const char* text;
        Sources want;
    };
    // Tokens are separated by commas, trimmed and matched without regard to case, and an unknown
    // one is dropped without losing its neighbours. A sign after a button name is ignored, a
    // trigger without a sign means its positive half, and a stick axis without a sign names no
    // direction and adds nothing. A sign in front of a name is not understood.
    const Case cases[] = {
        {"a, rightshoulder", {B(0), B(10)}},
        {"none", {}},
        {"", {}},
        {"disabled, ,", {}},
        {"lefttrigger-", {N(4)}},
        {"lefttrigger+", {P(4)}},
        {"lefttrigger", {P(4)}},
        {"LT, rt-", {P(4), N(5)}},
        {"lefty", {}},
        {"lefty-", {N(1)}},
        {"rightx+", {P(2)}},
        {"a+", {B(0)}},
        {"x-", {B(2)}},
        {"leftx\u2212", {}},  // the Unicode minus is not a sign
        {"lsleft, rsup", {N(0), N(3)}},
        {"View, MENU, lb, R1", {B(4), B(6), B(9), B(10)}},
        {"dpadup,dpaddown,dpadleft,dpadright", {B(11), B(12), B(13), B(14)}},
        {"guide, select, l2", {B(5), B(4), P(4)}},
        {"misc1", {B(15)}},                 // SDL's own button names
        {"paddle1", {B(16)}},
        {"righttrigger-", {N(5)}},
        {"nonsense, b", {B(1)}},
        {"a, a", {B(0), B(0)}},             // duplicates are kept
        {"-", {}},
        {"+a", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_source_list(c.text), c.want) << "'" << c.text << "'";
}

TEST(InputConfig, MappingSectionsAndGuidMaps) {
    load("; comment\n"
         "[mapping.AAAA]\n"
         "Cross = A, rightshoulder\n"
         "[mapping]\n"
         "cross = b # trailing comment\n"
         "ls_up = lefty\n"
         "bogus = a\n"
         "no equals sign\n"
         "[mapping.bbbb]\n"
         "circle = none\n"
         "[mapping.aaaa]\n"
         "square = y\n"
         "[mapping.]\n"
         "triangle = a\n"
         "[launcher]\n"
         "cross = x\n");
    // The text after # is cut off, and the cross = x under [launcher] must not reach the map.
    EXPECT_EQ(row(controller_map, ROW_CROSS), Sources{B(1)});
    EXPECT_TRUE(row(controller_map, ROW_LS_UP).empty());  // "lefty" without a sign adds nothing
    // Triangle keeps y because "[mapping.]" names no device: its line changes neither the main map
    // nor a map of its own.
    EXPECT_EQ(row(controller_map, ROW_TRIANGLE), Sources{B(3)});
    // The sections AAAA and aaaa share one entry, since the GUID from a header is stored in lower
    // case. The section with the empty GUID adds none.
    ASSERT_EQ(controller_maps_by_guid.size(), 2u);
    // Before [mapping]: a copy of the built-in defaults, edited by both of its sections.
    const ControllerMap& a = controller_maps_by_guid.at("aaaa");
    // Reopening a device's section continues its map: Cross, set under the first header, survives
    // the second one, which sets only Square.
    EXPECT_EQ(row(a, ROW_CROSS), (Sources{B(0), B(10)}));
    EXPECT_EQ(row(a, ROW_SQUARE), Sources{B(3)});
    EXPECT_EQ(row(a, ROW_LS_UP), Sources{N(1)});
    // After [mapping]: inherits its changes.
    const ControllerMap& b = controller_maps_by_guid.at("bbbb");
    // A device map is copied from the main map when its section first appears, so the order of
    // sections in the file matters: bbbb starts with Cross on b, while aaaa above did not.
    EXPECT_EQ(row(b, ROW_CROSS), Sources{B(1)});
    EXPECT_TRUE(row(b, ROW_CIRCLE).empty());
    EXPECT_TRUE(row(b, ROW_LS_UP).empty());

    PlayerInput p{};
    std::snprintf(p.guid, sizeof p.guid, "aaaa");
    // Addresses are compared because the lookup returns the stored map itself, not a copy. The
    // references a and b are valid only until the next load empties the container.
    EXPECT_EQ(&controller_map_for(p), &a);
    // The stored key is lower case and the lookup does not fold the player's GUID, so the
    // upper-case form falls back to the main map.
    std::snprintf(p.guid, sizeof p.guid, "AAAA");  // GUIDs match exactly
    EXPECT_EQ(&controller_map_for(p), &controller_map);
    p.guid[0] = 0;
    EXPECT_EQ(&controller_map_for(p), &controller_map);

    // Every load starts again from the defaults.
    load("");
    EXPECT_EQ(row(controller_map, ROW_CROSS), Sources{B(0)});
    EXPECT_TRUE(controller_maps_by_guid.empty());
}

TEST(InputConfig, MappingSwitchedOffEmptiesEveryMap) {
    // The device section comes after the switch and sets a source of its own, yet that map must
    // end up empty as well.
    load("[controller]\nenabled = false\n[mapping.cccc]\ncross = a\n");
    for (const PsxButtonMap& r : controller_map) EXPECT_TRUE(r.sources.empty()) << r.name;
    for (const PsxButtonMap& r : controller_maps_by_guid.at("cccc")) EXPECT_TRUE(r.sources.empty()) << r.name;
    // The value is read without regard to case, and an unrecognised word such as "maybe" leaves
    // the earlier setting in force.
    load("[controller]\nenabled = OFF\nenabled = maybe\n");
    EXPECT_TRUE(row(controller_map, ROW_CROSS).empty());
    // Among recognised values the last one wins, so On undoes the earlier no.
    load("[controller]\nenabled = no\nenabled = On\ndevice = 3\ndeadzone = 1\n");
    EXPECT_EQ(row(controller_map, ROW_CROSS), Sources{B(0)});
}

TEST(InputConfig, AnUnreadableExistingFileIsNeverReplaced) {
    // Cross is moved off its default first, so finding B(0) later shows that a failed load resets
    // the maps instead of keeping the old ones.
    load("[mapping]\ncross = b\n");
    TempDir dir;
    const fs::path path = dir.path() / "input.ini";
    fs::create_symlink(path.filename(), path);  // a loop: it exists, but cannot be read
    testing::internal::CaptureStdout();
    load_input_config(dir.path().c_str());
    testing::internal::GetCapturedStdout();
    // is_symlink looks at the link without following it, so it still works on the loop, and it
    // would fail had the loader put a regular file there.
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(row(controller_map, ROW_CROSS), Sources{B(0)});  // the built-in defaults
    if (geteuid() != 0) {  // root reads anything
        // The looping link has to go first, or the stream below would try to follow it and fail to
        // open.
        fs::remove(path);
        std::ofstream(path) << "[mapping]\ncross = y\n";
        chmod(path.c_str(), 0);
        testing::internal::CaptureStdout();
        load_input_config(dir.path().c_str());
        testing::internal::GetCapturedStdout();
        // Read permission comes back before the comparison, since read_text would otherwise return
        // an empty string.
        chmod(path.c_str(), 0600);
        EXPECT_EQ(read_text(path), "[mapping]\ncross = y\n");
        EXPECT_EQ(row(controller_map, ROW_CROSS), Sources{B(0)});
    }
}

/* ------------------------------------------------------------------------ evaluation on a gamepad */

class GamepadMap : public ::testing::Test {
protected:
    // SDL has to be running and the virtual device present before index 0 can be opened. A failed
    // assertion here skips the test body, but GoogleTest still calls TearDown. The threshold is
    // set because it is global and another test may have changed it.
    void SetUp() override {
        ASSERT_TRUE(sdl_.ok()) << SDL_GetError();
        ASSERT_TRUE(pad_.ok()) << SDL_GetError();
        gamepad_ = SDL_GameControllerOpen(0);
        ASSERT_NE(gamepad_, nullptr) << SDL_GetError();
        controller_deadzone = 3277;
    }
    // This runs before the members are destroyed, so the handle is closed while the device and SDL
    // still exist. It is null if SetUp stopped early.
    void TearDown() override {
        if (gamepad_) SDL_GameControllerClose(gamepad_);
    }
    // The default of 0 is below 1 and so selects the global controller_deadzone.
    uint16_t word(bool analog, int32_t deadzone = 0) {
        return controller_pad_buttons(controller_map, gamepad_, analog, deadzone);
    }
    // Members are destroyed in reverse order, so the virtual gamepad goes before SDL shuts down.
    // Keep the two in this order.
    ScopedSdl sdl_;
    VirtualGamepad pad_;
    SDL_GameController* gamepad_ = nullptr;
};

TEST_F(GamepadMap, AnalogAndDigitalWords) {
    load("");
    struct Case {
        const char* what;
        void (*press)(VirtualGamepad&);
        uint16_t analog, digital;
    };
    // The words are active low: 0xFFFF is nothing pressed and a press clears its bit. South clears
    // 0x4000, giving 0xBFFF; the stick held down and right clears 0x0040 and 0x0020 in digital
    // evaluation, giving 0xFF9F. The threshold is exclusive, so -3277 is still at rest and -3278
    // presses Up.
    const Case cases[] = {
        {"nothing", [](VirtualGamepad&) {}, 0xFFFF, 0xFFFF},
        {"south", [](VirtualGamepad& p) { p.button(0, true); }, 0xBFFF, 0xBFFF},
        {"d-pad up and start", [](VirtualGamepad& p) { p.button(11, true), p.button(6, true); }, 0xFFE7, 0xFFE7},
        {"back, both sticks clicked", [](VirtualGamepad& p) { p.button(4, true), p.button(7, true), p.button(8, true); },
         0xFFF8, 0xFFF8},
        {"shoulders", [](VirtualGamepad& p) { p.button(9, true), p.button(10, true); }, 0xF3FF, 0xF3FF},
        {"left trigger past the threshold", [](VirtualGamepad& p) { p.trigger(4, 20000); }, 0xFEFF, 0xFEFF},
        {"right trigger within it", [](VirtualGamepad& p) { p.trigger(5, 3000); }, 0xFFFF, 0xFFFF},
        // The left stick presses the d-pad only in digital evaluation; the right stick never.
        {"left stick left", [](VirtualGamepad& p) { p.axis(0, -20000); }, 0xFFFF, 0xFF7F},
        {"left stick down-right", [](VirtualGamepad& p) { p.axis(0, 20000), p.axis(1, 20000); }, 0xFFFF, 0xFF9F},
        {"left stick at the threshold", [](VirtualGamepad& p) { p.axis(1, -3277); }, 0xFFFF, 0xFFFF},
        {"left stick one past it", [](VirtualGamepad& p) { p.axis(1, -3278); }, 0xFFFF, 0xFFEF},
        {"right stick up", [](VirtualGamepad& p) { p.axis(3, -32768); }, 0xFFFF, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pad_.release_all();
        c.press(pad_);
        EXPECT_EQ(word(true), c.analog);
        EXPECT_EQ(word(false), c.digital);
    }
    pad_.release_all();
    EXPECT_EQ(controller_pad_buttons(controller_map, nullptr, true, 0), 0xFFFF);
}

TEST_F(GamepadMap, ThresholdAndRemappedRows) {
    // Cross on either of two buttons; L2 on the trigger's negative half, which a trigger never reaches.
    load("[mapping]\ncross = a, rightshoulder\nl2 = lefttrigger-\ncircle = lefty+\nsquare = none\n");
    pad_.button(10, true);
    // Button 10 is now a source of Cross and still the default source of R1, so both bits are
    // cleared: 0xB7FF.
    EXPECT_EQ(word(true), 0xBFFF & ~0x0800);  // R1 keeps its own row as well
    pad_.release_all();
    // The new line replaced the default source of L2, so even a full pull, which is positive,
    // presses nothing.
    pad_.trigger(4, 32767);
    EXPECT_EQ(word(true), 0xFFFF);
    pad_.release_all();
    pad_.button(2, true);
    EXPECT_EQ(word(true), 0xFFFF);  // square is unpressable
    pad_.release_all();
    // A stick source on a button row counts only in digital evaluation, with the player's threshold.
    pad_.axis(1, 10000);
    EXPECT_EQ(word(true), 0xFFFF);
    // Down on the stick clears Circle (0x2000) through the remapped row and d-pad Down (0x0040)
    // through the untouched ls_down row, giving 0xDFBF.
    EXPECT_EQ(word(false), 0xFFFF & ~0x2000 & ~0x0040);
    // 10000 does not exceed the player's 12000, so neither bit is cleared.
    EXPECT_EQ(word(false, 12000), 0xFFFF);
    controller_deadzone = 12000;
    EXPECT_EQ(word(false), 0xFFFF);  // a player threshold below 1 means the global one
    // A player threshold of 1 or more takes precedence over the global 12000, and 10000 is just
    // past 9999.
    EXPECT_EQ(word(false, 9999), 0xFFFF & ~0x2000 & ~0x0040);
    controller_deadzone = 3277;
    pad_.release_all();
}

}  // namespace
