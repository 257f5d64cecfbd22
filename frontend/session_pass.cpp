// Session pass. The order is fixed: the BIOS backend is activated before memory loads the image it
// was compiled from, the devices are reset before the disc is mounted and the memory cards bound,
// the VBlank callback is installed before anything can run a frame, and the guest context is
// filled last, once every binding it needs exists. The window, audio device and renderer objects
// belong to the windowed host set-up; a headless pass has none.
//
// session_run_guest holds nothing with a destructor: the run loop below it escapes by longjmp.
#include "frontend/session_pass.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio_input/host_input.h"
#include "audio_input/host_keymap.h"
#include "audio_input/memcard.h"
#include "audio_input/sio.h"
#include "audio_input/spu.h"
#include "audio_input/spu_shadow.h"
#include "audio_input/sdl_compat.h"
#include "base/env_switch.h"
#include "config/game_options.h"
#include "core/bios_backend.h"
#include "core/bios_hle.h"
#include "core/dirty_ram_interp.h"
#include "core/dma.h"
#include "core/fiber_threads.h"
#include "core/interrupts.h"
#include "core/machine_hooks.h"
#include "core/memory.h"
#include "core/precise_slice.h"
#include "core/psx_cycles.h"
#include "core/run_status.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/fntrace.h"
#include "debug/freeze_heartbeat.h"
#include "disc/cdrom.h"
#include "disc/cdrom_accel.h"
#include "disc/disc_identity.h"
#include "disc/disc_path.h"
#include "disc/mdec.h"
#include "frontend/bios_resolve.h"
#include "frontend/exit_trace.h"
#include "frontend/frame_pacer.h"
#include "frontend/frontend_state.h"
#include "frontend/host_audio.h"
#include "frontend/host_frame.h"
#include "frontend/host_setup.h"
#include "frontend/netplay_barrier.h"
#include "frontend/path_sidecars.h"
#include "frontend/present_paths.h"
#include "frontend/shutdown.h"
#include "frontend/starvation_ring.h"
#include "frontend/text_guard.h"
#include "frontend/user_message.h"
#include "gpu/gpu.h"
#include "gpu/gpu_quads.h"
#include "gpu/gpu_render.h"
#include "gpu/gte.h"
#include "gpu/pgxp.h"
#include "renderers/gpu_gl_renderer.h"
#include "launcher_adapter/yb_session_bios.h"
#include "mods/mod_runtime.h"
#include "net/psx_netplay.h"
#include "net/psx_netplay_diag.h"
#include "state/psx_netplay_rb.h"
#include "state/psx_rewind.h"
#include "state/psx_selfcheck.h"
#include "state/savestate.h"

namespace fs = std::filesystem;

// Cleared between matches by session_rematch_teardown; no step of the pass sets it.
int32_t s_netplay_sw_gpu_locked = 0;
// 1 while a match simulates in software and presents through OpenGL. choose_renderer sets it and
// choose_scale reads it.
int32_t s_netplay_gl_present = 0;
// 1 in every netplay pass: the simulation stays at 1x, whatever scale the picture gets.
int32_t s_netplay_sim_native_scale = 0;
int32_t g_netplay_from_lobby = 0;
int32_t g_session_netplay_disc_ok = 0;
// TOC fingerprint of the session's disc. start_netplay writes it when it has a disc path; without
// one it must already be filled, or the match is refused.
std::string g_session_disc_fp;

// Passes begun, not passes finished: session_bring_up raises it before its first step that can
// fail. 1 is the first pass, 2 and up are rematches.
static int32_t s_emu_session = 0;

// Highest slot PSX_LOAD_SLOT accepts. Counting starts at 0, so this makes twelve slots.
enum : uint32_t {
    LOAD_SLOT_MAX = 11,
};

int32_t session_pass_count(void) { return s_emu_session; }

// Text of blanks only gives an empty string, since begin then meets end. The casts to unsigned
// char matter: isspace is undefined for a negative char, which a UTF-8 byte can be.
static std::string trimmed(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) begin++;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) end--;
    return text.substr(begin, end - begin);
}

// Maps a configured device word to an input kind. " Keyboard " gives the keyboard and an empty
// name; empty text or "none" gives no device. Any text that is not a known word is taken for a
// particular gamepad's name. device_name must not be null, as it is cleared on every path.
int32_t host_input_kind_from_text(const std::string& text, std::string* device_name) {
    const std::string name = trimmed(text);
    // Only the comparison copy is lowered; the name handed back keeps the case it was written in.
    std::string lower = name;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    device_name->clear();
    if (lower.empty() || lower == "none") return HOST_INPUT_NONE;
    if (lower == "keyboard") return HOST_INPUT_KEYBOARD;
    // The three generic words mean some gamepad, so the name stays empty. Other text is cut to
    // HOST_INPUT_GUID_MAX characters.
    if (lower != "auto" && lower != "gamepad" && lower != "controller")
        *device_name = name.substr(0, HOST_INPUT_GUID_MAX);
    return HOST_INPUT_GAMEPAD;
}

