// The first-run setup wizard: the modal page that takes a setup host from "nothing built" to a
// playable build. It has three pages and the model decides which one shows:
//   progress    while the background job runs (toolchain install, generate, rebuild);
//   build tools while the game needs the portable toolchain and that step is not passed;
//   media       otherwise: BIOS, disc, the generate step, and the way out to the launcher.
// The wizard is drawn only for a game that offers it (a code-generation host) and only while it
// is open or a job runs; it cannot be dismissed except through its buttons. Every change goes
// through the model's operations; the wizard keeps no state of its own beyond the record of what
// it drew in the last frame (for tests and scripted checks).
#pragma once

#include <cstddef>
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;

enum : int32_t {
    kWizardWidth = 640,
    kWizardPickerWidth = 720,  // while the built-in file picker is drawn inside it
    kWizardMinWidth = 520,
    kProgressWidth = 480,
    kWizardLogItems = 96,
    kWizardLogText = 320,
};

// Platform kinds of the wizard's texts.
enum : int32_t { kSetupKindOther = 0, kSetupKindPsx = 1, kSetupKindGba = 2, kSetupKindSnes = 3 };

// Once per frame, after the footer.
void draw_setup_wizard_modal(LauncherModel* model, const LauncherTheme* theme);
// The progress page of a running job.
void draw_setup_progress_modal(LauncherModel* model, const LauncherTheme* theme);

// True when word occurs in text, ASCII letters compared without case; false for an empty text.
bool setup_plat_contains_ci(const char* text, const char* word);
// The kind of a platform display name.
int setup_platform_kind(const char* platform_name);
// The track-image warning for a picked path (".bin" or ".img" in any case), null when none.
const char* setup_track_image_warning(const char* path, char* out, size_t out_size);
// Why "Continue to launcher" is disabled (first rule that applies), null when it is enabled or
// no rule explains it.
const char* setup_finish_blocked_reason(const LauncherModel* model, char* out, size_t out_size);
// Whether a progress status line is drawn in the warn colour.
bool setup_status_is_warning(const char* status);

// What the wizard drew in the last frame, in order.
enum WizardItemKind : int32_t { kWizardText = 0, kWizardButton, kWizardTooltip, kWizardProgress, kWizardPopup };
struct WizardItem {
    WizardItemKind kind;
    int32_t role;     // theme colour of a text (-1: the default text colour)
    int32_t enabled;  // buttons
    float value;      // progress bars: the fraction shown; check boxes: 1 ticked
    float rect[4];    // screen x0, y0, x1, y1 of a text or button
    char text[kWizardLogText];
};
int launcher_wizard_log_count(void);
const WizardItem* launcher_wizard_log_item(int index);
