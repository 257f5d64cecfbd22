// Building the launcher model, committing it, views and restoring defaults.
//
// launcher_model_init runs once per launcher run, in a fixed order: keep the game information
// (clamped), copy and validate the settings, settle the netplay page, choose the system profile,
// then settle every offered setting, take the game file and memory cards, check the BIOS, and
// decide whether the setup wizard opens and at which step. The media and BIOS steps are the ones
// the screens also call later (launcher_media.cpp).
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_ng_capi.h"

// Indexed by the view constants, so the entries must stay in their order. The size is fixed by
// kLauncherViewCount: a name too many fails to compile, but a name too few compiles and leaves a
// null pointer at the end. The same holds for kHotkeyNames below.
const char* const kViewNames[kLauncherViewCount] = {
    "Dashboard", "Settings", "Controller", "Netplay", "Mods", "Assist Tools", "Credits",
};
const char* const kHotkeyNames[kLauncherHotkeyCount] = {
    "Fullscreen",    "Reset",           "Pause",           "Pause (dimmed)",    "Fast-forward", "Window bigger",
    "Window smaller", "Volume up",      "Volume down",     "FPS readout",       "Toggle renderer",
    "Solar level up", "Solar level down", "Resume live solar", "Rewind",          "Save states menu",
};
static const char* const kButtonNames[] = {
    "Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select",
};
// Parallel to kButtonNames, index by index: entry 4 is button "A" on key "X", entry 11 is "Select"
// on "RShift". Reordering one table means reordering the other.
static const char* const kP1Defaults[] = {
    "Up", "Down", "Left", "Right", "X", "Z", "S", "A", "D", "C", "Enter", "RShift",
};
// Must equal the length of both tables above. They take their size from their entries, so the
// compiler does not check this number, and name_from and reset_binding_texts index by it.
static constexpr int kButtonsWithoutProfile = 12;

// Any index outside 0 to count - 1 gives "?", so the three lookups below can be called with an
// unchecked number; launcher_button_name(12) is "?".
static const char* name_from(const char* const* table, int count, int index) {
    return index >= 0 && index < count ? table[index] : "?";
}

const char* launcher_view_name(int view) { return name_from(kViewNames, kLauncherViewCount, view); }
const char* launcher_hotkey_name(int hotkey) { return name_from(kHotkeyNames, kLauncherHotkeyCount, hotkey); }
// Looks only at the twelve fixed names and not at the model's profile, so buttons a profile has
// beyond the twelfth come out as "?".
const char* launcher_button_name(int button) { return name_from(kButtonNames, kButtonsWithoutProfile, button); }

/* ---------------------------------------------------------------------------------------------
 * Validation shared by init and restoring defaults.
 * ------------------------------------------------------------------------------------------- */

static bool one_of(int value, const int* allowed, int count) {
    // count has to match the array passed in; the callers write it as a literal, so a value added
    // to one of their lists needs that literal raised too.
    for (int i = 0; i < count; i++)
        if (value == allowed[i]) return true;
    return false;
}

// A value outside its list is replaced by the default, not by its nearest neighbour: a depth of
// 120 becomes 50 and an interval of 10 becomes 15. A zeroed record therefore comes out as 50 and
// 15.
static void validate_rewind(MirvekLauncherCSettings* s) {
    static const int kDepths[] = {50, 100, 150, 200};
    static const int kIntervals[] = {1, 4, 8, 12, 15, 30};
    if (!one_of(s->rewind_depth, kDepths, 4)) s->rewind_depth = 50;
    if (!one_of(s->rewind_interval, kIntervals, 6)) s->rewind_interval = 15;
}

/* ---------------------------------------------------------------------------------------------
 * Init steps.
 * ------------------------------------------------------------------------------------------- */

