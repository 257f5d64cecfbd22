// The first-run setup wizard (see launcher_wizard.h).
//
// Each frame draw_setup_wizard_modal polls the background job first (progress, the chain from
// generate into rebuild, reopening the wizard when a job ends, the relaunch code after a finished
// rebuild), then draws exactly one page: "Setup progress" while a job runs, else the popup
// "First-run setup" with the build-tools or the media page. A button that starts a job closes
// the popup and draws the progress page in the same frame. Texts, buttons and tooltips go through
// small helpers that also note them in s_log, the record of the last frame.
#include "launcher/launcher_wizard.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "audio_input/sdl_compat.h"
#include "launcher/launcher_dashboard.h"
#include "launcher/launcher_file_picker.h"
#include "launcher/launcher_job.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_native_picker.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_widgets.h"

// Runs first-run setup as ImGui modals rebuilt each frame from LauncherModel: a click changes the
// model, and the next decision reads it back. draw_setup_wizard_modal is the entry point; it picks
// the page from job_running, wizard_open, wizard_step and the inline picker's state. The page
// functions report whether a job began, and the entry point turns that, a finished setup or a
// changed exit code into closing the popup. State kept here is small and unsynchronised: the item
// log, refilled each frame, and the layout values that carry the steps' measured height from one
// frame to the next. Calls therefore belong on the thread that owns the ImGui frame.
static const char* const kWizardTitle = "First-run setup";
// Both titles are also the ImGui popup names. OpenPopup, IsPopupOpen and BeginPopupModal find a
// popup by hashing this string, so they must all be given the same constant.
static const char* const kProgressTitle = "Setup progress";

