// The launcher round trip: the record out, the window, the answer back. See the header.
//
// The answer lands in the frontend state and the start-up values first; settings.toml is then
// written from them, laid over what the file already holds, so keys the launcher does not show
// (vsync, timing modes, lobby settings) survive a play.
#include "frontend/launcher_round_trip.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "audio_input/host_input.h"
#include "audio_input/sio.h"
#include "codecache/krovaneth_codegen_host.h"
#include "codecache/overlay_worker.h"
#include "config/user_settings.h"
#include "frontend/bios_resolve.h"
#include "frontend/disc_resolve.h"
#include "frontend/frontend_state.h"
#include "frontend/host_osd.h"
#include "frontend/path_sidecars.h"
#include "frontend/present_paths.h"
#include "frontend/session_pass.h"
#include "frontend/shutdown.h"
#include "launcher/launcher_codegen_setup.h"
#include "launcher/launcher_ng_capi.h"
#include "launcher_adapter/yb_game_info.h"
#include "launcher_adapter/yb_media_check.h"
#include "launcher_adapter/yb_netplay_table.h"
#include "launcher_adapter/yb_prepare_disc.h"
#include "launcher_adapter/yb_session_bios.h"
#include "mods/mod_runtime.h"
#include "net/psx_lobby_client.h"
#include "state/psx_rewind.h"

namespace fs = std::filesystem;

// Hands the frontend's current choices to the launcher window as one flat record, then takes the
// edited record back into globals and StartupValues. The first run and the rematch share the same
// steps: fill the record, set the adapter's values, describe the game, run the window, apply the
// answer, save settings.toml. They differ in where the BIOS and disc fields come from and in what
// closing the window means. The static strings must stay unchanged while the window is up, because
// the game description points into them. A function pointer can replace the real window.
static LauncherWindowFn s_window = nullptr;

// The defaults stand in when a rewind value is zero or less or a hotkey binding is not valid. They
// are applied both on the way out and on the way back, so a bad value from either side ends up the
// same.
enum : int32_t {
    RECORD_BACKEND = 2,
    RECORD_FURTHER = 1,
    DEADZONE_MAX = 32767,
    REWIND_DEPTH_DEFAULT = 50,
    REWIND_INTERVAL_DEFAULT = 15,
    HOTKEY_REWIND_DEFAULT = 1272,
    HOTKEY_MENU_DEFAULT = 2040,
    MAX_MATCH_SLOTS = 5,
    DEVICE_NAME_MAX = 39,
    DISC_OUT_BYTES = 1024,
    GAME_LANGUAGES_MAX = 32,
};

// Texts the game description points at; they stay put until the window returns.
static std::string s_info_title, s_info_region;
static std::string s_adapter_argv0;  // the adapter keeps a pointer to it
static const char* s_info_languages[GAME_LANGUAGES_MAX];

// Stands for an empty BIOS field. It is a relative path, so code that needs a real file passes it
// through resolve_bios_path with argv0.
static const char kBuiltInBios[] = "bios/openbios.bin";
enum { KEPT_FILE_TOAST_MS = 10000 };  // long enough to outlast the game window's opening

// Passing null brings the real launcher window back. The pointer is looked up at each run, so it
// may be changed between runs.
void launcher_round_trip_set_window(LauncherWindowFn window) { s_window = window; }
static LauncherWindowFn window_fn(void) { return s_window ? s_window : mirvek_launcher_run_window; }

// Cuts text that is too long to size - 1 characters and still terminates it, so the record's fixed
// fields can be filled from strings of unknown length.
static void copy_text(char* dst, size_t size, const std::string& src) { std::snprintf(dst, size, "%s", src.c_str()); }
static fs::path settings_path(const StartupValues& v) { return exe_dir_from_argv(v.argv0) / "settings.toml"; }
// The weakly canonical form, else the absolute one, else the path itself.
static fs::path canonical_or_same(const fs::path& path) {
    // The error_code overloads report a filesystem error here instead of throwing, which lets the
    // next fallback run.
    std::error_code ec;
    fs::path out = fs::weakly_canonical(path, ec);
    if (!ec) return out;
    out = fs::absolute(path, ec);
    return ec ? path : out;
}

/* ---------------------------------------------------------------------------------------------
 * Conversions
 * ------------------------------------------------------------------------------------------- */

int32_t round_trip_window_scale(int32_t width) {
    // Whole multiples of 320, held between 1 and 4: 1000 gives 3, 640 gives 2, 1920 gives 4. An
    // unset width of 0 gives 1.
    const int32_t scale = width >= 1280 ? 4 : width / 320;
    return scale < 2 ? 1 : scale;
}

// Rounds to the nearest percent; a negative deadzone counts as 0. 3277 becomes (327700 + 16383) /
// 32767 = 10.
int32_t round_trip_deadzone_percent(int32_t deadzone) {
    const int64_t dz = std::clamp<int64_t>(deadzone, 0, DEADZONE_MAX);
    return (int32_t)((dz * 100 + 16383) / DEADZONE_MAX);
}

// Rounds down, so 10 percent becomes 3276 rather than 3277. Converting 3276 gives 10 percent
// again, so a value moves at most once and then stays put over repeated round trips.
int32_t round_trip_deadzone_value(int32_t percent) {
    return (int32_t)((int64_t)std::clamp(percent, 0, 100) * DEADZONE_MAX / 100);
}

