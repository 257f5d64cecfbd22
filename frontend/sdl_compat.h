// The one include of SDL. The runtime is written against SDL3's names; this header maps the ones it
// uses onto SDL2, which is what Debian 12 ships.
#pragma once

#include <SDL2/SDL.h>
