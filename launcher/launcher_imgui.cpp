// The launcher's run loop. The pages are not drawn yet: every frame waits up to 16 ms for SDL's
// events (a quit or close request ends the run as a quit), refreshes the window metrics, polls
// the gamepads and the background job, clears the window to the theme's background, runs the
// automation script's step and presents. The loop ends when the model's exit code is set or the window was asked to close.
#include "launcher/launcher_imgui.h"

#include "audio_input/sdl_compat.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_gl.h"
#include "launcher/launcher_job.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ng_capi.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"

static LauncherGamepadInfo g_pads[kLauncherPadSlots];
static int g_pad_count;

static void route_event(LauncherPlatform* platform, const SDL_Event& e) {
    if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) platform->quit = 1;
}

static void draw_frame(const LauncherPlatform* platform, const LauncherTheme* theme) {
    using namespace launcher_gl;
    const float* bg = theme->colors[0];
    glViewport(0, 0, platform->pixel_width, platform->pixel_height);
    glClearColor(bg[0], bg[1], bg[2], bg[3]);
    glClear(GL_COLOR_BUFFER_BIT);
}

int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme) {
    if (!platform || !model || !theme) return kLauncherQuit;
    launcher_boot_timing_mark("mvu:backend_run:begin");
    launcher_debug_init();
    bool first_swap = true;
    while (model->exit_code == kLauncherRunning && !platform->quit) {
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, 16)) {
            do route_event(platform, e);
            while (SDL_PollEvent(&e));
        }
        launcher_platform_refresh_metrics(platform);
        g_pad_count = launcher_input_poll(g_pads, kLauncherPadSlots, model->info.offers_gyro);
        launcher_model_poll_prepare_disc(model);
        draw_frame(platform, theme);
        launcher_debug_step(platform, model);
        launcher_platform_present(platform);
        if (first_swap) launcher_boot_timing_mark("mvu:first_swap");
        first_swap = false;
    }
    if (model->exit_code == kLauncherRunning) model->exit_code = kLauncherQuit;
    launcher_input_shutdown();
    g_pad_count = 0;
    return model->exit_code;
}