// Falls back to 1 for a value the launcher cannot offer, such as 2 without Vulkan, and for
// software (0) that nobody explicitly chose. The shown value is what PLAY returns, so the fallback
// also becomes the renderer of the next session.
int32_t round_trip_renderer_shown(int32_t renderer, bool offer_vulkan, bool software_chosen) {
    if (renderer < 0 || renderer > (offer_vulkan ? 2 : 1)) return 1;
    if (renderer == 0 && !software_chosen) return 1;
    return renderer;
}

// Compares by cross-multiplying, so 32:18 counts as 16:9 without any division, and the 64-bit
// products cannot overflow. Any other ratio gets index 0, which round_trip_take_answer turns into
// 4:3.
int32_t round_trip_aspect_index(int32_t num, int32_t den) {
    if ((int64_t)num * 9 == (int64_t)den * 21) return 2;
    if ((int64_t)num * 9 == (int64_t)den * 16) return 1;
    return 0;
}

// Takes the first usable count: the match's players, the lobby's limit, the game's players, then
// 2. A player_count of 1 is passed over, as a match needs two.
int32_t round_trip_netplay_slots(const MirvekLauncherCNetplayLaunch& l, int32_t game_players) {
    int32_t slots = l.player_count >= 2 ? l.player_count
                    : l.max_players > 1 ? l.max_players
                    : game_players > 1  ? game_players
                                        : 2;
    // The local slot must lie inside the match: with 2 players and local slot 3 the match gets 4
    // slots. The cap of 5 is applied after this.
    if (l.local_slot >= slots) slots = l.local_slot + 1;
    return std::min<int32_t>(slots, MAX_MATCH_SLOTS);
}

// The record numbers the choices from 1: positive is 1, zero is 2, negative is 3. The way back
// turns any unknown number into 1, so a setting above 1 returns as 1.
int32_t round_trip_vsync_shown(int32_t vsync) { return vsync > 0 ? 1 : vsync == 0 ? 2 : 3; }
int32_t round_trip_vsync_value(int32_t shown) { return shown == 2 ? 0 : shown == 3 ? -1 : 1; }

// Used in both directions: a binding pad_hotkey_valid refuses is replaced before the launcher
// shows it and again when the answer is taken.
static int32_t hotkey_shown(int32_t binding, int32_t fallback) { return pad_hotkey_valid(binding) ? binding : fallback; }
static int32_t positive_or(int32_t value, int32_t fallback) { return value > 0 ? value : fallback; }

// Returns the first entry whose code matches. An unknown code gives 0, and so does an empty list,
// which is why the way back checks the index against the list size before using it.
static int32_t language_index(const StartupValues& v) {
    const auto& list = v.config.runtime.languages;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].code == v.language) return (int32_t)i;
    return 0;
}

// Gamepad texts that name no particular pad.
static bool generic_pad_text(const std::string& text) {
    // The match is exact and case-sensitive. These texts are not copied into the record's device
    // name, and take_pads then finds an empty name and can keep the text it already had.
    return text == "auto" || text == "gamepad" || text == "controller";
}

/* ---------------------------------------------------------------------------------------------
 * The record out
 * ------------------------------------------------------------------------------------------- */

void round_trip_fill_settings(const StartupValues& v, bool software_chosen, MirvekLauncherCSettings* s) {
    *s = MirvekLauncherCSettings{};
    // The record is zeroed just before this, so a field not set below goes out as zero or empty.
    s->backend_code = RECORD_BACKEND;
    s->window_scale = round_trip_window_scale(g_video_win_w);
    s->fullscreen = g_fullscreen;
    s->linear_filter = g_video_texfilter != 0;
    // True for 16:9 only; 21:9 travels in the aspect index. The answer is read from aspect,
    // texture_filter and window_width, so widescreen, linear_filter and window_scale go out but
    // are not read back.
    const bool wide = g_video_aspect_num * 9 == g_video_aspect_den * 16;
    s->widescreen = s->reserved2 = wide ? 1 : 0;
    s->reserved3 = RECORD_FURTHER;
    s->audio_rate = g_audio_freq;
    s->volume = host_volume_get();
    for (int port = 0; port < kStartupPorts; ++port) {
        const std::string& device = v.pad_device[port];
        s->input_source[port] = KrovanethV4::launcher_source_from_device(device.c_str());
        // A keyboard port goes out with mode 2 whatever was stored, and take_pads sets the same
        // value on return.
        s->pad_mode[port] = s->input_source[port] == 1 ? 2 : v.pad_mode[port];
        s->deadzone_pct[port] = round_trip_deadzone_percent(v.pad_deadzone[port]);
        // Only a gamepad text that names a particular pad is sent, cut to 39 characters. Otherwise
        // the name stays empty, which take_pads reads as no particular pad chosen.
        if (s->input_source[port] == 2 && !generic_pad_text(device))
            copy_text(s->pad_device[port], DEVICE_NAME_MAX + 1, device);
    }
    s->skip_launcher = v.settings_skip_launcher ? 1 : 0;
    copy_text(s->player_name, sizeof s->player_name, v.player_name);
    s->aspect = round_trip_aspect_index(g_video_aspect_num, g_video_aspect_den);
    s->window_width = g_video_win_w;
    s->renderer = round_trip_renderer_shown(g_video_renderer, v.offer_vulkan, software_chosen);
    s->supersampling = g_video_scale;
    s->antialiasing = g_video_aa;
    s->texture_filter = g_video_texfilter;
    // Filters 0 to 3 are shown as 1 to 4, and anything outside that range as 1. A stored 3 goes
    // out as 4 and returns as 3, while -1 goes out as 1 and returns as 0.
    s->fmv_filter = g_video_fmv_filter >= 0 && g_video_fmv_filter <= 3 ? g_video_fmv_filter + 1 : 1;
    s->geometry_correction = g_video_geometry_correction != 0;
    s->perspective_texturing = g_video_perspective_texturing != 0;
    s->interp_fps = g_frame_interpolation_fps;
    s->spu_hq = g_audio_spu_hq;
    s->screen_kind = g_video_screen;
    s->frame_interp = g_frame_interpolation;
    s->vsync = round_trip_vsync_shown(g_video_vsync);
    s->rewind_depth = positive_or(g_rewind_depth, REWIND_DEPTH_DEFAULT);
    s->rewind_interval = positive_or(g_rewind_interval, REWIND_INTERVAL_DEFAULT);
    s->shortcut_pads[0] = hotkey_shown(g_hotkey_pad_rewind, HOTKEY_REWIND_DEFAULT);
    s->shortcut_pads[1] = hotkey_shown(g_hotkey_pad_save_state_menu, HOTKEY_MENU_DEFAULT);
    s->language = language_index(v);
    // Only a starting value: both runs overwrite this field afterwards, the first with the settled
    // preference and the rematch with the path read from bios.cfg.
    copy_text(s->bios_path, sizeof s->bios_path, v.bios_argument);
    for (int card = 0; card < 2; ++card) {
        // An unset card gets its default file in the writable directory. PLAY takes non-empty
        // paths back, so after a launch this default is an explicit card path and is saved as one.
        const fs::path path = v.card_path[card].empty()
                                  ? v.writable_dir / (card == 0 ? "card1.mcd" : "card2.mcd")
                                  : v.card_path[card];
        copy_text(s->memcard_path[card], sizeof s->memcard_path[card], path.string());
        s->memcard_enabled[card] = v.card_enabled[card] ? 1 : 0;
    }
    s->multitap = v.multitap ? 1 : 0;
    s->multitap_analog = v.multitap_analog ? 1 : 0;
}