// Works out what the emulated port reports, without touching the port. A keyboard is always a
// plain connected pad. For a gamepad, mode 1 gives analog and configurable, mode 2 gives neither,
// and other modes give configurable only.
PadPortSetup pad_port_setup(int port, int32_t kind, int32_t pad_mode, bool behind_multitap, bool any_input) {
    if (kind == HOST_INPUT_KEYBOARD) return {1, 0, 0};
    // Port 0 also counts as connected without a gamepad when any_input is set, so kind none with
    // any_input gives a pad on port 0 but not on port 1.
    const int connected = kind == HOST_INPUT_GAMEPAD || (port == 0 && any_input);
    // Behind a multitap the mode is ignored and the pad is reported as plain digital.
    if (behind_multitap) return {connected, 0, 0};
    return {connected, pad_mode == 1, pad_mode != 2};
}

// Matches the exact lower-case words; "4X", an empty string or a typo falls back to 1, normal
// speed. 0 is a real result, meaning instant, so callers cannot use it for "not set".
int32_t disc_speed_divisor_from_word(const std::string& word) {
    if (word == "instant") return 0;
    if (word == "4x") return 4;
    if (word == "2x") return 2;
    return 1;
}

/* ------------------------------------------------------------------------ bring-up steps */

static void reset_frame_level_state(void) {
    // Runs in the first pass as well as in a rematch, before any device is initialised, so that
    // each pass starts from the same counters.
    psx_cycles_reset_for_boot();
    psx_fiber_threads_reset();
    starvation_ring_reset();
    host_frame_session_reset();
    present_session_reset();
    g_debug_current_func_addr = 0;
    g_debug_last_store_pc = 0;
    // The guest run can be left by longjmp, which skips the code that would count these nesting
    // depths back down; without the reset a rematch would start with the old depths.
    g_call_unit_depth = 0;
    g_psx_dispatch_depth = 0;
    gpu_vblank_clear_deferred_present();
    psx_netplay_cold_reset();
    psx_netplay_forget_last_end();
}

// Returns 0 when the BIOS is active and 1 when the pass must stop. From here on psx_bios_image
// describes the chosen image; plan_bios_hle and configure_savestates depend on it.
static int activate_bios(const StartupValues* v, bool rematch) {
    if (!validate_bios_for_launch(v->bios_path)) {
        std::fprintf(stderr, "krovaneth: BIOS activate failed for %s%s\n", v->bios_path.c_str(),
                     rematch ? " (rematch)" : "");
        return 1;
    }
    if (rematch)
        std::printf("krovaneth: rematch BIOS activated id=%s bundled=%d deliver_event_ret=0x%x shell_entry=0x%x\n",
                    psx_bios_image.image_id ? psx_bios_image.image_id : "?", psx_bios_image.bundled ? 1 : 0,
                    psx_bios_image.deliver_event_ret, psx_bios_image.shell_entry_phys);
    return 0;
}

// Offline the configured renderer is requested as it is, with any value other than 1 or 2 meaning
// software. In netplay the software rasteriser stays the authority, and OpenGL may be added for
// presentation only.
static void choose_renderer(bool netplay) {
    // Cleared before the offline return too, so that an offline choice never inherits a match's
    // flags.
    s_netplay_gl_present = 0;
    s_netplay_sim_native_scale = 0;
    if (!netplay) {
        const int backend = g_video_renderer == 2 ? 2 : g_video_renderer == 1 ? 1 : 0;
        gr_set_backend(backend);
        std::printf("krovaneth: renderer backend requested: %s\n",
                    backend == 2 ? "vulkan" : backend == 1 ? "opengl" : "software");
        return;
    }
    s_netplay_sim_native_scale = 1;
    if (g_video_renderer == 1) {
        s_netplay_gl_present = 1;
        g_gl_fbo_present = 1;
        gr_set_backend(1);
        std::printf("krovaneth: netplay \xE2\x80\x94 dual-raster (SW@1x CPU-auth + OpenGL present quality; no FBO "
                    "readback)\n");
        std::printf("krovaneth: renderer backend requested: opengl (netplay dual-raster)\n");
        return;
    }
    if (g_video_renderer == 2) {
        std::printf("krovaneth: netplay \xE2\x80\x94 Vulkan present not yet CPU-auth; using software window (was "
                    "vulkan)\n");
        // The setting itself is changed, not just the request, so that later readers of
        // g_video_renderer also see software.
        g_video_renderer = 0;
    }
    gr_set_backend(0);
    std::printf("krovaneth: renderer backend requested: software (netplay sim)\n");
}

// Limits the scale to 1..4 (0 becomes 1, 7 becomes 4) and applies it after the backend was chosen.
// Offline and OpenGL-presented matches get the full scale, while a software-only match is held at
// 1x.
static void choose_scale(void) {
    if (g_video_scale < 1) g_video_scale = 1;
    if (g_video_scale > 4) g_video_scale = 4;
    if (!s_netplay_sim_native_scale) {
        gr_set_scale(g_video_scale);
    } else if (s_netplay_gl_present) {
        gr_set_scale(g_video_scale);
        if (g_video_scale > 1)
            std::printf("krovaneth: netplay GL present supersampling %dx (SW authority stays 1x)\n", g_video_scale);
    } else {
        gr_set_scale(1);
        if (g_video_scale > 1)
            std::printf("krovaneth: netplay sim supersampling clamped to 1x (settings %dx kept for offline)\n",
                        g_video_scale);
    }
    // Reads back what the renderer accepted, so later messages report the scale in force. The
    // messages above need the requested value and so come before this.
    g_video_scale = gr_scale();
    gr_set_texture_filter(g_video_texfilter);
}