// What the model keeps of the game information. Setup and build fields count only on a code
// generation host; the toolchain hooks only when the game needs the build tools.
static void keep_game_info(LauncherModel* m, const MirvekLauncherCGameInfo* gi) {
    MirvekLauncherCGameInfo& info = m->info;
    // A shallow copy: the label tables, callbacks and strings it points to stay the caller's and
    // must outlive the model's use of them. Without game information the record keeps the zeros
    // from init's memset, which read as nothing offered.
    if (gi) info = *gi;
    lm_copy(m->title, gi && gi->title ? gi->title : "Unknown Game");
    lm_copy(m->subtitle, gi ? gi->subtitle : nullptr);
    lm_copy(m->platform_name, gi ? gi->platform_name : nullptr);
    lm_copy(m->media_noun, gi && gi->media_noun ? gi->media_noun : "ROM");
    // 0 means unstated and becomes 2; a negative count becomes 1. choose_profile may lower the
    // result further.
    m->players = info.players == 0 ? 2 : lm_clamp(info.players, 1, int(MIRVEK_PLAYERS_MAX));
    info.default_pad_mode = lm_clamp(info.default_pad_mode, 0, 2);
    info.shortcut_count = lm_clamp(info.shortcut_count, 0, int(MIRVEK_SHORTCUTS_MAX));
    info.tpak_ports = lm_clamp(info.tpak_ports, 0, int(MIRVEK_TPAK_PORTS));
    // The minimum is settled first because the next line measures the maximum against it. With 0
    // and 1 given, the range becomes 2 to 2. Init's clamp of the stored speed relies on minimum <=
    // maximum.
    if (info.fast_forward_min <= 0) info.fast_forward_min = 2;
    if (info.fast_forward_max < info.fast_forward_min) info.fast_forward_max = info.fast_forward_min;
    // A count without its table is dropped to zero here, so the later steps can take a positive
    // count as proof that the table pointer is set.
    if (!info.language_labels) info.language_count = 0;
    if (!info.view_mode_labels) info.view_mode_count = 0;
    if (!info.renderer_labels) info.renderer_count = 0;
    if (!info.display_layout_labels) info.display_layout_count = 0;
    if (!info.audio_devices) info.audio_device_count = 0;
    m->netplay_callbacks = info.netplay;
    // True only with a callback table present; enter_rematch_lobby depends on this when it uses
    // the table without a null test of its own.
    m->netplay_available = info.netplay_available && info.netplay;
    if (!info.codegen_host) {
        info.force_setup = 0;
        info.prepare_disc = nullptr;
        info.prepare_label = info.prepare_help = nullptr;
        info.offers_prepare_step = 0;
        info.prepare_job_title = info.prepare_status_text = info.prepare_done_text = nullptr;
        info.prepare_generate = info.rebuild_game = nullptr;
        info.rebuild_after_prepare = info.restart_after_build = 0;
        info.rebuild_status_text = info.rebuild_done_text = nullptr;
        info.setup_required = 0;
        // Cleared before the test below, so a host without code generation also loses the
        // toolchain hooks, and check_build_tools then takes its short path.
        info.needs_toolchain = 0;
    }
    if (!info.needs_toolchain) {
        info.toolchain_is_ready = nullptr;
        info.ensure_toolchain = nullptr;
        info.toolchain_update_available = nullptr;
        info.toolchain_repair_note = nullptr;
    }
    m->toolchain_needed = info.needs_toolchain != 0;
}

// The switch stays on only if the game offers patches and a path is stored. The path and switch
// can survive from run to run; the source and the patched checksums start empty each time,
// whatever the switch says.
static void settle_rom_patch(LauncherModel* m) {
    MirvekLauncherCSettings& s = m->settings;
    if (!m->info.offers_rom_patch) {
        s.rom_patch_enabled = 0;
        s.rom_patch_path[0] = 0;
    } else if (!s.rom_patch_path[0]) {
        s.rom_patch_enabled = 0;
    }
    s.rom_patch_source[0] = 0;
    s.rom_patched_sha1[0] = 0;
    s.rom_patched_crc[0] = 0;
}

static void settle_shortcuts(LauncherModel* m) {
    const MirvekLauncherCGameInfo& info = m->info;
    // Both tables are needed; one alone is ignored. Otherwise the settings as loaded become the
    // defaults, so this must run after init has copied the settings.
    const bool game_defaults = info.default_shortcut_keys && info.default_shortcut_pads;
    for (int i = 0; i < int(MIRVEK_SHORTCUTS_MAX); i++) {
        m->default_shortcut_keys[i] = game_defaults ? (*info.default_shortcut_keys)[i] : m->settings.shortcut_keys[i];
        m->default_shortcut_pads[i] = game_defaults ? (*info.default_shortcut_pads)[i] : m->settings.shortcut_pads[i];
    }
}