/* ---------------------------------------------------------------------------------------------
 * The answer back
 * ------------------------------------------------------------------------------------------- */

static void take_pads(StartupValues* v, const MirvekLauncherCSettings& s) {
    // Source 1 is the keyboard, 0 is no device, and every other number is handled as a gamepad.
    for (int port = 0; port < kStartupPorts; ++port) {
        std::string& device = v->pad_device[port];
        switch (s.input_source[port]) {
        case 1:
            device = "keyboard";
            v->pad_mode[port] = 2;
            break;
        case 0:
            device = "none";
            v->pad_mode[port] = s.pad_mode[port];
            break;
        default:
            // A name from the launcher wins. Without one, a text that already counts as a gamepad
            // stays, so a configured pad is not lost; a port that was keyboard or none becomes the
            // general "gamepad". strnlen bounds the read if the field has no terminator.
            if (s.pad_device[port][0])
                device.assign(s.pad_device[port], strnlen(s.pad_device[port], sizeof s.pad_device[port]));
            else if (KrovanethV4::launcher_source_from_device(device.c_str()) != 2)
                device = "gamepad";
            v->pad_mode[port] = s.pad_mode[port];
            break;
        }
        v->pad_deadzone[port] = round_trip_deadzone_value(s.deadzone_pct[port]);
    }
}

// The launcher's BIOS field: at the first run its canonical form when it resolves (else as
// entered), at a rematch as it stands; empty chooses the built-in image. Recorded in bios.cfg.
static void take_bios(StartupValues* v, const char* field, bool rematch) {
    // An empty field is a choice too: an empty path is recorded, so an earlier BIOS does not come
    // back from bios.cfg, and bios_given is cleared because no file was named.
    if (!field[0]) {
        write_cached_path(v->argv0, "bios.cfg", fs::path());
        v->bios_argument = kBuiltInBios;
        v->bios_given = false;
        return;
    }
    fs::path chosen = field;
    if (!rematch) {
        // The resolved file replaces the entered text only when it exists. A path that cannot be
        // found yet is kept and recorded as typed, so the player's entry is not lost.
        const fs::path resolved = resolve_bios_path(field, v->argv0);
        if (!resolved.empty() && path_exists_quietly(resolved)) chosen = canonical_or_same(resolved);
    }
    write_cached_path(v->argv0, "bios.cfg", chosen);
    v->bios_argument = chosen.string();
    v->bios_given = true;
}