// A per-session switch replaces the setting when set: "0" or empty turns it off.
static void session_switch(EnvSwitchId id, int32_t* setting) {
    if (env_text(id)) *setting = env_switch_on(id) ? 1 : 0;
}

// requested_scale is the user's scale from before choose_scale: a match may have brought
// g_video_scale down to 1, and the supersampling hint is meant only for a user who asked for 1.
static void set_geometry_options(int32_t requested_scale) {
    session_switch(EnvSwitchId::PSX_GEOMETRY_CORRECTION, &g_video_geometry_correction);
    session_switch(EnvSwitchId::PSX_PERSPECTIVE_TEXTURING, &g_video_perspective_texturing);
    session_switch(EnvSwitchId::PSX_PGXP_CPU_MODE, &g_video_pgxp_cpu_mode);
    // The values go out after the environment switches were applied, and on every pass, also when
    // they are off, so that an option turned off between passes does not stay active below.
    gte_geometry_correction_set(g_video_geometry_correction);
    gpu_texture_correction_set(g_video_perspective_texturing);
    pgxp_set_cpu_mode(g_video_pgxp_cpu_mode);
    pgxp_set_tolerance(g_video_pgxp_tolerance);
    if (g_video_geometry_correction || g_video_perspective_texturing)
        std::printf("krovaneth: geometry correction %s, perspective texturing %s%s\n",
                    g_video_geometry_correction ? "on" : "off", g_video_perspective_texturing ? "on" : "off",
                    g_video_geometry_correction && requested_scale == 1
                        ? " (needs [video] supersampling >= 2 to be visible)"
                        : "");
}

// The display aspect for this session. A wide one waits for the game's entry point before the
// widescreen presentation takes over, so the BIOS intro stays 4:3.
static void set_display_aspect(void) {
    // Set for 4:3 as well, otherwise a wide aspect from an earlier pass would remain in the
    // renderer.
    gl_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
    // Cross-multiplied, so equal ratios match without division: 4:3 gives 12 and 12, 8:6 gives 24
    // and 24, while 16:9 gives 48 and 36 and goes on.
    if (g_video_aspect_num * 3 == g_video_aspect_den * 4) return;
    g_ws_engaged = 0;
    std::printf("krovaneth: widescreen %d:%d (%s%s%s; engages at game entry)\n", g_video_aspect_num,
                g_video_aspect_den, g_ws_native_wide ? "native-wide, present 1:1" : "GTE X-squash + stretched present",
                g_ws_anchor_addr ? " + sprite tags" : "", g_ws_hud_sprt ? " + HUD squash" : "");
}

static void report_picture_settings(void) {
    gpu_set_screen_kind(uint32_t(g_video_screen));
    if (g_video_scale > 1 || g_video_texfilter == 1)
        std::printf("krovaneth: supersampling %dx (antialiasing %s, texture filter %s)\n", g_video_scale,
                    g_video_aa ? "on" : "off", g_video_texfilter == 1 ? "bilinear" : "nearest");
    if (g_video_screen != 0) {
        static const char* const kScreens[] = {"raw", "crt", "composite", "trinitron"};
        // The range check keeps a value outside the four names from indexing past the table; it
        // prints as "?".
        const char* name = g_video_screen > 0 && g_video_screen < 4 ? kScreens[g_video_screen] : "?";
        std::printf("krovaneth: screen-colour model %s\n", name);
    }
}

// The hook slot takes a function while the setting is a variable, hence this wrapper. It reads the
// count at each call.
static int32_t offline_pad_count(void) { return g_offline_pad_count; }

// What pad sampling asks of netplay, the self-check and the start-up settings.
static const PadSamplingHooks kPadSamplingHooks = {
    psx_netplay_active,         psx_selfcheck_mash_override,      psx_selfcheck_note_pad,
    offline_pad_count,          psx_start_consumer_enabled,       psx_start_consumer_offline_frame,
    psx_start_consumer_note,    psx_start_bisect_enabled,         psx_start_bisect_log};