// The lengths of these four arrays are passed as plain numbers where they are used: 2 here, 1 for
// kZipPatterns, 3 for kPsxDiscPrep and 7 for kDumpPatterns. Adding or removing a pattern means
// changing the number at the call as well, or the picker reads past the end or misses an entry.
static const char* const kBiosPatterns[] = {"*.bin", "*.rom"};
static const char* const kZipPatterns[] = {"*.zip"};
static const char* const kPsxDiscPrep[] = {"*.cue", "*.bin", "*.car"};
static const char* const kDumpPatterns[] = {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*"};

static const char* const kToolchainRepo = "vintaro-dev/toolchains";
static const char* const kToolchainRepoUrl = "https://github.com/vintaro-dev/toolchains";
static const char* const kToolchainReleasesUrl = "https://github.com/vintaro-dev/toolchains/releases";
static const char* const kRedumperUrl = "https://github.com/superg/redumper";

static WizardItem s_log[kWizardLogItems];
static int s_log_count;

int launcher_wizard_log_count(void) { return s_log_count; }

// The pointer leads into the static array, so its contents are overwritten when the next frame is
// drawn. A caller that needs an item for longer must copy it. An index outside the current frame's
// count gives null.
const WizardItem* launcher_wizard_log_item(int index) {
    return index >= 0 && index < s_log_count ? &s_log[index] : nullptr;
}

static void note(WizardItemKind kind, int role, bool enabled, float value, const char* text) {
    // A full log drops further items silently; drawing goes on, only the record is cut short.
    if (s_log_count >= kWizardLogItems) return;
    WizardItem& it = s_log[s_log_count++];
    it.kind = kind;
    it.role = role;
    it.enabled = enabled ? 1 : 0;
    it.value = value;
    // Text longer than the slot is truncated, and a null text is stored as an empty string.
    std::snprintf(it.text, sizeof it.text, "%s", text ? text : "");
    // Slots are reused from frame to frame, so the old rectangle has to go. An entry with no
    // mark_rect call after it, such as a tooltip, then reads as four zeros and not as the place of
    // an earlier item.
    std::memset(it.rect, 0, sizeof it.rect);
}

// The rect of the item just drawn, for the last note.
static void mark_rect(void) {
    // ImGui reports the rectangle of the last submitted item, so this must run right after the
    // widget and before another note or widget.
    if (s_log_count == 0) return;
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    float* r = s_log[s_log_count - 1].rect;
    r[0] = a.x, r[1] = a.y, r[2] = b.x, r[3] = b.y;
}

/* ---------------------------------------------------------------------------------------------
 * Texts of a platform.
 * ------------------------------------------------------------------------------------------- */

bool setup_plat_contains_ci(const char* text, const char* word) {
    // An empty word matches at the first position of a non-empty text, while an empty or null text
    // matches nothing.
    if (!text || !text[0] || !word) return false;
    const size_t n = std::strlen(text), w = std::strlen(word);
    // The bound is a sum because the lengths are unsigned: n - w would wrap for a word longer than
    // the text. With "GBA" and "PLAYSTATION" the test is 0 + 11 <= 3, so the loop never starts.
    for (size_t i = 0; i + w <= n; i++) {
        size_t k = 0;
        // The casts matter because tolower is undefined for negative values, which a plain char
        // can hold for bytes above 127 in UTF-8 text.
        while (k < w && std::tolower(static_cast<unsigned char>(text[i + k])) ==
                            std::tolower(static_cast<unsigned char>(word[k])))
            k++;
        if (k == w) return true;
    }
    return false;
}

// The result indexes kKindTexts. Groups are tried in order and the first hit wins, so "Nintendo
// Game Boy Advance" fails the PlayStation words and stops at the second group. A null, empty or
// unknown name ends as kSetupKindOther.
int setup_platform_kind(const char* name) {
    for (const char* w : {"PLAYSTATION", "PSX", "PS1"})
        if (setup_plat_contains_ci(name, w)) return kSetupKindPsx;
    for (const char* w : {"GAME BOY ADVANCE", "GBA"})
        if (setup_plat_contains_ci(name, w)) return kSetupKindGba;
    for (const char* w : {"SUPER NINTENDO", "SNES"})
        if (setup_plat_contains_ci(name, w)) return kSetupKindSnes;
    return kSetupKindOther;
}

// Returns out when there is something to warn about, else null with out untouched. It looks only
// at the name's ending and never opens the file.
const char* setup_track_image_warning(const char* path, char* out, size_t out_size) {
    if (!path || !out || out_size == 0) return nullptr;
    const char* dot = std::strrchr(path, '.');
    if (!dot) return nullptr;
    char lower[8] = {};
    const size_t n = std::strlen(dot);
    // The buffer holds seven characters and the terminator. A longer ending could not equal either
    // four-character extension below, so turning it away loses nothing and keeps the copy in
    // bounds.
    if (n >= sizeof lower) return nullptr;
    for (size_t i = 0; i < n; i++) lower[i] = char(std::tolower(static_cast<unsigned char>(dot[i])));
    if (std::strcmp(lower, ".bin") != 0 && std::strcmp(lower, ".img") != 0) return nullptr;
    // The message shows the ending as the user's file spells it: "Track01.BIN" is compared as
    // ".bin" but reported as ".BIN".
    std::snprintf(out, out_size,
                  "You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack discs "
                  "are handled correctly.",
                  dot);
    return out;
}

bool setup_status_is_warning(const char* s) {
    // The match is case-sensitive: "WARNING" must open the text, while the other two phrases may
    // stand anywhere in it. Null counts as no warning.
    return s && (std::strncmp(s, "WARNING", 7) == 0 || std::strstr(s, "Do not close") || std::strstr(s, "DO NOT"));
}

static const char* title_of(const LauncherModel* m) { return m->title[0] ? m->title : "this game"; }
static const char* noun_of(const LauncherModel* m) { return m->media_noun[0] ? m->media_noun : "ROM"; }
static bool text_set(const char* s) { return s && s[0]; }

static bool bios_applies(const LauncherModel* m) { return m->info.needs_bios != 0; }
// Without a profile no disc identity is demanded, so a readable file is then enough for
// media_needed.
static bool checks_disc_identity(const LauncherModel* m) { return m->profile && m->profile->disc_media; }
static bool disc_playable(const LauncherModel* m) {
    return m->disc.verdict == kDiscVerified || m->disc.verdict == kDiscUsableWithWarning;
}
static bool media_readable(const LauncherModel* m) {
    // A size text of "--" marks a chosen path as not readable, so a path alone does not satisfy
    // the media step.
    return m->rom_chosen && m->rom_path[0] && std::strcmp(m->rom_size_text, "--") != 0;
}
static bool media_needed(const LauncherModel* m) {
    // Two levels of proof: a profile without disc media needs only a readable file, while a disc
    // profile also needs a verdict of verified or usable with a warning. A readable disc image
    // with another verdict is still needed.
    return !media_readable(m) || (checks_disc_identity(m) && !disc_playable(m));
}
static bool has_codegen_hook(const LauncherModel* m) { return m->info.prepare_generate || m->info.prepare_disc; }
static bool tools_step_applies(const LauncherModel* m) { return m->toolchain_needed != 0; }
static bool update_offer(const LauncherModel* m) {
    // Skipping hides the offer without clearing the fact that an update exists, so resetting the
    // skipped flag, as the Back button does, brings the offer back.
    return m->toolchain_update_available && !m->toolchain_update_skipped;
}

// Gives the tooltip for the disabled finish button. launcher_model_can_finish_setup makes the
// decision; the tests here only explain it, so a new condition there needs a matching reason here.
// The result points into out and lives as long as that buffer.
const char* setup_finish_blocked_reason(const LauncherModel* m, char* out, size_t out_size) {
    if (!m || !out || out_size == 0 || launcher_model_can_finish_setup(m)) return nullptr;
    if (!m->rom_chosen || !m->rom_path[0]) {
        std::snprintf(out, out_size, "Select a %s first", noun_of(m));
        return out;
    }
    const char* why = nullptr;
    // The first match wins, so the user sees one obstacle at a time. With a job running and the
    // BIOS still unchecked, the text speaks of the job only.
    if (m->job_running) why = "Wait for the current job to finish";
    else if (bios_applies(m) && !m->bios_ok) why = "BIOS check required";
    else if (m->netplay_available && checks_disc_identity(m) && !m->disc.netplay_ok)
        why = "Disc mount / track layout not accepted";
    else if (m->info.setup_required && !m->sources_prepared)
        // The build holds no game yet: say how it gets one, or why it cannot here.
        why = has_codegen_hook(m) ? "Generate from the disc first: this build does not contain the game yet"
                                  : "This build does not contain the game yet, and no generator project was found to "
                                    "make it.\nStart from the project folder (game.toml and "
                                    "krovaneth/krovaneth_cli.py) or set GDR_PROJECT_ROOT to it.";
    // The model refused but no test above explains it: the button stays disabled and shows no
    // tooltip.
    if (!why) return nullptr;
    std::snprintf(out, out_size, "%s", why);
    return out;
}

/* ---------------------------------------------------------------------------------------------
 * Drawing helpers.
 * ------------------------------------------------------------------------------------------- */

static void text(const LauncherTheme* th, int role, const char* s) {
    note(kWizardText, role, true, 0, s);
    ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(th, role));
    ImGui::TextUnformatted(s);
    mark_rect();
    ImGui::PopStyleColor();
}

