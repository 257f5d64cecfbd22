// The launcher's gamepad layer on SDL's virtual gamepads (dummy video driver, no display): the
// pad list with its GUID, buttons and the at-rest rule with its threshold, the slot closed after
// an unplug, and the capacity limits.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_platform.h"
#include "tests/support/virtual_gamepad.h"

namespace {

class LauncherInput : public testing::Test {
protected:
    // Runs before the members are destroyed, so the launcher lets go of its pads while sdl_ is
    // still alive.
    void TearDown() override { launcher_input_shutdown(); }
    ScopedSdl sdl_{false};
};

TEST_F(LauncherInput, OnePadIsOneRowWithItsGuid) {
    ASSERT_TRUE(sdl_.ok()) << SDL_GetError();
    VirtualGamepad pad("Launcher Pad", 0x4321);
    ASSERT_TRUE(pad.ok()) << SDL_GetError();
    LauncherGamepadInfo rows[kLauncherPadSlots];
    ASSERT_EQ(launcher_input_poll(rows, kLauncherPadSlots, 0), 1);
    EXPECT_EQ(rows[0].id, pad.instance_id());
    EXPECT_STREQ(rows[0].guid, pad.guid().c_str());
    // An SDL joystick GUID is 16 bytes, written as 32 hex digits.
    EXPECT_EQ(std::string(rows[0].guid).size(), 32u);
    EXPECT_STREQ(rows[0].name, "Launcher Pad");
    EXPECT_EQ(rows[0].motion_valid, 0);  // read_motion off; a virtual pad has no gyroscope either
    EXPECT_EQ(launcher_input_poll(rows, kLauncherPadSlots, 1), 1);
    EXPECT_EQ(rows[0].motion_valid, 0);
}

// A poll opens the pad; after that the mask and the at-rest answer follow the pad's state without
// another poll. Bit n of the mask is SDL button n: A is 0 and D-pad left is 13, so both held give
// 1 + 8192 = 8193.
TEST_F(LauncherInput, ButtonsAndTheRestThreshold) {
    ASSERT_TRUE(sdl_.ok()) << SDL_GetError();
    VirtualGamepad pad;
    ASSERT_TRUE(pad.ok()) << SDL_GetError();
    const int32_t id = pad.instance_id();
    // Not opened by a poll yet: at rest, no buttons.
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(launcher_input_gamepad_at_rest(id), 1);
    EXPECT_EQ(launcher_input_gamepad_button_mask(id), 0u);
    LauncherGamepadInfo rows[kLauncherPadSlots];
    ASSERT_EQ(launcher_input_poll(rows, kLauncherPadSlots, 0), 1);
    EXPECT_EQ(launcher_input_gamepad_button_mask(id), 1u << SDL_CONTROLLER_BUTTON_A);
    EXPECT_EQ(launcher_input_gamepad_at_rest(id), 0);
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    EXPECT_EQ(launcher_input_gamepad_button_mask(id),
              (1u << SDL_CONTROLLER_BUTTON_A) | (1u << SDL_CONTROLLER_BUTTON_DPAD_LEFT));
    pad.release_all();
    EXPECT_EQ(launcher_input_gamepad_button_mask(id), 0u);
    EXPECT_EQ(launcher_input_gamepad_at_rest(id), 1);

    // A stick counts as moved from a deflection of 8000 in either direction, so 7999 and -7999
    // still rest while 8000 and -8000 do not. The rows touch all four stick axes.
    const struct {
        int axis;
        int16_t value;
        bool at_rest;
    } kAxes[] = {
        {SDL_CONTROLLER_AXIS_LEFTX, 7999, true},    {SDL_CONTROLLER_AXIS_LEFTX, 8000, false},
        {SDL_CONTROLLER_AXIS_LEFTX, -7999, true},   {SDL_CONTROLLER_AXIS_LEFTX, -8000, false},
        {SDL_CONTROLLER_AXIS_LEFTY, 8000, false},   {SDL_CONTROLLER_AXIS_RIGHTX, -8000, false},
        {SDL_CONTROLLER_AXIS_RIGHTY, 7999, true},   {SDL_CONTROLLER_AXIS_RIGHTY, 32767, false},
    };
    for (const auto& c : kAxes) {
        pad.axis(c.axis, c.value);
        EXPECT_EQ(launcher_input_gamepad_at_rest(id), c.at_rest ? 1 : 0) << "axis " << c.axis << " at " << c.value;
        // Back to the centre, or the next row would be judged with this axis still deflected.
        pad.axis(c.axis, 0);
    }
    for (int trigger : {SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT}) {
        // A pulled trigger breaks the rest as a stick does, although triggers have no bit in the
        // button mask.
        pad.trigger(trigger, 20000);
        EXPECT_EQ(launcher_input_gamepad_at_rest(id), 0) << "trigger " << trigger;
        pad.trigger(trigger, 0);
        EXPECT_EQ(launcher_input_gamepad_at_rest(id), 1) << "trigger " << trigger;
    }
}

TEST_F(LauncherInput, AnUnpluggedPadIsClosedByTheNextPoll) {
    ASSERT_TRUE(sdl_.ok()) << SDL_GetError();
    VirtualGamepad pad;
    ASSERT_TRUE(pad.ok()) << SDL_GetError();
    const int32_t id = pad.instance_id();
    LauncherGamepadInfo rows[kLauncherPadSlots];
    ASSERT_EQ(launcher_input_poll(rows, kLauncherPadSlots, 0), 1);
    // B is still held when the pad goes. The zero mask at the end therefore shows that a lost pad
    // does not leave a button stuck down.
    pad.button(SDL_CONTROLLER_BUTTON_B, true);
    pad.detach();
    // Until the next poll the launcher's slot still holds the pad open.
    EXPECT_NE(SDL_GameControllerFromInstanceID(id), nullptr);
    // This poll both reports the empty list and closes the pad left in the slot.
    EXPECT_EQ(launcher_input_poll(rows, kLauncherPadSlots, 0), 0);
    EXPECT_EQ(SDL_GameControllerFromInstanceID(id), nullptr);  // nobody has it open any more
    EXPECT_EQ(launcher_input_gamepad_button_mask(id), 0u);
    EXPECT_EQ(launcher_input_gamepad_at_rest(id), 1);
}

TEST_F(LauncherInput, CapacityLimits) {
    ASSERT_TRUE(sdl_.ok()) << SDL_GetError();
    LauncherGamepadInfo rows[20];
    // Fills the rows with a pattern, so an id the poll has not written reads 0x5A5A5A5A.
    std::memset(rows, 0x5A, sizeof rows);
    // No room, a negative capacity and no array each give 0 without a write, even before any pad
    // is connected.
    EXPECT_EQ(launcher_input_poll(rows, 0, 0), 0);
    EXPECT_EQ(launcher_input_poll(rows, -1, 0), 0);
    EXPECT_EQ(launcher_input_poll(nullptr, 8, 0), 0);
    EXPECT_EQ(rows[0].id, 0x5A5A5A5A);  // nothing touched
    std::vector<std::unique_ptr<VirtualGamepad>> pads;
    // Nine pads are one more than there are slots, and each has its own product id, 0x100 to
    // 0x108.
    for (int i = 0; i < 9; i++) {
        pads.push_back(std::make_unique<VirtualGamepad>("Pad", uint16_t(0x100 + i)));
        ASSERT_TRUE(pads.back()->ok()) << SDL_GetError();
    }
    // The array has room for 20, so the limit met here is the number of slots, not the caller's
    // capacity.
    EXPECT_EQ(launcher_input_poll(rows, 20, 0), kLauncherPadSlots);
    EXPECT_EQ(rows[kLauncherPadSlots].id, 0x5A5A5A5A);  // rows past the eighth untouched
    for (int i = 0; i < kLauncherPadSlots; i++) EXPECT_EQ(rows[i].id, pads[size_t(i)]->instance_id()) << i;
    // A smaller capacity also shrinks what is held open: pads 3 to 7, opened by the poll before,
    // are closed again, and the first three stay.
    EXPECT_EQ(launcher_input_poll(rows, 3, 0), 3);
    // Only the three listed pads stay open.
    EXPECT_EQ(SDL_GameControllerFromInstanceID(pads[3]->instance_id()), nullptr);
    EXPECT_NE(SDL_GameControllerFromInstanceID(pads[2]->instance_id()), nullptr);
}

}  // namespace