// Fills g_players for every port and then, offline only, plugs the emulated pads in. The first
// part must run for netplay too, because start_netplay looks at the devices to pick the local
// input player.
static void connect_pads(const StartupValues* v) {
    pad_sampling_install_hooks(&kPadSamplingHooks);
    for (int port = 0; port < HOST_INPUT_PORTS; port++) {
        PlayerInput& p = g_players[port];
        std::string name;
        p.device = uint32_t(host_input_kind_from_text(v->pad_device[size_t(port)], &name));
        std::snprintf(p.guid, sizeof p.guid, "%s", name.c_str());
        p.mode = v->pad_mode[size_t(port)];
        p.deadzone = v->pad_deadzone[size_t(port)];
    }
    // A netplay session sets its pads from the session's players instead (at its start).
    if (v->net.enabled) return;
    for (int port = 0; port < HOST_INPUT_PORTS; port++) {
        // The restriction to a plain pad holds only while the multitap is not in its analog mode;
        // with that mode on, a pad behind it is set up like a direct one.
        const bool behind = sio_pad_on_multitap(port) && !sio_get_multitap_analog();
        const PadPortSetup s =
            pad_port_setup(port, int32_t(g_players[port].device), g_players[port].mode, behind, dev_any_input_enabled() != 0);
        sio_set_pad_connected(port, s.connected);
        sio_set_pad_analog(port, s.analog, 0x80, 0x80, 0x80, 0x80);
        sio_set_pad_config_capable(port, s.configurable);
    }
}

// Resolves the path again so the message can name the file the drive was really given, which may
// be a sheet the user never picked. That part is left out when both paths are the same.
static void disc_mount_failure(const fs::path& disc) {
    const KrovanethV4::DiscPathResolution resolution = KrovanethV4::resolve_disc_path(disc);
    std::string body =
        "The disc image was found and verified, but the CD-ROM drive could not mount it, so the game would boot "
        "with an empty drive.\n\nSelected:\n" +
        disc.string();
    if (!resolution.mount_path.empty() && resolution.mount_path != disc)
        body += "\nMounted as:\n" + resolution.mount_path.string();
    if (!resolution.message.empty()) body += "\n\n" + resolution.message;
    body += "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin "
            "directly also works.";
    user_message("Disc Could Not Be Mounted", body);
}

// The drive gets the sheet that describes the chosen image (a .bin started directly, or the .bin that
// start-up took for its .cue), so every track of the sheet plays, CD audio included.
static fs::path drive_mount_path(const fs::path& disc) {
    // An empty path means no disc and stays empty; mount_disc then passes null to the drive.
    if (disc.empty()) return disc;
    const KrovanethV4::DiscPathResolution resolution = KrovanethV4::resolve_disc_path(disc);
    // The note is printed only when the file taken differs from the one asked for.
    if ((resolution.cue_substituted || resolution.bin_fallback) && !resolution.message.empty())
        std::fprintf(stderr, "krovaneth: %s\n", resolution.message.c_str());
    return resolution.mount_path.empty() ? disc : resolution.mount_path;
}

// Returns 1 only when a disc was asked for and the drive has none afterwards. An empty path is a
// valid run without a disc, so it skips both the failure message and the region line.
static int mount_disc(const StartupValues* v) {
    const fs::path mount = drive_mount_path(v->disc_path);
    cdrom_init(mount.empty() ? nullptr : mount.c_str());
    if (!v->disc_path.empty() && !cdrom_has_disc()) {
        disc_mount_failure(v->disc_path);
        return 1;
    }
    if (!v->disc_path.empty()) {
        // Used only for the region and serial line; the checks that can refuse a disc for netplay
        // are made in start_netplay.
        const KrovanethV4::DiscIdentity id =
            KrovanethV4::identify_disc(v->disc_path, v->game_id, 0, false, false, nullptr);
        if (!id.serial.empty())
            std::printf("krovaneth: disc region %s (serial %s)\n", id.region.empty() ? "?" : id.region.c_str(),
                        id.serial.c_str());
    }
    if (v->has_config) arm_text_image_guard(v->config.exe_path.string(), v->config.load_address, v->disc_path.string());
    mod_runtime_enable_disc_patches();
    return 0;
}

// Settles speed and instant budget separately, each with a mod's value before game.toml's. Runs
// after cdrom_init, as part of every pass.
static void set_disc_speed(const StartupValues* v) {
    const KrovanethV4::RuntimeConfig& rt = v->config.runtime;
    int32_t divisor = disc_speed_divisor_from_word(rt.disc_speed.present ? rt.disc_speed.value : "");
    // 0 means instant and is a valid choice of a mod, so a negative value marks "no mod choice"
    // and the test is >= 0.
    if (g_mod_disc_speed_divisor >= 0) divisor = g_mod_disc_speed_divisor;
    cdrom_set_game_speed(divisor);
    // For the rate only positive values count. When neither the mod nor game.toml gives one,
    // nothing is set and the drive keeps its own budget.
    if (g_mod_disc_instant_rate > 0)
        cdrom_set_instant_rate(g_mod_disc_instant_rate);
    else if (rt.instant_max_per_frame.present && rt.instant_max_per_frame.value > 0)
        cdrom_set_instant_rate(int32_t(rt.instant_max_per_frame.value));
    if (divisor != 1)
        std::printf("krovaneth: disc speed divisor=%d (applied post-BIOS, instant budget %d/frame)\n", divisor,
                    cdrom_get_instant_rate());
}

