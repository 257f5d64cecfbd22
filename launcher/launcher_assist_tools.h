// The Assist Tools view (view 5): the switch of the game's optional host mode with the game's own
// disclosure, the fast-forward speed, and the key and gamepad bindings of the game's host
// shortcuts. Games without Assist Tools (the PlayStation game among them) never show it; their
// host shortcuts are bound in the controller view. A click on a binding starts a capture through
// the model; the run loop's event routing completes it (a key, a button, or a chord of buttons).
#pragma once

#include <cstddef>
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;

enum : int32_t { kAssistSpeedFloor = 2 };

// The fast-forward range the view offers: the game's minimum (2 when it gives 0 or less) and its
// maximum (at least the minimum). The speed block shows only when max > min.
void assist_speed_range(const LauncherModel* model, int* min, int* max);
// The SDL scan-code name of a key code; "(unbound)" for 0 or a code without a name.
void assist_key_label(int32_t code, char* out, size_t size);
// The disclosure paragraph: the game's text, or the default one when it gives none.
const char* assist_disclosure(const LauncherModel* model);

void draw_assist_tools(LauncherModel* model, const LauncherTheme& theme);