static void wrapped(const LauncherTheme* th, int role, const char* s) {
    note(kWizardText, role, true, 0, s);
    ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(th, role));
    // A wrap position of 0 means the right edge of the window's content area, so the text follows
    // the popup's width or that of the scrolling child around it.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(s);
    mark_rect();
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

static void plain(const char* s) {
    note(kWizardText, -1, true, 0, s);
    ImGui::TextUnformatted(s);
    mark_rect();
}

static void tooltip(const char* s) {
    note(kWizardTooltip, -1, true, 0, s);
    ImGui::SetTooltip("%s", s);
}

static bool hovered_even_disabled(void) { return ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled); }

// A button that can be disabled; the disabled tooltip shows while it is hovered.
static bool button(const char* label, ImVec2 size, bool enabled, const char* disabled_tip = nullptr) {
    note(kWizardButton, -1, enabled, 0, label);
    if (!enabled) ImGui::BeginDisabled();
    const bool clicked = ImGui::Button(label, size);
    // This has to come before the tooltip call, which adds a note of its own; later, the button's
    // rectangle would be stored on the tooltip's entry.
    mark_rect();
    if (!enabled) ImGui::EndDisabled();
    // ImGui normally reports a disabled item as not hovered, hence the helper with the flag that
    // allows it.
    if (!enabled && disabled_tip && hovered_even_disabled()) tooltip(disabled_tip);
    return clicked && enabled;
}

// A button with the wizard's roomier frame padding.
static bool padded_button(const char* label, ImVec2 size, bool enabled, const char* disabled_tip = nullptr) {
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
    const bool clicked = button(label, size, enabled, disabled_tip);
    ImGui::PopStyleVar();
    return clicked;
}

// A text link that opens its address in the desktop's browser; hovering shows the address.
static void text_link(const LauncherTheme* th, const char* label, const char* url) {
    text(th, kThAccentText, label);
    // Plain text has no ImGui id, but hover and click queries work on the rectangle of the last
    // item. No other widget may come between the text above and these queries.
    if (ImGui::IsItemHovered()) {
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x, b.y), b, ImGui::GetColorU32(theme_colour(th, kThAccentText)));
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        tooltip(url);
    }
    if (ImGui::IsItemClicked()) SDL_OpenURL(url);
}

// "OK" or "Needed", then the path elided from the left (or the empty text) on the same line.
static void status_line(const LauncherTheme* th, bool ok, const char* path, float width, const char* empty,
                        int empty_role) {
    // Lowers the text to the baseline of framed widgets, so the line has a button row's height.
    // The ok mark and the path are independent: a chosen file can stand behind "Needed", and an
    // accepted default with no path behind "OK".
    ImGui::AlignTextToFramePadding();
    text(th, ok ? kThOk : kThWarn, ok ? "OK" : "Needed");
    ImGui::SameLine();
    if (path && path[0]) {
        char shown[kElideScratch];
        // Cutting from the left keeps the file name in view, which tells two long paths apart
        // better than their common folders would.
        elide_left(path, width, shown, sizeof shown);
        text(th, kThText, shown);
    } else {
        text(th, empty_role, empty);
    }
}

static void status_and_error(const LauncherModel* m, const LauncherTheme* th) {
    if (m->job_status[0]) wrapped(th, kThOk, m->job_status);
    if (m->job_error[0]) wrapped(th, kThWarn, m->job_error);
}

static void gap(float h) { ImGui::Dummy(ImVec2(0, h)); }

/* ---------------------------------------------------------------------------------------------
 * Build tools page.
 * ------------------------------------------------------------------------------------------- */