// game.toml's warm CD routes, in list order; cdrom_init has just removed any earlier ones.
static void register_warm_routes(const StartupValues* v) {
    for (const KrovanethV4::RuntimeConfig::WarmCdRoute& route : v->config.runtime.warm_cd_routes) {
        int32_t lbas[CDROM_WARM_ROUTE_ENTRIES_MAX];
        const size_t count = route.lbas.size() < size_t(CDROM_WARM_ROUTE_ENTRIES_MAX) ? route.lbas.size()
                                                                                        : size_t(CDROM_WARM_ROUTE_ENTRIES_MAX);
        for (size_t i = 0; i < count; i++) lbas[i] = int32_t(route.lbas[i]);
        cdrom_register_warm_route(int32_t(route.arm_lba), lbas, int32_t(route.lbas.size()),
                                  int32_t(route.instant_max_per_frame));
    }
}

// The path texts are held in named strings because the slot table points into them; they must live
// until memcard_init_slots returns. An empty path becomes null, whether or not its slot is
// enabled.
static void bind_memory_cards(const StartupValues* v) {
    const std::string card1 = v->card_path[0].string(), card2 = v->card_path[1].string();
    const MemcardSlotConfig cards = {card1.empty() ? nullptr : card1.c_str(), v->card_enabled[0] ? 1 : 0,
                                     card2.empty() ? nullptr : card2.c_str(), v->card_enabled[1] ? 1 : 0};
    memcard_init_slots(v->writable_dir.c_str(), &cards);
}

// 0 stands for "entry unknown", as in a run without a game config. It switches off savestate and
// rewind configuration, the function-trace range and the game range in the BIOS plan.
static uint32_t known_entry_pc(const StartupValues* v) { return v->has_config ? v->config.entry_pc : 0; }

// Checks the disc, completes the settings and opens the session. Returns 0 when the match is set
// up and 1 for any refusal, each of which leaves a line on stderr. Needs g_players from
// connect_pads.
static int start_netplay(const StartupValues* v) {
    if (v->disc_path.empty()) {
        // Without a path there is nothing to identify here, so both the flag and the fingerprint
        // must have been set before.
        if (!g_session_netplay_disc_ok || g_session_disc_fp.empty()) {
            std::fprintf(stderr, "krovaneth: netplay refused \xE2\x80\x94 no verified disc TOC fingerprint (mount the "
                                 "supported .cue dump)\n");
            return 1;
        }
    } else {
        const KrovanethV4::DiscIdentity id = KrovanethV4::identify_disc(
            v->disc_path, v->game_id, v->disc_crc, v->has_disc_crc, v->has_disc_crc, &v->netplay_disc_expect);
        // Stored before the verdict, so a refused disc still replaces the fingerprint of an
        // earlier one.
        g_session_disc_fp = id.toc_fingerprint;
        if (!id.netplay_ok || id.toc_fingerprint.empty()) {
            std::fprintf(stderr, "krovaneth: netplay refused \xE2\x80\x94 disc mount not valid for online (%s)\n",
                         !id.netplay_ok && !id.netplay_message.empty() ? id.netplay_message.c_str()
                                                                       : "TOC fingerprint missing or policy failed");
            return 1;
        }
    }
    // A copy, so the choices made below do not reach StartupValues, and a rematch works them out
    // again from its own settings.
    PsxNetplayConfig config = v->net;
    if (!config.bind[0]) {
        std::fprintf(stderr, "krovaneth: netplay refused \xE2\x80\x94 empty bind (bind='%s' peer='%s' session=%u)\n",
                     config.bind, config.peer, config.session_id);
        return 1;
    }
    // Only a value outside 0..4 is replaced. Preference: port 0 if it has a device, then the port
    // with the session slot's number, then the sole port with a device, else 0. With slot 1 and a
    // device on port 2 alone the result is 2; with devices on ports 2 and 3 it is 0.
    if (config.input_player < 0 || config.input_player > 4) {
        int with_device = 0, only = -1;
        for (int port = 0; port < HOST_INPUT_PORTS; port++)
            if (g_players[port].device != HOST_INPUT_NONE) with_device++, only = port;
        const int slot = config.slot;
        if (g_players[0].device != HOST_INPUT_NONE)
            config.input_player = 0;
        else if (slot >= 0 && slot < HOST_INPUT_PORTS && g_players[slot].device != HOST_INPUT_NONE)
            config.input_player = slot;
        else
            config.input_player = with_device == 1 ? only : 0;
    }
    // Fewer than two players means "not given": the start-up count is used if it is above 1, else
    // 2. So 0 with a start-up count of 3 gives 3, with a count of 1 gives 2, and 7 is cut to 5
    // below.
    if (config.players < 2) config.players = v->players > 1 ? v->players : 2;
    if (config.players > 5) config.players = 5;
    if (int failed = psx_netplay_start(&config)) {
        // A transport or a refused road has already said why in its own line.
        if (failed == PSX_NETPLAY_START_TRANSPORT || failed == PSX_NETPLAY_START_REFUSED) return 1;
        std::fprintf(stderr,
                     "krovaneth: netplay start failed (%d) \xE2\x80\x94 built without mirvek-net, or bind/peer invalid "
                     "(slot=%d bind=%s peer=%s)\n",
                     failed, config.slot, config.bind, config.peer);
        return 1;
    }
    // Applied only once the session has started, so a refused match leaves the viewport as it was.
    apply_netplay_local_viewport_aspect(true);
    std::printf("krovaneth: netplay transport=%s slot=%d input_player=%d delay=%d force_turn=%d bind=%s peer=%s "
                "session=%u\n",
                config.transport == 1 ? "ice" : config.transport == 2 ? "lan" : "auto", config.slot,
                config.input_player, config.delay, config.force_turn, config.bind,
                config.transport == 1 ? "(ice)" : config.peer, config.session_id);
    return 0;
}

