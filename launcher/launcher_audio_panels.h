// The audio, system and identity panels: sample rate, volume, output device, high-quality SPU and
// language; the BIOS choice with the way back to OpenBIOS and the FMV playback optimisation; the
// name other players see online. Each draws into the current window and edits the model.
#pragma once

struct LauncherModel;
struct LauncherTheme;

void draw_audio_controls(LauncherModel* model, const LauncherTheme& theme);
void draw_system_controls(LauncherModel* model, const LauncherTheme& theme);
void draw_identity_controls(LauncherModel* model, const LauncherTheme& theme);

// The "Use OpenBIOS" button of the PlayStation system panel: enabled, and its tooltip.
struct SystemButtonState {
    bool enabled;
    const char* tooltip;
};
SystemButtonState system_use_openbios_state(const LauncherModel* model);
SystemButtonState system_pgo_state(const LauncherModel* model);