// The lobby's match capabilities, then the launch record, become the netplay configuration.
static void take_netplay(StartupValues* v, const MirvekLauncherCSettings& s) {
    // ICE chosen by the user (PSX_NET_TRANSPORT) outlives the launch record, which names no
    // transport; only an online lobby can carry its signals.
    const int32_t ice = v->net.transport == 1 && psx_lobby_in_lobby() ? 1 : 0;
    // This resets the whole configuration, transport included, so ice has to be read before it. It
    // also runs when there is no launch, so nothing from an earlier match carries over into
    // offline play.
    psx_netplay_config_defaults(&v->net);
    const MirvekLauncherCNetplayLaunch& l = s.netplay_launch;
    if (!l.active) {
        g_netplay_from_lobby = 0;
        return;
    }
    // The capabilities override values the launcher's answer has just set, so this must run after
    // the aspect, language and multitap fields are applied. A zero number or an empty text means
    // the lobby did not state it, and the local value stays.
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    if (caps->present) {
        if (!g_force_digital_pads) v->multitap_analog = caps->multitap_analog != 0;
        if (caps->aspect_num) g_video_aspect_num = caps->aspect_num;
        if (caps->aspect_den) g_video_aspect_den = caps->aspect_den;
        if (caps->language[0]) v->language = caps->language;
        // take_session_bios reads this token later in the same answer, so it has to be set before
        // that call.
        if (caps->session_bios[0]) yb_np_set_session_bios_token(caps->session_bios);
    }
    PsxNetplayConfig& n = v->net;
    n.enabled = 1;
    n.slot = l.local_slot;
    n.input_player = l.input_player;
    n.session_id = (uint32_t)l.session_id;
    n.delay = l.input_delay;
    n.prediction = l.input_prediction;
    n.force_input_relay = l.force_input_relay != 0;
    n.force_turn = l.force_turn != 0;
    n.rollback = l.rollback != 0;
    n.occupied_mask = l.slot_mask;
    // The record's addresses are read up to their field size at most, then cut to fit the
    // destination and terminated.
    copy_text(n.bind, sizeof n.bind, std::string(l.bind, strnlen(l.bind, sizeof l.bind)));
    copy_text(n.peer, sizeof n.peer, std::string(l.peer, strnlen(l.peer, sizeof l.peer)));
    // players is the number of slots, lobby_player_count the number of people. With player_count 1
    // and max_players 4 they are 4 and 1; with player_count 0 both are 4.
    n.players = round_trip_netplay_slots(l, v->players);
    n.lobby_player_count = l.player_count > 0 ? l.player_count : n.players;
    if (ice) n.transport = 1;
    g_netplay_from_lobby = 1;
    std::printf("krovaneth: launcher netplay slot=%d slots=%d mask=0x%x bind=%s peer=%s session=%u\n", n.slot,
                n.players, n.occupied_mask, n.bind, n.peer, n.session_id);
}

// The session BIOS a lobby match settled, for this match only: bios.cfg keeps the preference. 0,
// or 1 when the match needs a dump this machine does not have.
static int take_session_bios(StartupValues* v, const char* field, bool rematch) {
    // At a rematch the field itself is the current BIOS. At the first run take_bios has already
    // turned it into bios_argument, possibly in canonical form.
    const fs::path current = rematch ? fs::path(field) : fs::path(v->bios_argument);
    fs::path out;
    // A false result means the match asks for no change, so the player's own BIOS stays in use and
    // the launch goes on.
    if (!resolve_match_session_bios_path(current, field, v->argv0, &out)) return 0;
    const bool scph = !std::strcmp(yb_np_session_bios_token(), "scph1001");
    // The match requires this dump, and an empty path means none was found. Going on with another
    // image would put the players out of step, so the launch is refused.
    if (scph && out.empty()) {
        std::fprintf(stderr, rematch ? "krovaneth: rematch session BIOS scph1001 required but no validated dump \xE2\x80\x94 "
                                       "aborting\n"
                                     : "krovaneth: session BIOS scph1001 required but no validated dump found \xE2\x80\x94 "
                                       "aborting launch (mixed OpenBIOS/SCPH would desync)\n");
        // Only the first run takes back the pending launch and the token here; a rematch leaves
        // both as they are.
        if (!rematch) {
            g_lnch_netplay_callbacks.clear_launch_pending(nullptr);
            yb_np_set_session_bios_token(nullptr);
        }
        return 1;
    }
    if (scph) {
        v->bios_argument = out.string();
        std::printf(rematch ? "krovaneth: rematch session BIOS = SCPH-1001 (%s; preference unchanged)\n"
                            : "krovaneth: netplay session BIOS = SCPH-1001 (%s; match only; preference unchanged)\n",
                    out.c_str());
    } else {
        // At a rematch bios_argument is copied straight into bios_path, so the resolved file is
        // preferred. The first run keeps the relative name.
        const fs::path built_in = resolve_bios_path(kBuiltInBios, v->argv0);
        v->bios_argument = rematch && !built_in.empty() ? built_in.string() : kBuiltInBios;
        std::printf(rematch ? "krovaneth: rematch session BIOS = OpenBIOS (preference unchanged)\n"
                            : "krovaneth: netplay session BIOS = OpenBIOS (match only; preference unchanged)\n");
    }
    // Whichever image the match settled now counts as given. Only bios_argument and this flag
    // change, and bios.cfg is not written.
    v->bios_given = true;
    return 0;
}

// A file PLAY could not write is said twice: a line with the reason, and a toast the game's window
// still shows when it opens.
static void say_file_kept(const std::string& why, const char* name) {
    // Reports and returns without undoing anything: the globals and start-up values keep the new
    // choices, so a read-only directory does not stop the game. With the names used here the toast
    // stays below the 63 characters the overlay keeps.
    std::fprintf(stderr, "krovaneth: %s was not written (%s); the choices hold for this run\n", name, why.c_str());
    const std::string toast = std::string(name) + " not written; see the log";
    host_osd_push(toast.c_str(), KEPT_FILE_TOAST_MS);
}