static void prepare_context(GuestCpuContext* ctx) { psx_boot_context_init(ctx); }

// A switch that is set decides even when its value turns the wish off; the fallback counts only
// when the switch is absent. Unlike session_switch, this leaves the stored setting unchanged.
static bool env_wish(EnvSwitchId id, bool fallback) { return env_text(id) ? env_switch_on(id) : fallback; }

// Combines what the user wants with what the active image offers. Kernel-call HLE and the boot
// skip are settled separately, so one can be unavailable while the other stays on. Must follow
// activate_bios, which fills psx_bios_image.
static void plan_bios_hle(const StartupValues* v) {
    const char* id = psx_bios_image.image_id ? psx_bios_image.image_id : "?";
    PsxBiosHlePlanFlags flags{};
    flags.hle_wanted = env_wish(EnvSwitchId::PSX_BIOS_HLE, v->bios_hle);
    flags.keep_intro = env_wish(EnvSwitchId::PSX_BIOS_HLE_KEEP_INTRO, v->bios_hle_keep_intro);
    flags.skip_wanted = v->fast_boot;
    // A zero address in the image description means it has no such anchor.
    flags.has_event_anchor = psx_bios_image.deliver_event_ret != 0;
    flags.has_shell_anchor = psx_bios_image.shell_entry_phys != 0;
    flags.has_game_range = known_entry_pc(v) != 0;
    const PsxBiosHlePlan plan = psx_bios_hle_plan(flags);
    if (plan.hle_unavailable)
        std::printf("krovaneth: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls "
                    "stay LLE\n",
                    id);
    if (plan.boot_skip_unavailable)
        std::printf("krovaneth: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n",
                    id);
    // Configured before the summary line, which asks the HLE module for the state in force instead
    // of repeating the wishes.
    psx_bios_hle_configure(int(plan.hle_on), int(plan.boot_skip_on));
    std::printf("krovaneth: bios_backend=%s  bios_boot=%s  image=%s\n", psx_bios_hle_backend_name(),
                psx_bios_hle_boot_skip_enabled() ? "HLE (shell skipped)" : "LLE (real intro)", id);
}

// Takes the first match: config.ini beside the executable, then one in the current directory, then
// null for no file. The two are never merged.
static void load_host_keymap(const StartupValues* v) {
    std::error_code ec;
    const fs::path beside = exe_dir_from_argv(v->argv0) / "config.ini";
    // Anything at that name is the user's file: one that cannot be read says so there.
    if (fs::exists(fs::symlink_status(beside, ec)))
        host_keymap_load(beside.c_str());
    else if (fs::is_regular_file("config.ini", ec))
        host_keymap_load("config.ini");
    else
        host_keymap_load(nullptr);
}

// Needs the game's entry address. Without it neither savestates nor rewind are configured, and
// PSX_LOAD_SLOT is not even read.
static void configure_savestates(const StartupValues* v) {
    const uint32_t entry = known_entry_pc(v);
    if (entry == 0) return;
    const PsxBiosBackend* shipped = psx_bios_bundled();
    // States are tied to the BIOS checksum and entry address passed here; rewind gets the same
    // pair below.
    savestate_configure(v->writable_dir.c_str(), memory_get_bios_checksum(), entry,
                        psx_bios_image.bundled ? "openbios" : "scph1001",
                        shipped && shipped->image ? shipped->image->image_wordsum : 0);
    psx_rewind_set_depth(g_rewind_depth);
    psx_rewind_set_interval(g_rewind_interval);
    psx_rewind_configure(memory_get_bios_checksum(), entry);
    const char* slot_text = env_text(EnvSwitchId::PSX_LOAD_SLOT);
    if (!slot_text || !slot_text[0]) return;
    char* end = nullptr;
    // strtol reports overflow through errno but does not clear it on success, so an old error
    // would refuse a good number.
    errno = 0;
    const long slot = std::strtol(slot_text, &end, 10);
    // The whole text must be one number in range: "3x" fails because end stops at the x, "abc"
    // because end never moved, "12" because the highest slot is 11, and a huge number through
    // errno.
    if (errno != 0 || end == slot_text || *end != '\0' || slot < 0 || slot > long(LOAD_SLOT_MAX)) {
        // The switch counts from 0 where the F7 menu shows 01..12: say both, so the user finds the slot.
        std::fprintf(stderr,
                     "krovaneth: PSX_LOAD_SLOT=%s refused: it must be a slot number 0..%d (the F7 menu's 01..%02d); "
                     "no slot is loaded\n",
                     slot_text, int(LOAD_SLOT_MAX), int(LOAD_SLOT_MAX) + 1);
        return;
    }
    // A match must start with both machines in the same state, so one player's slot is not loaded.
    // Offline the load is only requested here, and a refused request prints no line.
    if (v->net.enabled)
        std::printf("krovaneth: PSX_LOAD_SLOT=%ld ignored (use the save-state menu after netplay starts)\n", slot);
    else if (savestate_request_load(int(slot)))
        std::printf("krovaneth: PSX_LOAD_SLOT=%ld staged\n", slot);
}