// True when a job was started (the caller closes the popup).
static bool draw_tools_page(LauncherModel* m, const LauncherTheme* th) {
    // Read once for the whole page. A click on Skip further down changes the model, and the texts
    // and buttons of this frame should still agree with each other.
    const bool offer = update_offer(m);
    char line[640];
    text(th, kThAccent, offer ? "Toolchain update" : "Build tools");
    // Both formats take exactly one %s, the title, because they share the argument list. The
    // version line and others reuse this buffer, which works since ImGui has used the text by the
    // time each helper returns.
    std::snprintf(line, sizeof line,
                  offer ? "%s found a newer portable cmake/clang pack. Update now (recommended), keep your current "
                          "install for this session, or install from an offline zip."
                        : "%s builds game sources on your machine. Install the portable cmake/clang pack "
                          "(cmake-clang-v1), or provide a matching zip for offline setup.",
                  title_of(m));
    wrapped(th, kThTextDim, line);
    gap(8);
    plain("1. Portable toolchain");
    wrapped(th, kThTextDim,
            "Automatic download pulls the latest cmake-clang-v1 release and caches it for reuse across titles (no "
            "per-game version pin). Uncheck to browse a local zip instead (for offline machines, grab a release "
            "asset from the repo below).");
    // The versions also show without an offer as soon as one of them is known; a dash stands in
    // for the other.
    if (offer || m->toolchain_installed_version[0] || m->toolchain_newest_version[0]) {
        std::snprintf(line, sizeof line, "Installed: %s   Latest: %s",
                      m->toolchain_installed_version[0] ? m->toolchain_installed_version : "\u2014",
                      m->toolchain_newest_version[0] ? m->toolchain_newest_version : "\u2014");
        text(th, offer ? kThWarn : kThOk, line);
    }
    text(th, kThTextDim, "Source / manual download:");
    ImGui::SameLine();
    text_link(th, kToolchainRepo, kToolchainRepoUrl);

    // ImGui's checkbox needs a bool while the model stores an int, so the value is copied out here
    // and written back only on a toggle.
    bool auto_download = m->toolchain_auto_download != 0;
    const char* box = offer ? "Download toolchain update##tc" : "Download latest portable toolchain##tc";
    note(kWizardButton, -1, true, auto_download ? 1.0f : 0.0f, box);
    const bool toggled = ImGui::Checkbox(box, &auto_download);
    mark_rect();
    if (toggled) {
        m->toolchain_auto_download = auto_download ? 1 : 0;
        // Turning the download back on drops the old error texts, which would otherwise stay under
        // a choice the user has just changed.
        if (auto_download) {
            m->job_error[0] = 0;
            m->setup_error[0] = 0;
        }
    }
    // Reads the model and not the local copy taken earlier; as the toggle has been written back by
    // now, the zip rows appear or vanish in the same frame.
    if (!m->toolchain_auto_download) {
        plain("Toolchain zip");
        wrapped(th, kThTextDim, "Select a cmake-clang-v1 zip from the toolchain repository's releases.");
        text_link(th, "Open vintaro-toolchains releases", kToolchainReleasesUrl);
        status_line(th, m->toolchain_zip_path[0] != 0, m->toolchain_zip_path, 320, "(none selected)", kThTextDim);
        if (padded_button("Browse zip\u2026##tc", ImVec2(0, 0), true))
            request_file_picker(m, kBuiltinPickToolchainZip, "Select cmake-clang-v1 toolchain zip", kZipPatterns, 1,
                                "Toolchain zip archives", true);
    }
    if (m->setup_error[0]) wrapped(th, kThWarn, m->setup_error);
    status_and_error(m, th);
    gap(8);

    bool started = false;
    if (button(offer ? "Update##tc_next" : "Next##tc_next", ImVec2(120, 34), launcher_model_can_advance_toolchain(m),
               "Enable automatic download or select a toolchain zip")) {
        launcher_model_start_ensure_toolchain(m);
        // The answer comes from job_running and not from the click. If the call starts no job, the
        // popup stays open and its error lines can tell why.
        started = m->job_running != 0;
    }
    if (offer) {
        ImGui::SameLine();
        if (button("Skip for now##tc_skip", ImVec2(140, 34), true)) launcher_model_skip_toolchain_update(m);
        if (ImGui::IsItemHovered()) tooltip("Keep the installed toolchain for this session.");
    }
    ImGui::SameLine();
    // Only sets the exit code. The modal sees that it is no longer kLauncherRunning and closes the
    // popup at the end of this frame.
    if (button("Quit", ImVec2(100, 34), true)) m->exit_code = kLauncherQuit;
    return started;
}

/* ---------------------------------------------------------------------------------------------
 * Media page.
 * ------------------------------------------------------------------------------------------- */

struct KindTexts {
    // The format is filled with the title first and the noun second, so a new text must hold two
    // %s in that order. It is null for PlayStation, whose wording draw_media_header writes itself.
    const char* setup_with_bios;  // %s title, %s noun
    const char* bios_heading;
    const char* bios_help;
    const char* bios_picker;
    const char* media_text;  // null for the PS1 note
};