// Returns 0 to go on, or 1 when a match needs a BIOS dump that is not there. The order matters:
// the plain settings come first, then the lobby's overrides, then the match's BIOS, each replacing
// what was set before.
int round_trip_take_answer(StartupValues* v, const MirvekLauncherCSettings& s, const char* disc_out, bool rematch) {
    v->player_name.assign(s.player_name, strnlen(s.player_name, sizeof s.player_name));
    // An empty disc_out means no disc was picked, and the current one stays. At a rematch the disc
    // holds for that session only, so configured_disc and disc.cfg are left alone.
    if (disc_out && disc_out[0]) {
        v->disc_path = normalize_disc_path_for_launch(disc_out);
        if (!rematch) {
            v->configured_disc = v->disc_path;
            v->disc_picked = true;
            write_cached_path(v->argv0, "disc.cfg", v->configured_disc);
        }
    }
    g_fullscreen = s.fullscreen;
    v->settings_skip_launcher = s.skip_launcher != 0;
    g_video_aspect_num = s.aspect == 1 ? 16 : s.aspect == 2 ? 21 : 4;
    g_video_aspect_den = s.aspect == 1 || s.aspect == 2 ? 9 : 3;
    g_video_texfilter = s.texture_filter;
    g_video_fmv_filter = s.fmv_filter >= 1 && s.fmv_filter <= 4 ? s.fmv_filter - 1 : 0;
    g_video_renderer = s.renderer;
    g_video_scale = s.supersampling;
    g_video_aa = (uint8_t)s.antialiasing;
    g_video_geometry_correction = s.geometry_correction != 0;
    g_video_perspective_texturing = s.perspective_texturing != 0;
    g_video_screen = s.screen_kind;
    g_frame_interpolation = s.frame_interp;
    g_frame_interpolation_fps = s.interp_fps;
    g_video_vsync = round_trip_vsync_value(s.vsync);
    g_audio_spu_hq = (uint8_t)(s.spu_hq != 0);
    g_audio_freq = s.audio_rate;
    g_rewind_depth = positive_or(s.rewind_depth, REWIND_DEPTH_DEFAULT);
    g_rewind_interval = positive_or(s.rewind_interval, REWIND_INTERVAL_DEFAULT);
    g_hotkey_pad_rewind = hotkey_shown(s.shortcut_pads[0], HOTKEY_REWIND_DEFAULT);
    g_hotkey_pad_save_state_menu = hotkey_shown(s.shortcut_pads[1], HOTKEY_MENU_DEFAULT);
    // A width of 0 or less means no wish was made, so the earlier width is kept rather than
    // cleared.
    if (s.window_width > 0) g_video_win_w = s.window_width;
    take_pads(v, s);
    host_volume_set(s.volume);
    take_bios(v, s.bios_path, rematch);

    v->multitap = s.multitap != 0;
    // Called once the pads and the multitap flag both hold the answer, and before the multitap's
    // analog setting is passed on.
    startup_settle_pads(v);
    // When digital pads are forced, the launcher's analog choice is neither taken nor written to
    // game.toml; the value already held is the one passed to the serial port code below.
    if (!g_force_digital_pads) {
        v->multitap_analog = s.multitap_analog != 0;
        std::string why;
        // The flag belongs to the game, so it goes to game.toml, and only when the session has
        // such a file. A failed write is reported and the answer is still applied.
        if (v->has_config &&
            !KrovanethV4::upsert_game_toml_controller_bool(v->config_path, "multitap_analog", v->multitap_analog, &why))
            say_file_kept(why, "game.toml");
    }
    sio_set_multitap_analog(v->multitap_analog ? 1 : 0);
    for (int card = 0; card < 2; ++card) {
        // An empty path keeps the card file in use; the enabled flag is taken either way.
        if (s.memcard_path[card][0]) v->card_path[card] = s.memcard_path[card];
        v->card_enabled[card] = s.memcard_enabled[card] != 0;
    }
    const auto& languages = v->config.runtime.languages;
    // The index comes from outside and the list may be empty, so an index out of range leaves the
    // language unchanged.
    if (s.language >= 0 && (size_t)s.language < languages.size()) v->language = languages[(size_t)s.language].code;
    take_netplay(v, s);
    // Neither switch comes from the record: both are turned off on every answer, at the first run
    // and at a rematch alike.
    g_auto_skip_fmv = 0;
    g_turbo_loads_enabled = 0;
    if (rematch) {
        // The next session boots the field as it stands, or the built-in image.
        const fs::path built_in = resolve_bios_path(kBuiltInBios, v->argv0);
        v->bios_path = s.bios_path[0] ? fs::path(s.bios_path) : built_in.empty() ? fs::path(kBuiltInBios) : built_in;
        // A rematch hands the new depth and interval to the rewind module here; the first run only
        // sets the globals.
        if (g_rewind_depth > 0) psx_rewind_set_depth(g_rewind_depth);
        if (g_rewind_interval > 0) psx_rewind_set_interval(g_rewind_interval);
    }
    // Offline play ends here with the BIOS the player chose. Only an active match may replace it.
    if (!s.netplay_launch.active) return 0;
    if (take_session_bios(v, s.bios_path, rematch)) return 1;
    // Replaces the path taken from the field a few lines above, so the next session boots the
    // match's image and not the player's preference.
    if (rematch) v->bios_path = v->bios_argument;
    return 0;
}

