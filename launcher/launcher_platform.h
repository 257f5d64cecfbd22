// The launcher's platform layer: its window with an OpenGL 3.3 core context, the window metrics the
// screens lay out by, frame presentation, images loaded into textures, and the small gamepad layer
// the controller pages read.
//
// One LauncherPlatform per launcher run, owned by the caller: launcher_platform_open fills it and
// launcher_platform_close empties it again, shutting SDL down too unless the host said it keeps
// SDL (launcher_platform_set_quit_sdl(0)). The gamepad layer keeps up to kLauncherPadSlots pads open
// in a table of its own that lives for the process: every launcher_input_poll opens the pads it
// lists and closes those that went away; launcher_input_shutdown closes them all. Everything runs
// on the thread that owns SDL's video subsystem and the context.
#pragma once

#include <cstdint>

struct SDL_Window;

enum : int32_t {
    kLauncherPadSlots = 8,
    kLauncherPadButtons = 21,       // SDL2's game-controller buttons (SDL3 names 26; the rest are extras)
    kLauncherPadRestThreshold = 7999,  // a stick or trigger beyond this is not at rest
};

struct LauncherPlatform {
    SDL_Window* window;  // null when closed
    void* gl_context;    // SDL's OpenGL context, null when closed
    int32_t width, height;              // window coordinates
    int32_t pixel_width, pixel_height;  // drawable size
    float display_scale;                // never 0 or less (stored as 1)
    int32_t quit;                       // the run loop saw a quit or close request
};

struct LauncherTexture {
    uint32_t id;  // 0: none
    int32_t width, height;
};

struct LauncherGamepadInfo {
    int32_t id;  // SDL joystick instance id
    char name[64];
    char guid[40];
    int32_t motion_valid;  // a gyroscope reading was taken this poll
    float motion;          // third gyroscope component
};

extern "C" {

void launcher_platform_set_quit_sdl(int quit_sdl);
// 1 opened (context current, vsync on, metrics read), 0 failed with one "[launcher] ..." line on
// standard error and nothing left open.
int launcher_platform_open(LauncherPlatform* platform, const char* title, int width, int height);
void launcher_platform_refresh_metrics(LauncherPlatform* platform);
void launcher_platform_present(LauncherPlatform* platform);
void launcher_platform_close(LauncherPlatform* platform);

// Images as RGBA textures (the context must be current); id 0 when the file cannot be decoded.
// The colour-key form makes every pixel within tolerance (per channel, below 0 taken as 0) of the
// top-left pixel's colour transparent.
LauncherTexture launcher_texture_load(const char* path);
LauncherTexture launcher_texture_load_colorkey(const char* path, int tolerance);
void launcher_texture_free(LauncherTexture* texture);

// Fills up to min(capacity, kLauncherPadSlots) rows with the connected gamepads in SDL's order and
// returns how many; read_motion also reads (and enables) their gyroscopes.
int launcher_input_poll(LauncherGamepadInfo* rows, int capacity, int read_motion);
// 1 when no button is down and every stick and trigger is within the rest threshold, or the pad
// is not open here.
int launcher_input_gamepad_at_rest(int32_t id);
// Bit i for each gamepad button i that is down; 0 for a pad not open here.
uint32_t launcher_input_gamepad_button_mask(int32_t id);
void launcher_input_shutdown(void);

}  // extern "C"