// Rows are picked by the value setup_platform_kind returns, so their order must follow the
// kSetupKind values: other, PlayStation, Game Boy Advance, Super Nintendo. A new kind needs its
// row at the matching place.
static const KindTexts kKindTexts[] = {
    {"%s needs a BIOS image and a playable %s before you can launch. Pick both below (you must legally own these "
     "dumps).",
     "1. BIOS", "Browse for a BIOS image required by this console.", "Select BIOS file", "Select your game ROM file."},
    {nullptr, "1. PlayStation BIOS (optional)",
     "Default: bundled OpenBIOS. Setup auto-selects SCPH1001.BIN if it finds a validated dump beside the install; "
     "otherwise browse for your own (exactly 512 KB).",
     "Select PlayStation BIOS (SCPH1001.BIN)", nullptr},
    {"%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick both below (you must "
     "legally own these dumps).",
     "1. GBA BIOS (required)",
     "Browse for your console's 16 KB BIOS dump (gba_bios.bin). Setup packages do not ship it.",
     "Select GBA BIOS (gba_bios.bin)", "Select your verified Game Boy Advance ROM (.gba)."},
    {"%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you must legally own this "
     "dump).",
     "1. BIOS", "Browse for a BIOS image required by this console.", "Select BIOS file",
     "Select your Super Nintendo ROM (.sfc / .smc)."},
};

static const char* const kPsxDiscNote =
    "This port needs a .cue + .bin dump of the disc, or the official .car re-release image. The track count the "
    "project requires matters: multitrack discs are usually Redump-format dumps, which you can make from your own "
    "disc with the open-source dump tool redumper. A single-track .bin or .iso cannot be converted to multitrack.";

static void draw_media_header(const LauncherModel* m, const LauncherTheme* th, int kind, bool confirm_only) {
    char line[720];
    const bool bios = bios_applies(m);
    if (confirm_only) {
        text(th, kThAccent, bios ? "Confirm BIOS and disc" : "Confirm disc");
        if (kind == kSetupKindPsx && bios)
            std::snprintf(line, sizeof line,
                          "This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and a "
                          "Redump-style .cue with sibling .bin tracks so %s can launch. Your previous disc/BIOS picks "
                          "were cleared from settings.",
                          title_of(m));
        else if (bios)
            std::snprintf(line, sizeof line,
                          "This build is already ready. Confirm a BIOS image and a playable %s below \u2014 previous "
                          "picks were cleared from settings.",
                          noun_of(m));
        else
            std::snprintf(line, sizeof line,
                          "This build is already ready. Confirm a playable %s below \u2014 the previous pick was "
                          "cleared from settings.",
                          noun_of(m));
    } else {
        text(th, kThAccent, "Setup required");
        // This branch must stay ahead of the table lookup below: the PlayStation row has a null
        // format, and passing that to snprintf is undefined.
        if (kind == kSetupKindPsx && bios)
            std::snprintf(line, sizeof line,
                          "%s needs a playable %s before you can launch. This build includes a bundled BIOS "
                          "(OpenBIOS) by default. Setup also looks for a retail SCPH1001.BIN beside the install and "
                          "uses it when found; otherwise OpenBIOS stays selected. Use a Redump-style .cue with "
                          "sibling .bin tracks (an .iso holds no CD audio). Pick your %s below (you must legally own "
                          "these dumps).",
                          title_of(m), noun_of(m), noun_of(m));
        else if (bios)
            std::snprintf(line, sizeof line, kKindTexts[kind].setup_with_bios, title_of(m), noun_of(m));
        else
            std::snprintf(line, sizeof line,
                          "%s needs a playable %s before you can launch. Pick your file below (you must legally own "
                          "this dump).",
                          title_of(m), noun_of(m));
    }
    wrapped(th, kThTextDim, line);
    gap(10);
}

static void draw_bios_step(LauncherModel* m, const LauncherTheme* th, int kind) {
    const KindTexts& k = kKindTexts[kind];
    plain(k.bios_heading);
    wrapped(th, kThTextDim, k.bios_help);
    // For PlayStation an empty path stands for OpenBIOS, so an accepted default reads "OK
    // OpenBIOS". On other consoles an empty path reads "(none selected)".
    status_line(th, m->bios_ok != 0, m->settings.bios_path, 300,
                kind == kSetupKindPsx ? "OpenBIOS" : "(none selected)", kThTextDim);
    if (padded_button("Browse BIOS##setup", ImVec2(120, 32), true))
        request_file_picker(m, kBuiltinPickBios, k.bios_picker, kBiosPatterns, 2, "BIOS image (.bin .rom)", true);
    if (kind == kSetupKindPsx) {
        ImGui::SameLine();
        const bool custom = m->settings.bios_path[0] != 0;
        // An empty path is the request for the bundled BIOS. The button is live only while a
        // custom path is set; in the other case the disabled tooltip explains, which is why the
        // hover text below asks for custom too.
        if (padded_button("Use OpenBIOS##setup", ImVec2(128, 32), custom, "OpenBIOS is already selected."))
            launcher_model_request_bios_path(m, "");
        if (custom && ImGui::IsItemHovered()) tooltip("Switch to bundled OpenBIOS (no rebuild).");
    }
    if (m->bios_status[0])
        wrapped(th, m->bios_crc_warning || m->bios_pick_refused ? kThWarn : kThTextDim, m->bios_status);
    gap(12);
}

