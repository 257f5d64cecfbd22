// Host input records. Gamepads are opened by the windowed host set-up; the developer switch that
// merges every device into port 1 is not offered, so it is always off.
#include "audio_input/host_input.h"

PlayerInput g_players[HOST_INPUT_PORTS] = {
    {HOST_INPUT_NONE, "", 1, 3277, nullptr, -1, 0, 0, 0, 0}, {HOST_INPUT_NONE, "", 1, 3277, nullptr, -1, 0, 0, 0, 0},
    {HOST_INPUT_NONE, "", 1, 3277, nullptr, -1, 0, 0, 0, 0}, {HOST_INPUT_NONE, "", 1, 3277, nullptr, -1, 0, 0, 0, 0},
    {HOST_INPUT_NONE, "", 1, 3277, nullptr, -1, 0, 0, 0, 0},
};

int dev_any_input_enabled(void) { return 0; }