static void settle_netplay_page(LauncherModel* m) {
    MirvekLauncherCSettings& s = m->settings;
    const MirvekLauncherCNetplayCallbacks* np = m->info.netplay;
    // The provider is asked for a name only when the settings hold none. The answer goes into the
    // settings themselves, so launcher_model_commit hands it back to the caller.
    if (!s.player_name[0] && np && np->player_name) lm_copy(s.player_name, np->player_name(np->user));
    lm_copy(m->np_player_name, s.player_name);
    lm_copy(m->np_player_name_edit, s.player_name);
    if (np && np->default_url) lm_copy(m->np_lobby_url, np->default_url(np->user));
    // Without a name the lobby name stays empty; with "Player" it becomes "Player's Lobby".
    if (m->np_player_name[0]) snprintf(m->np_host_lobby_name, sizeof m->np_host_lobby_name, "%s's Lobby", m->np_player_name);
    lm_copy(m->np_host_port, "7777");
    lm_copy(m->np_host_ip, "Detecting...");
    lm_copy(m->np_direct_ip, "127.0.0.1");
    lm_copy(m->np_direct_port, "7777");
    m->np_input_delay = 2;
    m->np_input_prediction = 6;
    m->np_rollback = 1;
    m->np_selected_lobby = -1;
    // A one-player game still gets 2 here. The count is the one kept from the game information,
    // before choose_profile applies the profile's limit.
    m->np_host_max_players = lm_clamp(m->players, 2, 8);
}

// The platform name decides first. If it matches no profile, any one of the five features tested
// below selects kSystemProfilePsx, and everything else, including missing game information, gets
// kSystemProfileSnes. The profile is never null afterwards, and the settling steps that follow
// read it unchecked.
static void choose_profile(LauncherModel* m, bool have_info) {
    const MirvekLauncherCGameInfo& info = m->info;
    const LauncherSystemProfile* p = have_info ? launcher_profile_for_platform(info.platform_name) : nullptr;
    if (!p) {
        const bool looks_like_psx = have_info && (info.offers_pad_mode || info.offers_window_size ||
                                                  info.offers_renderer || info.needs_bios || info.offers_supersampling);
        p = looks_like_psx ? &kSystemProfilePsx : &kSystemProfileSnes;
    }
    m->profile = p;
    if (m->players > p->max_players) m->players = p->max_players;
}

static bool in_pad_mode_table(const LauncherSystemProfile* p, int mode) {
    for (int i = 0; i < p->pad_mode_count; i++)
        if (int(p->pad_modes[i].id) == mode) return true;
    return false;
}

// With per-player modes, a profile table replaces an unknown mode by its first entry and ignores
// the input source; without a table, 0 becomes 1 and a keyboard player is forced to 2. With one
// mode for all, everyone gets the game's default, and keyboard players get 2 unless there is a
// table. Every slot up to MIRVEK_PLAYERS_MAX is settled, not just those the game uses.
static void settle_pad_modes(LauncherModel* m) {
    if (!m->info.offers_pad_mode) return;
    MirvekLauncherCSettings& s = m->settings;
    const LauncherSystemProfile* p = m->profile;
    const bool table = p->pad_mode_count > 0;
    for (int i = 0; i < int(MIRVEK_PLAYERS_MAX); i++) {
        const bool keyboard = s.input_source[i] == 1;
        if (m->info.pad_mode_per_player) {
            if (table) {
                if (!in_pad_mode_table(p, s.pad_mode[i])) s.pad_mode[i] = int32_t(p->pad_modes[0].id);
            } else {
                if (s.pad_mode[i] == 0) s.pad_mode[i] = 1;
                if (keyboard) s.pad_mode[i] = 2;
            }
        } else {
            s.pad_mode[i] = m->info.default_pad_mode;
            if (keyboard && !table) s.pad_mode[i] = 2;
        }
    }
}

static void settle_aspect(LauncherModel* m) {
    const MirvekLauncherCGameInfo& info = m->info;
    int32_t& aspect = m->settings.aspect;
    // With view modes, aspect is an index into their labels. Otherwise it is 0 to 2 and checked
    // against aspect_mask; with neither, the stored value is left alone.
    if (info.view_mode_count > 0) {
        aspect = lm_clamp(aspect, 0, info.view_mode_count - 1);
    } else if (info.aspect_mask) {
        aspect = lm_clamp(aspect, 0, 2);
        // Bit n of the mask permits aspect n, and 0 needs no bit. With mask 2, a stored 2 tests
        // bit value 4, fails and falls back to 1; with mask 4, a stored 1 falls back to 0.
        if (aspect != 0 && !(info.aspect_mask & (1u << aspect))) aspect = (info.aspect_mask & 2u) ? 1 : 0;
    }
    int32_t& layout = m->settings.display_layout;
    layout = info.display_layout_count > 0 ? lm_clamp(layout, 0, info.display_layout_count - 1) : 0;
}