static void draw_media_step(LauncherModel* m, const LauncherTheme* th, int kind, bool bios_step) {
    char line[512];
    // Step numbers shift when the console needs no BIOS: media is 2 after a BIOS step and 1
    // without it. draw_generate_step follows with 3 or 2 by the same flag.
    std::snprintf(line, sizeof line, "%s. %s image", bios_step ? "2" : "1", noun_of(m));
    plain(line);
    if (kind == kSetupKindPsx) {
        wrapped(th, kThTextDim, kPsxDiscNote);
        text_link(th, "Open redumper", kRedumperUrl);
    } else {
        wrapped(th, kThTextDim, kKindTexts[kind].media_text);
    }
    // The path appears even when the verdict refuses the image, so the user sees which file is
    // meant beside "Needed". The empty string covers a path left in the model while nothing is
    // chosen.
    status_line(th, !media_needed(m), m->rom_chosen ? m->rom_path : "", 360, "(none selected)", kThText);
    std::snprintf(line, sizeof line, "Browse %s##setup", noun_of(m));
    if (padded_button(line, ImVec2(128, 32), true)) {
        char title[96];
        std::snprintf(title, sizeof title, kind == kSetupKindPsx ? "Select %s (.cue/.bin/.car)" : "Select %s",
                      noun_of(m));
        // Without a profile the picker gets a null pattern list with a count of 0 and no
        // description.
        const LauncherTextList* pats = m->profile ? &m->profile->file_patterns : nullptr;
        request_file_picker(m, kBuiltinPickGame, title, pats ? pats->items : nullptr, pats ? pats->count : 0,
                            m->profile ? m->profile->picker_description : nullptr, true);
    }
    if (lm_disc_media(m)) draw_verdict_block(m, th, ImGui::GetContentRegionAvail().x);
    // line is reused as the warning's buffer; the button label it held has already been drawn. The
    // function fills it only when it returns non-null, so the text below is the warning and not
    // the old label.
    if (kind == kSetupKindPsx && m->rom_chosen &&
        setup_track_image_warning(m->rom_path, line, sizeof line))
        wrapped(th, kThWarn, line);
}

// True when a job was started.
static bool draw_generate_step(LauncherModel* m, const LauncherTheme* th, int kind, bool bios_step) {
    const MirvekLauncherCGameInfo& info = m->info;
    char line[320];
    gap(12);
    const char* number = bios_step ? "3" : "2";
    if (kind == kSetupKindPsx)
        std::snprintf(line, sizeof line, "%s. Generate from disc", number);
    else
        std::snprintf(line, sizeof line, "%s. Convert raw dump (optional)", number);
    plain(line);
    if (text_set(info.prepare_help))
        wrapped(th, kThTextDim, info.prepare_help);
    else if (kind == kSetupKindPsx)
        wrapped(th, kThTextDim,
                "Uses the selected disc image (.cue + track .bin files, or a single-file .bin/.car) with the local "
                "SDK, then verifies digests against the game identity. Always point Generate at the .cue when one "
                "exists.");
    else
        wrapped(th, kThTextDim,
                "If your disc image is a raw dump that this game cannot boot directly, convert it here. Output is "
                "written next to the game.");
    // A label from the game info wins. Otherwise other consoles get the conversion text, and
    // PlayStation gets "Generate & rebuild" only when both hooks exist; with prepare_generate but
    // no rebuild_game it reads "Prepare disc".
    const char* label = text_set(info.prepare_label)                  ? info.prepare_label
                        : kind != kSetupKindPsx                       ? "Convert raw dump\u2026"
                        : info.prepare_generate && info.rebuild_game ? "Generate & rebuild\u2026"
                                                                      : "Prepare disc\u2026";
    char tip[96];
    std::snprintf(tip, sizeof tip, "Select a verified %s first", noun_of(m));
    // Two ways to name the input: a game that offers the prepare step uses the image already
    // chosen above and needs it readable, while the others ask for a separate dump through the
    // native picker.
    if (info.offers_prepare_step) {
        if (button(label, ImVec2(240, 32), media_readable(m), tip)) launcher_model_start_prepare_disc(m, m->rom_path);
    } else if (button(label, ImVec2(240, 32), true)) {
        static char s_pick[kPickBufBytes];
        const bool psx = kind == kSetupKindPsx;
        // Only a result of 1 starts the job; with any other result nothing happens and the page
        // stays. The pattern counts 3 and 7 must match the two arrays.
        if (launcher_pick_file(psx ? "Select disc (.cue/.bin/.car)" : "Select raw disc dump to convert",
                               psx ? kPsxDiscPrep : kDumpPatterns, psx ? 3 : 7,
                               psx ? "PlayStation disc (.cue/.bin/.car)" : "Disc dump", s_pick, sizeof s_pick) == 1)
            launcher_model_start_prepare_disc(m, s_pick);
    }
    // Covers both branches and also a click that led to no job, since the model's flag is the only
    // evidence used.
    return m->job_running != 0;
}