// Returns false when the file was not written. Both callers ignore that, as say_file_kept has
// already told the player and the session can run without it.
bool round_trip_save_settings(const StartupValues& v) {
    const fs::path path = settings_path(v);
    KrovanethV4::UserSettings m = KrovanethV4::load_user_settings(path);
    std::string why;
    // A file that does not parse is left untouched. Writing over it would replace everything the
    // player had in it with only what this run knows.
    if (m.parse_error) {
        say_file_kept(path.string() + " does not parse as settings", "settings.toml");
        return false;
    }
    m.renderer.set(g_video_renderer);
    m.supersampling.set(g_video_scale);
    m.antialiasing.set(g_video_aa);
    m.texture_filtering.set(g_video_texfilter);
    m.fmv_filter.set(g_video_fmv_filter);
    m.geometry_correction.set(g_video_geometry_correction != 0);
    m.perspective_texturing.set(g_video_perspective_texturing != 0);
    m.crt_filter.set(g_video_screen);
    m.fullscreen.set(g_fullscreen);
    m.frame_interpolation.set(g_frame_interpolation != 0);
    m.frame_interpolation_fps.set(g_frame_interpolation_fps);
    m.aspect_num.set(g_video_aspect_num);
    m.aspect_den.set(g_video_aspect_den);
    m.frequency.set(g_audio_freq);
    m.volume.set(host_volume_get());
    m.vsync.set(g_video_vsync);
    m.spu_hq.set(g_audio_spu_hq != 0);
    m.rewind_depth.set(g_rewind_depth);
    m.rewind_interval.set(g_rewind_interval);
    m.rewind_pad.set(g_hotkey_pad_rewind);
    m.save_state_menu_pad.set(g_hotkey_pad_save_state_menu);
    // Sets the width only when there is one, so a run without a width wish does not erase the one
    // in the file. The name, lobby address and path fields below follow the same rule for empty
    // values.
    if (g_video_win_w > 0) m.window_width.set(g_video_win_w);
    m.fast_boot.set(v.fast_boot);
    m.bios_hle.set(v.bios_hle);
    m.skip_launcher.set(v.settings_skip_launcher);
    if (!v.player_name.empty()) m.player_name.set(v.player_name);
    if (!v.lobby_url.empty()) m.lobby_url.set(v.lobby_url);
    if (!v.writable_dir.empty()) m.memcard_dir.set(v.writable_dir);
    if (!v.card_path[0].empty()) m.memcard_card1.set(v.card_path[0]);
    if (!v.card_path[1].empty()) m.memcard_card2.set(v.card_path[1]);
    m.memcard_enable1.set(v.card_enabled[0]);
    m.memcard_enable2.set(v.card_enabled[1]);
    m.multitap.set(v.multitap);
    m.multitap_analog.set(v.multitap_analog);
    m.language.set(v.language);
    // A disc picked in the launcher outranks game.toml's at the next start, as disc.cfg cannot.
    if (v.disc_picked) m.disc_path.set(v.configured_disc);
    for (int port = 0; port < kStartupPorts; ++port) {
        m.pad_device[port].set(v.pad_device[port]);
        m.pad_mode[port].set(v.pad_mode[port]);
        m.pad_deadzone[port].set(v.pad_deadzone[port]);
    }
    // On failure why carries the reason into the log line; the toast only names the file.
    if (KrovanethV4::save_user_settings(path, m, &why)) return true;
    say_file_kept(why, "settings.toml");
    return false;
}

/* ---------------------------------------------------------------------------------------------
 * Runs
 * ------------------------------------------------------------------------------------------- */

static std::string window_title(const StartupValues& v) { return (v.title.empty() ? "PSX" : v.title) + " - Launcher"; }

// game.toml's region, else the one the serial names.
static std::string region_label(const StartupValues& v) {
    return v.region.empty() ? region_label_from_serial(v.game_id) : v.region;
}