// Gives out pointers into the context, so it must stay at one address for as long as these modules
// use it; session_loop_run keeps it in static storage for that. The status and cause words are
// shared, not copied: memory and interrupt code work on the registers the guest sees.
static void bind_context(GuestCpuContext* ctx, const StartupValues* v) {
    psx_netplay_bind_guest_saves();
    memory_set_sr_ptr(&ctx->cop0[COP0_SR]);
    psx_irq_set_cause_ptr(&ctx->cop0[COP0_CAUSE]);
    debug_server_set_cpu(ctx);
    psx_netplay_bind_cpu(ctx);
    psx_selfcheck_init(ctx, memory_get_bios_checksum(), known_entry_pc(v));
}

// What the machine core calls up into: savestates, netplay, the self-check, rewind and the host
// frame's diagnostics.
static const MachineHookTable kSessionHooks = {
    savestate_poll,   psx_netplay_poll_snap, psx_selfcheck_poll,          psx_rewind_poll,
    psx_netplay_active, psx_netplay_pump,    psx_netplay_is_host,         psx_netplay_is_resimulating,
    psx_selfcheck_enabled, psx_netplay_rb_recover_null_pc,
    starvation_watchdog_check, starvation_ring_pc_sample,
};

// Returns 0 with the machine ready to run, or the status to exit with. A failing step returns at
// once without undoing the earlier ones, and the session loop then ends the program with that
// status.
int session_bring_up(StartupValues* v, GuestCpuContext* ctx) {
    const bool rematch = ++s_emu_session >= 2;
    std::printf("krovaneth runtime: loading BIOS from %s%s\n", v->bios_path.c_str(), rematch ? " (rematch)" : "");
    reset_frame_level_state();
    if (int failed = activate_bios(v, rematch)) return failed;
    memory_init(v->bios_path.c_str());
    machine_hooks_install(&kSessionHooks);

    choose_renderer(v->net.enabled != 0);
    gpu_init();
    // Taken before choose_scale, which overwrites g_video_scale with the scale in force.
    const int32_t requested_scale = g_video_scale < 1 ? 1 : g_video_scale;
    choose_scale();
    set_geometry_options(requested_scale);
    set_display_aspect();
    report_picture_settings();

    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();
    psx_event_step_conservative_env_init();
    connect_pads(v);

    // The shadow setting is given before spu_init and on every pass, so a change made between
    // passes takes effect.
    spu_shadow_set_enabled(g_audio_spu_hq);
    if (g_audio_spu_hq) std::printf("krovaneth: SPU float-shadow enabled (verified-enhancement)\n");
    spu_init();

    if (int failed = mount_disc(v)) return failed;
    register_warm_routes(v);
    set_disc_speed(v);
    bind_memory_cards(v);

    // Only once per process: handlers registered again in a rematch would run twice at exit.
    // atexit runs them in reverse, so the game options are saved before the memory cards are
    // flushed.
    if (s_emu_session == 1) {
        std::atexit(memcard_flush_all);
        std::atexit(game_options_save_now);
        freeze_heartbeat_start("psx-runtime");
    }
    if (known_entry_pc(v) != 0) fntrace_set_game_range(known_entry_pc(v), 0);

    if (g_headless) {
        std::printf("krovaneth: headless frontend enabled\n");
        // No window, so no Vulkan context: the software renderer draws (on the same VRAM).
        if (gr_backend() == GR_BACKEND_VULKAN) gr_set_backend(GR_BACKEND_SOFTWARE);
    } else if (int failed = host_setup_run(v)) {
        return failed;
    }
    // Set after the host set-up, because the callback presents frames and a windowed pass has
    // nothing to present to before that.
    gpu_set_vblank_callback(sdl_vblank_present);
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);

    // Comes after the pads, disc and window, all of which it uses or changes, and before the
    // context is filled, so a refused match never reaches the guest set-up.
    if (v->net.enabled)
        if (int failed = start_netplay(v)) return failed;

    // Fills the context before bind_context hands out pointers to it and before its PC is printed
    // below.
    prepare_context(ctx);
    plan_bios_hle(v);
    load_host_keymap(v);
    configure_savestates(v);
    bind_context(ctx, v);

    std::printf("krovaneth runtime: executing from PC=0x%08X\n", ctx->pc);
    std::printf("krovaneth: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
                psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
    return 0;
}