// The match is case-sensitive and skips null labels. Index 0 is the answer when nothing matches,
// which also covers an empty list.
static int first_opengl_renderer(const MirvekLauncherCGameInfo& info) {
    for (int i = 0; i < info.renderer_count; i++)
        if (info.renderer_labels[i] && std::strstr(info.renderer_labels[i], "OpenGL")) return i;
    return 0;
}

// Each value is checked only if the game offers it; the others pass through unchanged and are
// committed as they came. Needs the profile for the number of screen kinds.
static void settle_video(LauncherModel* m) {
    const MirvekLauncherCGameInfo& info = m->info;
    MirvekLauncherCSettings& s = m->settings;
    static const int kWidths[] = {960, 1280, 1600, 1920};
    static const int kInterpRates[] = {0, 90, 120, 144, 165, 240};
    if (info.offers_window_size && !one_of(s.window_width, kWidths, 4)) s.window_width = 960;
    if (info.offers_supersampling) s.supersampling = lm_clamp(s.supersampling, 1, 4);
    if (info.offers_screen_kind) {
        const int kinds = m->profile->screen_kind_labels.count > 0 ? m->profile->screen_kind_labels.count : 4;
        s.screen_kind = lm_clamp(s.screen_kind, 0, kinds - 1);
    }
    if (info.offers_texture_filter) s.texture_filter = s.texture_filter != 0;
    // Out of range on either side goes to 4 rather than to the nearer end, so a zeroed record gets
    // 4, not 1.
    if (info.offers_fmv_filter && (s.fmv_filter < 1 || s.fmv_filter > 4)) s.fmv_filter = 4;
    if (info.offers_renderer) {
        if (info.renderer_count > 0) {
            // A stored index the list no longer covers is not clamped, since the last entry may be
            // an unrelated renderer; the first OpenGL one is taken instead.
            if (s.renderer < 0 || s.renderer >= info.renderer_count) s.renderer = first_opengl_renderer(info);
        } else {
            s.renderer = s.renderer != 0;
        }
    }
    if (info.offers_frame_interp && !one_of(s.interp_fps, kInterpRates, 6)) s.interp_fps = 0;
    if (info.offers_vsync && (s.vsync < 1 || s.vsync > 3)) s.vsync = 1;
    if (info.language_count > 0) s.language = lm_clamp(s.language, 0, info.language_count - 1);
    if (info.offers_scaling_filter) {
        s.linear_filter = s.linear_filter != 0;
        // The linear filter wins: with it on, sharp_fractional is forced to 0, so the two are
        // never on together.
        s.sharp_fractional = s.linear_filter ? 0 : s.sharp_fractional != 0;
    }
}

static void settle_input(LauncherModel* m) {
    const MirvekLauncherCGameInfo& info = m->info;
    MirvekLauncherCSettings& s = m->settings;
    if (info.offers_deadzone) {
        // Integer division rounds down to a step of 5 before the limit applies: 23 becomes 20, and
        // 63 becomes 60 and then 50. The first entry decides for both.
        const int dz = lm_clamp(s.deadzone_pct[0] / 5 * 5, 0, 50);
        s.deadzone_pct[0] = s.deadzone_pct[1] = dz;
    }
    if (info.offers_mouse) {
        // The negated test also catches NaN. A sensitivity that is not positive marks the whole
        // mouse group as unset, so all of it is filled in together; the positive value stored here
        // keeps the user's later choices from being overwritten at the next start.
        if (!(s.mouse_sensitivity > 0.0f)) {  // never configured
            s.input_source[0] = 1;
            s.mouse_enabled = 1;
            s.mouse_sensitivity = 0.06f;
            s.mouse_invert_x = 0;
            s.mouse_invert_y = 1;
            s.mouse_bind[0] = 0;
            s.mouse_bind[1] = 2;
            s.mouse_bind[2] = -1;
        } else if (s.mouse_sensitivity < 0.01f) {
            s.mouse_sensitivity = 0.01f;
        } else if (s.mouse_sensitivity > 0.5f) {
            s.mouse_sensitivity = 0.5f;
        }
    }
    if (info.offers_gyro) {
        float& g = s.gyro_sensitivity;
        // Zero, negative and NaN mean unset and give 1.0, while a positive value is limited to
        // 0.25 to 4.0: 0.1 becomes 0.25, not 1.0.
        g = !(g > 0.0f) ? 1.0f : g < 0.25f ? 0.25f : g > 4.0f ? 4.0f : g;
    }
    // 0 means unset and becomes 8; other values are limited, so -3 becomes 1.
    if (m->profile->ws_cells_offered) s.ws_cells = s.ws_cells == 0 ? 8 : lm_clamp(s.ws_cells, 1, 16);
}