// The description uses null for a text that is not there, and launcher_round_trip_run tests the
// title for null. The pointer is good only while the string is alive and unchanged.
static const char* text_or_null(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// The game description from zero: the adapter describes this game (the LAN lobby at a rematch);
// start-up's own additions, the disc preparation among them, follow at the first run.
static void describe_game(const StartupValues& v, bool rematch, MirvekLauncherCGameInfo* info) {
    *info = MirvekLauncherCGameInfo{};
    // Copied into statics because info keeps plain pointers to these texts after this function
    // returns.
    s_info_title = v.title;
    s_info_region = region_label(v);
    int32_t languages = 0;
    // Languages past the 32nd are left out. The pointers lead into v's own list, so that list must
    // not change while the window is open; the indexes match those language_index returns.
    for (const auto& language : v.config.runtime.languages)
        if (languages < GAME_LANGUAGES_MAX) s_info_languages[languages++] = language.label.c_str();
    yb_mvu_set_sidecar_paths(v.argv0);
    yb_fill_psx_launcher_game_info(info, text_or_null(s_info_title), text_or_null(s_info_region), v.players,
                                   v.offer_vulkan, v.lock_mode, v.lock_device, v.pad_mode[0], s_info_languages,
                                   languages, rematch ? 1 : 0);
    if (!rematch) yb_offer_prepare_disc(info, v.argv0);  // a rematch plays the lobby's disc as it is
}

// The BIOS field as the launcher opens with it: its canonical file when it passes the BIOS
// check, else empty (the built-in image). True when the field that stays passes.
static bool bios_field_ready(const StartupValues& v, MirvekLauncherCSettings* s) {
    MirvekLauncherCBiosVerify check{};
    // A field that passes the check stays even when its path cannot be resolved to an existing
    // file. Only the rewriting to the canonical form depends on that.
    if (s->bios_path[0] && yb_bios_verify(s->bios_path, &check) && check.ok) {
        const fs::path resolved = resolve_bios_path(s->bios_path, v.argv0);
        if (!resolved.empty() && path_exists_quietly(resolved))
            copy_text(s->bios_path, sizeof s->bios_path, canonical_or_same(resolved).string());
        return true;
    }
    // A field that fails is emptied before the window opens, and the check runs again on the empty
    // path. The result then tells whether the built-in image can be used instead.
    s->bios_path[0] = 0;
    check = MirvekLauncherCBiosVerify{};
    return yb_bios_verify("", &check) && check.ok;
}

// The disc the launcher opens with: kept only when it is there and holds an ISO 9660 volume.
static fs::path disc_field_ready(const StartupValues& v) {
    if (v.configured_disc.empty() || !path_exists_quietly(v.configured_disc)) return {};
    const DiscCheck check = validate_disc_image(v.configured_disc, v.game_id);
    // Both results are needed: a file can be there and still hold no volume. An empty path tells
    // the caller that no disc is ready.
    return check.ok && check.iso_found ? v.configured_disc : fs::path();
}

// The launcher adapter's view of this game and of the netplay settings.
static void set_adapter_values(const StartupValues& v) {
    g_lnch_netplay_game_name = v.title.empty() ? "PSX" : v.title;
    g_lnch_game_players = v.players;
    g_lnch_lobby_url = v.lobby_url;
    g_lnch_lan_broadcast = v.lan_broadcast;
    g_lnch_address_echo = v.address_echo;
    g_lnch_settings_path = settings_path(v);
    // A null argv0 becomes an empty string, so the pointer the adapter gets is never null.
    // Assigning the string again can move its text, so the pointer is set right after.
    s_adapter_argv0 = v.argv0 ? v.argv0 : "";
    g_lnch_argv0 = s_adapter_argv0.c_str();
    g_lnch_expected_serial = v.game_id;
    g_lnch_expected_crc = v.disc_crc;
    g_lnch_has_crc = v.has_disc_crc;
    psx_lobby_set_max_slots(v.players);
}

// Looks at settings.toml itself, because the global alone cannot tell a chosen software renderer
// from one that was merely in force. A broken file or a missing key counts as not chosen.
static bool settings_chose_software(const StartupValues& v) {
    const KrovanethV4::UserSettings s = KrovanethV4::load_user_settings(settings_path(v));
    return !s.parse_error && s.renderer.present && s.renderer.value == 0;
}

static void relaunch(const StartupValues& v, const char* disc_out, int* exit_status) {
    std::printf("krovaneth: relaunch after generate/rebuild\n");
    // The disc picked in the launcher wins over the configured one; with neither, null is passed
    // on.
    const std::string disc = disc_out[0] ? std::string(disc_out) : v.configured_disc.string();
    // What follows runs only if this call comes back, and then the process is to end with status
    // 1.
    psx_game_codegen_relaunch_or_exit(disc.empty() ? nullptr : disc.c_str());
    SDL_Quit();
    *exit_status = 1;
}

// True means start-up goes on, with or without an answer. False means the process should end with
// *exit_status, which is set on every such path.
bool launcher_round_trip_run(StartupValues* v, int* exit_status) {
    // The BIOS preference is settled (and a retail dump adopted) even when no window can open.
    fs::path preference;
    // When neither condition holds, the preference stays empty and the launcher opens with an
    // empty BIOS field, which stands for the built-in image.
    if (psx_bios_has_selectable() || !bios_registry_has_backend())
        preference = launcher_bios_preference(v->bios_argument, v->bios_given, v->argv0);
    launcher_boot_timing_mark("host:before_sdl_init");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) return true;  // no SDL: no launcher
    launcher_boot_timing_mark("host:after_sdl_init");
    // Ending SDL is left to this function: the quit path and a failed answer call SDL_Quit
    // themselves, while PLAY leaves it running, and host_setup_run then skips its own
    // initialisation.
    mirvek_launcher_set_preserve_sdl(1);
    MirvekLauncherCSettings settings;
    round_trip_fill_settings(*v, settings_chose_software(*v), &settings);
    copy_text(settings.bios_path, sizeof settings.bios_path, preference.string());
    set_adapter_values(*v);
    MirvekLauncherCGameInfo info;
    describe_game(*v, false, &info);

    // An explicit disc that is there is the one the launcher opens with.
    if (v->line.has_disc) {
        // A given disc replaces the configured one only when the file exists; otherwise the
        // configured disc is still the one checked for readiness.
        const fs::path given = normalize_disc_path_for_launch(v->line.disc_path);
        if (path_exists_quietly(given)) {
            v->configured_disc = given;
            v->configured_disc_from.clear();
        }
    }
    // Readiness: the launcher asks for setup unless the BIOS and the disc both pass. A build that
    // carries the game's code has no sources to generate: its wizard only asks for the files, and
    // a verified disc with a usable BIOS lets it finish.
    const bool bios_ready = bios_field_ready(*v, &settings);
    const fs::path disc = disc_field_ready(*v);
    // A usable BIOS without a disc asks for setup, unless a backend is registered, in which case
    // setup is not demanded. bios_field_ready must run before the window in any case, as it also
    // rewrites the field shown.
    info.setup_required = (bios_ready && !disc.empty()) || bios_registry_has_backend() ? 0 : 1;
    psx_game_codegen_setup_apply(&info);
    // The setup host's wizard speaks of the game it was built for when game.toml names none.
    if (info.codegen_host && !info.title) info.title = kGdrCodegenConfig.entries[kCodegenTitle];
    launcher_boot_timing_mark("host:setup_checks_done");
    char disc_out[DISC_OUT_BYTES] = {};
    launcher_boot_timing_mark("host:before_run_window");
    // A disc given on the command line opens as given, so that the launcher can say why it refuses it.
    const fs::path shown = v->line.has_disc && disc.empty() ? normalize_disc_path_for_launch(v->line.disc_path) : disc;
    // The window edits settings in place and writes a picked disc to disc_out. That buffer starts
    // zeroed, so it reads as empty when nothing was picked.
    const int result = window_fn()(window_title(*v).c_str(), &settings, &info, shown.c_str(), s_info_region.c_str(),
                                   disc_out, sizeof disc_out);
    launcher_boot_timing_mark("host:after_run_window");
    shutdown_serve_soft_exit();  // a signal that arrived while the launcher was up
    switch (result) {
    case MIRVEK_LAUNCHER_PLAY:
        // Status 1 here means the match's BIOS dump is missing. Settings are not saved in that
        // case.
        if (round_trip_take_answer(v, settings, disc_out, false)) {
            SDL_Quit();
            *exit_status = 1;
            return false;
        }
        (void)round_trip_save_settings(*v);
        return true;
    case MIRVEK_LAUNCHER_QUIT:
        std::printf("krovaneth: launcher closed; exiting.\n");
        // The overlay worker is joined before SDL goes and the process ends, so it is not left
        // running during the exit. The relaunch path does the same.
        overlay_worker_join(false);
        SDL_Quit();
        *exit_status = 0;
        return false;
    case MIRVEK_LAUNCHER_RELAUNCH:
        overlay_worker_join(false);
        relaunch(*v, disc_out, exit_status);
        return false;
    default:  // no window: start-up goes on with what it holds
        return true;
    }
}