// Returns true when the guest may run: at once offline, and in netplay once tick 0 is admitted.
// False means the match was called back to the lobby during the wait, and the guest must not
// start.
bool session_admit_first_tick(bool rematch) {
    if (!psx_netplay_active()) return true;
    // A close left in the queue by the launcher's window would end the match before it starts.
    if (!g_headless) {
        // Pumping first moves pending system events into SDL's queue; the flush removes only what
        // is already queued, so without the pump a late close would survive it.
        SDL_PumpEvents();
        SDL_FlushEvent(SDL_EVENT_QUIT);
    }
    std::printf("krovaneth: netplay waiting for peer START + tick-0 admit\xE2\x80\xA6\n");
    netplay_barrier_admit(-1);
    if (psx_return_to_lobby_requested()) return false;
    // From here the barrier paces the match, so vsync would only add latency. Idle skip and the
    // movie skip are each player's own settings: a peer with one on would part from one without.
    g_netplay_vsync_forced_off = 1;
    // The flag goes first and the cadence is applied after it, the same pair
    // session_rematch_teardown uses to give vsync back.
    apply_present_cadence();
    if (g_idle_skip_enabled != 0) std::printf("krovaneth: netplay \xE2\x80\x94 idle_skip forced off\n");
    g_idle_skip_enabled = 0;
    g_auto_skip_fmv = 0;
    std::printf("krovaneth: netplay lockstep armed (sim_tick=%u, vsync off)\n", psx_netplay_sim_tick());
    // Records the state in which a rematch enters the guest: the nesting depths should be those
    // reset_frame_level_state left, so a leftover from the previous match shows here. An empty
    // stall reason prints as "-".
    if (rematch) {
        char stall[64] = "";
        uint32_t tick = 0;
        int32_t lead = 0;
        psx_netplay_admit_wait_info(stall, sizeof stall, &tick, &lead);
        std::fprintf(stderr, "krovaneth: rematch enter-guest sim=%u stall=%s lead=%d device_svc=%d call_unit=%d cyc=%llu\n",
                     tick, stall[0] ? stall : "-", lead, int(psx_in_device_service), int(g_call_unit_depth),
                     static_cast<unsigned long long>(psx_get_cycle_count()));
    }
    return true;
}

// Returning early leaves the lobby request set, and session_wants_rematch reads it next, so a
// match that ended while waiting takes the same road as one that ended in play.
void session_run_guest(GuestCpuContext* context) {
    // A match admits tick 0 before the guest runs; a match that ended there runs nothing.
    if (!session_admit_first_tick(session_pass_count() >= 2)) return;
    psx_scheduler_run(context);
}

// Both conditions are needed: a request to return in a run that did not come from the lobby has no
// lobby to go to, and the run ends through session_exit_after_run.
bool session_wants_rematch(void) { return psx_return_to_lobby_requested() && g_netplay_from_lobby; }

// The end of the program's last pass; gives the process exit status. The checks go from failure to
// normal end, and the host is shut down only after the diagnostics have read the machine.
int session_exit_after_run(GuestCpuContext* ctx) {
    // Written first, so the trace exists even when one of the stops below ends the run.
    exit_trace_write(kExitTraceFileName, ctx);
    // A run that ended on its own because the interpreter could not go on is a failure, not an end.
    if (ctx->pc == 0 && !psx_return_to_lobby_requested() && run_stop_failed())
        psx_fatal_stop(run_stop_text(), PSX_EXIT_GUEST_STOPPED);
    // A debugging aid that holds the run at this point, so the machine can be inspected before
    // anything is torn down.
    if (env_switch_on(EnvSwitchId::PSX_EXIT_HALT))
        psx_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit \xE2\x80\x94 inspect live)");
    std::printf("krovaneth runtime: execution completed, PC=0x%08X\n", ctx->pc);
    std::printf("krovaneth runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu "
                "exit_pc=0x%08X reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
                (unsigned long long)g_slice_fired, (unsigned long long)g_slice_irq_taken,
                (unsigned long long)g_dirty_ram_insns_run, g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter,
                g_slice_exit_dispatchable, g_slice_exit_dirty, g_slice_exit_in_text, g_slice_exit_want);
    // The guest reached the match's end: the others are served until they reach it too.
    if (psx_netplay_active()) psx_netplay_set_leave(PSX_NETPLAY_LEAVE_AT_END);
    // The runtime goes down before the host layer beneath it; a headless run never set that layer
    // up.
    shutdown_runtime();
    if (!g_headless) host_quit();
    // A netplay match that ran to the guest's end still fails when its machines forked.
    return shutdown_exit_status(netplay_exit_status(nullptr));
}

// Undoes what belongs to one match so the launcher can be shown and session_bring_up run again.
// Process-wide parts, such as the atexit handlers and the heartbeat, are left running.
void session_rematch_teardown(void) {
    g_netplay_vsync_forced_off = 0;
    apply_present_cadence();
    psx_netplay_shutdown();
    psx_rewind_shutdown();
    // The exit handler that flushes the cards runs only when the process ends, and the next
    // bring-up binds the slots again, so this match's saves are written out now.
    memcard_flush_all();
    host_audio_close();
    host_teardown_window();
    s_netplay_sw_gpu_locked = 0;
    s_netplay_gl_present = 0;
    s_netplay_sim_native_scale = 0;
    // Cleared only after session_wants_rematch has read it. Left set, it would make
    // session_admit_first_tick refuse the next match straight after its wait.
    psx_clear_return_to_lobby();
    yb_np_set_session_bios_token(nullptr);
}