// Opens the launcher straight on the Netplay view when a LAN lobby is still active. It must follow
// settle_netplay_page, whose delay and rollback defaults remain wherever the callback to read them
// is absent.
static void enter_rematch_lobby(LauncherModel* m) {
    const MirvekLauncherCNetplayCallbacks* np = m->info.netplay;
    if (!m->info.lan_lobby_active || !m->netplay_available || !np->in_lobby || !np->in_lobby(np->user)) return;
    m->view = kLauncherViewNetplay;
    m->np_opened_for_lobby = 1;
    lm_copy(m->np_lan_endpoint, m->info.lan_endpoint);
    m->np_has_lan_endpoint = m->np_lan_endpoint[0] != 0;
    if (np->rollback_get) m->np_rollback = np->rollback_get(np->user) != 0;
    if (np->input_delay_get) {
        const int delay = np->input_delay_get(np->user);
        // A reported delay of 1 or less is shown as 2, the same default settle_netplay_page sets.
        m->np_input_delay = delay <= 1 ? 2 : delay;
    }
}

// Step 0 is the build tools step and step 1 the one after it. Reads wizard_open, so init must have
// decided that first.
static void check_build_tools(LauncherModel* m) {
    const MirvekLauncherCGameInfo& info = m->info;
    if (!m->toolchain_needed) {
        m->toolchain_ready = 1;
        m->wizard_step = 1;
        return;
    }
    m->toolchain_ready = info.toolchain_is_ready && info.toolchain_is_ready();
    if (!m->toolchain_ready) {
        const char* note = info.toolchain_repair_note ? info.toolchain_repair_note() : nullptr;
        // An empty note leaves status_text as the earlier init steps set it.
        if (note && note[0]) lm_copy(m->status_text, note);
    } else if (info.toolchain_update_available) {
        m->toolchain_update_available =
            info.toolchain_update_available(m->toolchain_installed_version, sizeof m->toolchain_installed_version,
                                            m->toolchain_newest_version, sizeof m->toolchain_newest_version) != 0;
    }
    const bool tools_step = !m->toolchain_ready || (m->toolchain_update_available && !m->toolchain_update_skipped);
    // The tools step is chosen only for an open wizard; missing tools do not open it by
    // themselves.
    m->wizard_step = m->wizard_open && tools_step ? 0 : 1;
}

// Buttons past the twelfth have no default key and read "(unbound)". Entries beyond the profile's
// button count are not touched and stay empty after init's memset.
static void reset_binding_texts(LauncherModel* m) {
    const int buttons = m->profile ? lm_clamp(m->profile->button_count, 0, int(MIRVEK_PAD_BUTTONS))
                                   : kButtonsWithoutProfile;
    for (int b = 0; b < buttons; b++) {
        LauncherBindingTexts& t = m->binding_texts[b];
        lm_copy(t.key, b < kButtonsWithoutProfile ? kP1Defaults[b] : "(unbound)");
        lm_copy(t.alt_key, "(unbound)");
        lm_copy(t.pad, "(unbound)");
        lm_copy(t.alt_pad, "(unbound)");
    }
    for (auto& text : m->hotkey_texts) text[0] = 0;
}