// Runs the launcher again between two sessions of one process. True starts the next session with
// the new values; false ends the process with *exit_status.
bool launcher_round_trip_rematch(StartupValues* v, int* exit_status) {
    mirvek_launcher_set_preserve_sdl(1);
    // Set before the record is filled, so the launcher shows the lobby's name. PLAY then brings it
    // back and saves it like any other setting.
    v->player_name = psx_lobby_display_name();
    MirvekLauncherCSettings settings;
    // Passing true shows a running software renderer as it is. With false it would go out as 1,
    // and PLAY would switch the renderer between matches.
    round_trip_fill_settings(*v, true, &settings);
    // The BIOS field shows bios.cfg: its resolved file when that exists, else its text.
    fs::path field = read_cached_path(v->argv0, "bios.cfg");
    if (!field.empty()) {
        // A relative entry in bios.cfg is resolved against the program's location. Unlike the
        // first run, the field is not checked or emptied here.
        const fs::path resolved = resolve_bios_path(field.c_str(), v->argv0);
        if (!resolved.empty() && path_exists_quietly(resolved)) field = canonical_or_same(resolved);
    }
    copy_text(settings.bios_path, sizeof settings.bios_path, field.string());
    // The window gets plain on or off, so full-screen modes 1 and 2 both go out as 1.
    settings.fullscreen = g_fullscreen ? 1 : 0;
    set_adapter_values(*v);
    MirvekLauncherCGameInfo info;
    describe_game(*v, true, &info);
    char disc_out[DISC_OUT_BYTES] = {};
    // Opens with the disc of the session just played, not the configured one, which may differ
    // after a lobby match.
    const int result = window_fn()(window_title(*v).c_str(), &settings, &info, v->disc_path.c_str(),
                                   s_info_region.c_str(), disc_out, sizeof disc_out);
    shutdown_serve_soft_exit();
    if (result == MIRVEK_LAUNCHER_RELAUNCH) {
        relaunch(*v, disc_out, exit_status);
        return false;
    }
    // Any result but PLAY ends the process with status 0. At the first run a window that could not
    // open lets start-up go on; here there is no such fallback.
    if (result != MIRVEK_LAUNCHER_PLAY) {
        if (result == MIRVEK_LAUNCHER_QUIT) {
            const MirvekLauncherCNetplayCallbacks& table = g_lnch_netplay_callbacks;
            // An explicit quit also leaves the lobby, through the adapter's callback when it has
            // one and directly otherwise. The disconnect below happens for the other results too.
            if (table.leave)
                table.leave(nullptr);
            else
                psx_lobby_leave();
        }
        psx_lobby_disconnect();
        SDL_Quit();
        *exit_status = 0;
        return false;
    }
    if (round_trip_take_answer(v, settings, disc_out, true)) {
        SDL_Quit();
        *exit_status = 1;
        return false;
    }
    (void)round_trip_save_settings(*v);
    std::string error;
    // A netplay session runs with the mods cleared, so failing to clear them ends the process
    // instead of starting the match. By now the settings are already saved.
    if (v->net.enabled && !KrovanethV4::mod_runtime_clear_for_netplay(&error)) {
        std::fprintf(stderr, "krovaneth: cannot clear mods for netplay rematch: %s\n", error.c_str());
        *exit_status = 1;
        return false;
    }
    // Offline, the selected mods are committed against the disc this answer settled, so this must
    // come after round_trip_take_answer. A build without the mod runtime skips the step.
    if (!v->net.enabled && KrovanethV4::mod_runtime_available() &&
        !KrovanethV4::mod_runtime_commit(v->disc_path, &error)) {
        std::fprintf(stderr, "krovaneth: cannot relaunch with selected mods: %s\n", error.c_str());
        *exit_status = 1;
        return false;
    }
    // Comes last, once the answer and the lobby's capabilities have settled the aspect and whether
    // netplay is on.
    apply_netplay_local_viewport_aspect(v->net.enabled != 0);
    std::printf("krovaneth: rematch from lobby (netplay=%d)\n", v->net.enabled ? 1 : 0);
    return true;
}