// True when a job was started; *finished when the wizard closed.
// The popup's greatest height (set each frame by the modal) and the steps' own height at the last
// frame. Steps that fit are drawn as they are; steps taller than what is left above the buttons
// scroll in a child of that height, so that the buttons stay in sight whatever the window's height.
static float s_wizard_max_h, s_steps_h;
static bool s_steps_child;
static float s_steps_top;

static void begin_wizard_steps(float buttons_h) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // The title bar, both paddings, the button row and one spacing come off the popup's limit.
    // With a limit of 662, a frame height of 20, padding 8, spacing 4 and buttons_h 52, room is
    // 662 - 20 - 16 - 52 - 4 = 570: steps of 600 scroll, steps of 500 do not.
    const float room = s_wizard_max_h - ImGui::GetFrameHeight() - 2 * style.WindowPadding.y - buttons_h -
                       style.ItemSpacing.y;
    // Decided from the height measured last frame, as this frame's is not known until the steps
    // are drawn. The choice is stored because s_steps_h changes before the end call, and testing
    // it again there could leave BeginChild and EndChild unpaired. With 60 pixels or less left, no
    // child is made.
    s_steps_child = s_steps_h > room && room > 60.0f;
    if (s_steps_child) ImGui::BeginChild("##wizard_steps", ImVec2(0, room), false);
    s_steps_top = ImGui::GetCursorPosY();
}

static void end_wizard_steps(void) {
    // Window-local positions: the whole height of the steps, scrolled or not.
    s_steps_h = ImGui::GetCursorPosY() - s_steps_top;
    // ImGui wants EndChild for each BeginChild whatever that returned. The height must be taken
    // before this line, while the cursor still belongs to the child.
    if (s_steps_child) ImGui::EndChild();
}

static bool draw_media_page(LauncherModel* m, const LauncherTheme* th, bool* finished) {
    const int kind = setup_platform_kind(m->platform_name);
    const bool confirm_only = launcher_model_setup_media_confirm_only(m) != 0;
    const bool bios_step = bios_applies(m);
    // Reserves what is drawn below the steps: the 34 pixel buttons, the 14 pixel gap above them
    // and the spacing between the two. Changing either size further down means changing it here.
    begin_wizard_steps(34 + 14 + ImGui::GetStyle().ItemSpacing.y);
    draw_media_header(m, th, kind, confirm_only);
    if (bios_step) draw_bios_step(m, th, kind);
    draw_media_step(m, th, kind, bios_step);
    bool started = false;
    // A build that only needs its media confirmed already holds the game, so the generate step is
    // left out even when the hooks exist.
    if (!confirm_only && has_codegen_hook(m)) started = draw_generate_step(m, th, kind, bios_step);
    if (started) {
        // The early return must still close the scrolling child; otherwise EndPopup would meet an
        // unfinished child window.
        end_wizard_steps();
        return true;
    }
    gap(4);
    status_and_error(m, th);
    end_wizard_steps();
    gap(14);

    if (tools_step_applies(m)) {
        if (button("Back", ImVec2(100, 34), true)) {
            // Going back also undoes a skipped update, so the tools page can offer it again, and
            // clears the job texts, which that page would otherwise show as its own.
            m->wizard_step = 0;
            m->toolchain_update_skipped = 0;
            m->job_status[0] = 0;
            m->job_error[0] = 0;
        }
        ImGui::SameLine();
    }
    const char* label =
        confirm_only ? (bios_applies(m) ? "Confirm BIOS and disc" : "Confirm disc") : "Continue to launcher";
    char why[256];
    // Null when setup can finish, which suits the button: an enabled one needs no disabled
    // tooltip.
    const char* reason = setup_finish_blocked_reason(m, why, sizeof why);
    // Both the click and the model's own finish call must succeed. *finished is never set to false
    // here, so the caller has to initialise it.
    if (button(label, ImVec2(220, 34), launcher_model_can_finish_setup(m), reason) &&
        launcher_model_finish_setup(m))
        *finished = true;
    ImGui::SameLine();
    if (button("Quit", ImVec2(100, 34), true)) m->exit_code = kLauncherQuit;
    return false;
}

/* ---------------------------------------------------------------------------------------------
 * The popups.
 * ------------------------------------------------------------------------------------------- */

static void centre_next(void) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // Applies to the next window begun, so it goes before BeginPopupModal. The pivot of one half
    // puts the popup's middle, not its corner, on the point: (640, 360) for a 1280 x 720 viewport
    // at the origin. Doing so each frame keeps it centred as its height changes.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
}

