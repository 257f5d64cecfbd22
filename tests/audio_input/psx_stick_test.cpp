// Stick conversion: the radial dead zone and anti-dead-zone table, and a gamepad player's four
// stick bytes from real sticks and from remapped stick rows on an SDL virtual gamepad.
#include "audio_input/psx_stick.h"

#include <gtest/gtest.h>

#include <fstream>

#include "audio_input/input_config.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_gamepad.h"

namespace {

TEST(StickConversion, DeadZoneAndAntiDeadZoneTable) {
    struct Case {
        int32_t x, y, deadzone, anti;
        uint8_t bx, by;
    };
    const Case cases[] = {
        {32767, 0, 3277, 0, 0xFF, 0x80},
        {-32768, 0, 3277, 0, 0x00, 0x80},
        {0, -32768, 3277, 0, 0x80, 0x00},
        {3277, 0, 3277, 0, 0x80, 0x80},
        {3278, 0, 3277, 0, 0x80, 0x80},
        {16384, 0, 3277, 0, 184, 0x80},
        {-16384, 0, 3277, 0, 71, 0x80},
        {32767, 32767, 3277, 0, 218, 218},     // a full diagonal lies on the circle
        {-32768, -32768, 3277, 0, 37, 37},
        {3278, 0, 3277, 8000, 159, 0x80},      // the first step out jumps to the anti-dead-zone
        {16384, 0, 3277, 8000, 202, 0x80},
        {32767, 0, 32767, 0, 0x80, 0x80},      // a dead zone of 32767 or more: always centre
        {32767, 0, 40000, 0, 0x80, 0x80},
        {1, 0, 0, 0, 0x80, 0x80},              // through, but still 0x80 after the byte shift
        {0, 0, 0, 0, 0x80, 0x80},
        {32767, 0, -5, 0, 0xFF, 0x80},         // negative dead zones count as 0
        {65535, 0, 3277, 0, 0x80, 0x80},       // axes are taken as 16-bit values: 65535 is -1
        {16384, 0, 3277, 99999, 0xFF, 0x80},   // anti-dead-zone clamped to 32767
    };
    for (const Case& c : cases) {
        uint8_t bx = 1, by = 1;
        psx_stick_to_dualshock(c.x, c.y, c.deadzone, c.anti, &bx, &by);
        EXPECT_EQ(bx, c.bx) << c.x << "," << c.y << " dz " << c.deadzone << " anti " << c.anti;
        EXPECT_EQ(by, c.by) << c.x << "," << c.y << " dz " << c.deadzone << " anti " << c.anti;
    }
}

class GamepadSticks : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sdl_.ok()) << SDL_GetError();
        ASSERT_TRUE(pad_.ok()) << SDL_GetError();
        player_.device = HOST_INPUT_GAMEPAD;
        player_.deadzone = 3277;
        player_.gamepad = SDL_GameControllerOpen(0);
        ASSERT_NE(player_.gamepad, nullptr) << SDL_GetError();
        controller_deadzone = 3277;
        controller_anti_deadzone = 0;
    }
    void TearDown() override {
        if (player_.gamepad) SDL_GameControllerClose(player_.gamepad);
    }
    void load(const std::string& text) {
        TempDir dir;
        std::ofstream(dir.path() / "input.ini") << text;
        testing::internal::CaptureStdout();
        load_input_config(dir.path().c_str());
        testing::internal::GetCapturedStdout();
    }
    std::array<uint8_t, 4> sticks() {
        std::array<uint8_t, 4> b{};
        pad_sticks_for(player_, b.data());
        return b;
    }
    ScopedSdl sdl_;
    VirtualGamepad pad_;
    PlayerInput player_{};
};

using Bytes = std::array<uint8_t, 4>;

TEST_F(GamepadSticks, RealSticksConvertContinuously) {
    load("");
    EXPECT_EQ(sticks(), (Bytes{0x80, 0x80, 0x80, 0x80}));
    pad_.axis(0, 16384);
    pad_.axis(3, -32768);
    EXPECT_EQ(sticks(), (Bytes{184, 0x80, 0x80, 0x00}));
    // The player's threshold, or the global one when below 1, and the anti-dead-zone.
    player_.deadzone = 20000;
    EXPECT_EQ(sticks(), (Bytes{0x80, 0x80, 0x80, 0x00}));
    player_.deadzone = 0;
    controller_anti_deadzone = 8000;
    EXPECT_EQ(sticks(), (Bytes{202, 0x80, 0x80, 0x00}));
}

TEST_F(GamepadSticks, RemappedRowsGiveFullDeflections) {
    // ls_up read from the right stick: the left stick becomes remapped, the right one stays real.
    load("[mapping]\nls_up = righty-\n");
    pad_.axis(3, -16384);
    EXPECT_EQ(sticks(), (Bytes{0x80, 0x00, 0x80, 71}));
    pad_.release_all();
    pad_.axis(1, 3000);  // within the threshold
    EXPECT_EQ(sticks(), (Bytes{0x80, 0x80, 0x80, 0x80}));
    pad_.axis(1, 4000);
    pad_.axis(0, -4000);
    EXPECT_EQ(sticks(), (Bytes{0x00, 0xFF, 0x80, 0x80}));
    pad_.axis(0, 4000);
    EXPECT_EQ(sticks(), (Bytes{0xFF, 0xFF, 0x80, 0x80}));
    pad_.release_all();

    // An emptied row makes the stick remapped: left can no longer be reached, right still can.
    load("[mapping]\nls_left = none\n");
    pad_.axis(0, -32768);
    EXPECT_EQ(sticks()[0], 0x80);
    pad_.axis(0, 32767);
    EXPECT_EQ(sticks()[0], 0xFF);
    pad_.release_all();

    // Buttons drive a remapped stick; down beats up when both are held.
    load("[mapping]\nrs_up = y\nrs_down = a\n");
    pad_.button(3, true);
    EXPECT_EQ(sticks(), (Bytes{0x80, 0x80, 0x80, 0x00}));
    pad_.button(0, true);
    EXPECT_EQ(sticks(), (Bytes{0x80, 0x80, 0x80, 0xFF}));
    pad_.release_all();
}

TEST_F(GamepadSticks, PerGuidMapsDecideThePlayersSticks) {
    load("[mapping." + pad_.guid() + "]\nrs_left = x\n");
    std::snprintf(player_.guid, sizeof player_.guid, "%s", pad_.guid().c_str());
    pad_.button(2, true);
    EXPECT_EQ(sticks()[2], 0x00);
    player_.guid[0] = 0;  // the default map: real sticks, button x moves nothing
    EXPECT_EQ(sticks()[2], 0x80);
    pad_.release_all();
}

}  // namespace