void launcher_model_init(LauncherModel* m, const MirvekLauncherCSettings* settings,
                         const MirvekLauncherCGameInfo* game_info, const char* disc_path) {
    if (!m) return;
    // The later steps count on this zeroed start for everything they do not set. It also means
    // settings and game_info must not point into the model, as they would be wiped before being
    // copied.
    std::memset(m, 0, sizeof *m);
    for (int32_t& pad : m->player_pad_id) pad = kLauncherNoPad;
    keep_game_info(m, game_info);
    MirvekLauncherCSettings& s = m->settings;
    if (settings) s = *settings;
    // Without a record both cards are in use; a record's disabled card stays disabled, as the
    // user left it (enabling it again here would undo that choice at every start).
    if (!settings)
        for (int slot = 0; slot < int(MIRVEK_MEMCARD_SLOTS); slot++) s.memcard_enabled[slot] = 1;
    validate_rewind(&s);
    settle_rom_patch(m);
    // Launch data stored from an earlier run must not carry over into this one.
    std::memset(&s.netplay_launch, 0, sizeof s.netplay_launch);
    const MirvekLauncherCGameInfo& info = m->info;
    if (s.fast_forward_speed <= 0) s.fast_forward_speed = info.fast_forward_min;
    s.fast_forward_speed = lm_clamp(s.fast_forward_speed, info.fast_forward_min, info.fast_forward_max);
    settle_shortcuts(m);
    settle_netplay_page(m);
    // Copied, so restoring does not depend on the caller's record. has_defaults gates the three
    // functions that offer, request and perform the restore.
    if (info.defaults) {
        m->defaults = *info.defaults;
        m->has_defaults = 1;
    }
    if (!info.offers_adaptive_view) s.adaptive_view = 0;
    // Must come before the pad mode, video and input steps, which read the profile, and after
    // keep_game_info, which supplies the platform name and player count.
    choose_profile(m, game_info != nullptr);
    settle_pad_modes(m);
    lm_inspect_tpak(m);
    settle_aspect(m);
    settle_video(m);
    settle_input(m);
    launcher_model_set_rom(m, disc_path);
    launcher_model_password_reload(m);
    for (int slot = 0; slot < int(MIRVEK_MEMCARD_SLOTS); slot++) lm_inspect_memcard(m, slot);
    launcher_model_refresh_bios_status(m);
    enter_rematch_lobby(m);
    if (info.codegen_host) {
        // A BIOS that only needs a rebuild does not hold the user in the wizard.
        const bool bios_blocks = info.needs_bios && !m->bios_ok && !m->bios_needs_rebuild;
        // Relies on the game file and BIOS steps above having filled these fields. Hosts without
        // code generation skip this, so their wizard stays closed.
        m->wizard_open = !m->rom_chosen || !std::strcmp(m->rom_size_text, "--") || bios_blocks || info.force_setup;
    }
    check_build_tools(m);
    reset_binding_texts(m);
    m->job_progress = -1.0f;
}

void launcher_model_commit(const LauncherModel* m, MirvekLauncherCSettings* settings) {
    // The settings go out as the model holds them, including what init corrected. The relaunch
    // path below is kept even when the caller passes no settings record.
    if (m && settings) *settings = m->settings;
    if (m) launcher_keep_relaunch_exe(m->relaunch_exe);
}

/* ---------------------------------------------------------------------------------------------
 * Views and defaults.
 * ------------------------------------------------------------------------------------------- */

void launcher_model_set_view(LauncherModel* m, int view) {
    // An unknown view is ignored and the current one stays.
    if (!m || view < 0 || view >= kLauncherViewCount) return;
    // The lobby flags are dropped only on actually leaving Netplay; choosing it again while it is
    // open keeps them.
    if (m->view == kLauncherViewNetplay && view != kLauncherViewNetplay) {
        m->np_opened_for_lobby = 0;
        m->np_list_requested = 0;
    }
    m->view = view;
}

void launcher_model_open_config(LauncherModel* m, int player) {
    if (!m) return;
    launcher_model_set_view(m, kLauncherViewController);
    // The limit is the size of the player tables, not the game's player count; -1 selects the
    // first player.
    m->selected_player = lm_clamp(player, 0, int(MIRVEK_PLAYERS_MAX) - 1);
}

int launcher_model_can_restore_defaults(const LauncherModel* m) { return m && m->has_defaults; }

// Only raises the confirmation flag; the settings change when launcher_model_restore_defaults is
// called, and launcher_model_cancel_restore_defaults lowers the flag without touching them.
void launcher_model_request_restore_defaults(LauncherModel* m) {
    if (m && m->has_defaults) m->confirm_restore_defaults = 1;
}

void launcher_model_restore_defaults(LauncherModel* m) {
    if (!m || !m->has_defaults) return;
    // Replaces the entire record, not just the settings on view. Init stored the defaults
    // unchecked, hence the rewind validation that follows.
    m->settings = m->defaults;
    validate_rewind(&m->settings);
    m->confirm_restore_defaults = 0;
}

void launcher_model_cancel_restore_defaults(LauncherModel* m) {
    if (m) m->confirm_restore_defaults = 0;
}