// Closes a popup of ours that is open but should not show this frame.
static void close_if_open(const char* name) {
    if (!ImGui::IsPopupOpen(name)) return;
    // CloseCurrentPopup works only from inside the popup, so it is begun once more just to be
    // closed. Nothing is noted, and the log does not list it.
    if (ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
}

void draw_setup_progress_modal(LauncherModel* m, const LauncherTheme* th) {
    if (!m || !th) return;
    note(kWizardPopup, -1, true, 0, kProgressTitle);
    // Opens itself on demand, so the frame that starts a job and the frames that follow can use
    // the same call.
    if (!ImGui::IsPopupOpen(kProgressTitle)) ImGui::OpenPopup(kProgressTitle);
    centre_next();
    // Equal minimum and maximum widths fix the width, while the height stays free to fit the text.
    ImGui::SetNextWindowSizeConstraints(ImVec2(kProgressWidth, 0), ImVec2(kProgressWidth, FLT_MAX));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize;
    // EndPopup belongs only to a Begin that returned true, so a false result must leave here.
    if (!ImGui::BeginPopupModal(kProgressTitle, nullptr, flags)) return;
    const char* title = m->job_title[0]                 ? m->job_title
                        : text_set(m->info.prepare_label) ? m->info.prepare_label
                                                          : "Setup";
    text(th, kThAccent, title);
    char line[256];
    std::snprintf(line, sizeof line, "Please wait \u2014 %s is working. Do not close this window.", title_of(m));
    wrapped(th, kThTextDim, line);
    gap(8);
    if (m->job_status[0])
        wrapped(th, setup_status_is_warning(m->job_status) ? kThWarn : kThAccent, m->job_status);
    else
        text(th, kThAccent, "Working\u2026");
    gap(8);
    // A negative job_progress means that no fraction is known, and the bar then shows job_phase. A
    // progress of 0.4 draws 40 percent; -1 with a phase of 0.7 draws 70 percent and is noted as
    // "indeterminate".
    const float fraction = m->job_progress >= 0.0f ? m->job_progress : m->job_phase;
    note(kWizardProgress, kThAccent, true, fraction, m->job_progress >= 0.0f ? "fraction" : "indeterminate");
    // A width of -FLT_MIN stretches the bar to the right edge, and the empty overlay text replaces
    // ImGui's default percentage.
    ImGui::ProgressBar(fraction, ImVec2(-FLT_MIN, 0), "");
    if (m->job_error[0]) wrapped(th, kThWarn, m->job_error);
    ImGui::EndPopup();
}

void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme* th) {
    // Cleared before the early returns, so a frame that draws no wizard leaves an empty log and
    // not the items of the last visible one.
    s_log_count = 0;
    if (!m || !th || !m->info.codegen_host) return;
    // With the wizard shut and no job there is nothing to poll; a popup left open from an earlier
    // frame is still closed, since it would go on blocking the launcher behind it.
    if (!m->wizard_open && !m->job_running) {
        close_if_open(kWizardTitle);
        close_if_open(kProgressTitle);
        return;
    }
    // job_running, wizard_open and exit_code must be read again after this call, because it can
    // change them. Values kept from before would draw the page of a job that has just ended.
    launcher_model_poll_prepare_disc(m);
    if (m->job_running) {
        close_if_open(kWizardTitle);
        draw_setup_progress_modal(m, th);
        return;
    }
    close_if_open(kProgressTitle);
    if (!m->wizard_open || m->exit_code == kLauncherRelaunch) {
        close_if_open(kWizardTitle);
        return;
    }

    // An embedded picker takes over this popup's contents at its own width and does not open
    // another window on top.
    const bool picker_inline = g_rom_picker.open && g_rom_picker.embedded;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const float width = float(picker_inline ? kWizardPickerWidth : kWizardWidth);
    // Leaves a margin of 8 percent of the work area: a height of 720 allows 662.4. The lower bound
    // of 1 keeps the constraint positive for a minimised or empty window.
    const float max_h = std::max(1.0f, vp->WorkSize.y * 0.92f);
    s_wizard_max_h = max_h;
    note(kWizardPopup, -1, true, 0, kWizardTitle);
    if (!ImGui::IsPopupOpen(kWizardTitle)) {
        // A popup opening anew measures its steps afresh: the height an earlier one left would
        // scroll them in a child for a frame, and the buttons would move under the pointer.
        s_steps_h = 0;
        ImGui::OpenPopup(kWizardTitle);
    }
    centre_next();
    ImGui::SetNextWindowSizeConstraints(ImVec2(std::max(float(kWizardMinWidth), width), 0), ImVec2(width, max_h));
    if (!ImGui::BeginPopupModal(kWizardTitle, nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize))
        return;
    bool started = false, finished = false;
    if (picker_inline)
        draw_builtin_rom_picker_contents(m, th, false);
    else if (tools_step_applies(m) && m->wizard_step == 0)
        started = draw_tools_page(m, th);
    else
        started = draw_media_page(m, th, &finished);
    // An exit code set by Quit closes the popup here too. This has to happen before EndPopup,
    // while the wizard is still the current popup.
    if (started || finished || m->exit_code != kLauncherRunning) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    // Drawn after EndPopup so that the progress popup opens at the outer level. Opened inside the
    // wizard it would be its child with a different id, and the checks in later frames would not
    // find it.
    if (started) draw_setup_progress_modal(m, th);
}
