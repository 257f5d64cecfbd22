// The plain records that pass between the game side and the launcher: the settings record the host
// fills and gets back edited, the game-information record that describes the game and carries the
// game side's hooks, and the result records that three of those hooks fill.
//
// Only fixed-size scalars, fixed character arrays and pointers. Every text is NUL-terminated UTF-8;
// a char[n] field holds at most n-1 characters and copies into it are cut, never refused. Every
// boolean is an int32_t that is on when nonzero. Whatever the game information points to is owned
// by the game side and stays valid until the launcher returns. Many fields serve only other
// consoles' games of the launcher family; the PlayStation game leaves them zero.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/launcher_netplay_api.h"

extern "C" {

struct MirvekLauncherCModProvider;  // the mods table, defined with the mod provider

enum : uint32_t {
    MIRVEK_PLAYERS_MAX = 8,
    MIRVEK_PAD_BUTTONS = 24,
    MIRVEK_SHORTCUTS_MAX = 8,
    MIRVEK_TPAK_PORTS = 4,
    MIRVEK_MEMCARD_SLOTS = 2,
    MIRVEK_PATH_CAP = 512,
};

// Every user-editable launcher setting.
struct MirvekLauncherCSettings {
    int32_t backend_code;  // the launcher only stores 2 here when a shader preset is chosen
    int32_t window_scale;  // 1..6
    int32_t fullscreen;    // 0 off, 1 borderless, 2 exclusive
    int32_t reserved1;
    int32_t linear_filter;
    int32_t widescreen;
    int32_t reserved2;
    int32_t reserved3;
    int32_t audio_rate;  // 32000, 44100, 48000 or 32040 Hz
    int32_t volume;      // 0..100
    int32_t input_source[MIRVEK_PLAYERS_MAX];  // 0 none, 1 keyboard, 2 gamepad
    int32_t deadzone_pct[MIRVEK_PLAYERS_MAX];
    int32_t skip_launcher;
    int32_t msu1_enabled;
    char msu1_dir[MIRVEK_PATH_CAP];
    int32_t pad_mode[MIRVEK_PLAYERS_MAX];  // 1 analog, 2 digital, or a profile's pad-mode id
    int32_t aspect;                        // 0 4:3, 1 16:9, 2 21:9, or a view-mode index
    int32_t window_width;                  // 960, 1280, 1600 or 1920
    int32_t renderer;                      // index into renderer_labels (0 software, 1 OpenGL)
    int32_t supersampling;                 // 1..4
    int32_t antialiasing;                  // 0, 2, 4 or 8
    int32_t texture_filter;                // 0 nearest, 1 bilinear
    int32_t screen_kind;
    int32_t frame_interp;
    int32_t interp_fps;  // 0 display refresh, 90, 120, 144, 165 or 240
    int32_t spu_hq;
    int32_t skip_fmv;
    int32_t turbo_loads;
    int32_t language;
    char bios_path[MIRVEK_PATH_CAP];  // empty: the built-in OpenBIOS
    char memcard_path[MIRVEK_MEMCARD_SLOTS][MIRVEK_PATH_CAP];
    int32_t memcard_enabled[MIRVEK_MEMCARD_SLOTS];
    char audio_device[128];  // empty: the system default
    char tpak_rom_path[MIRVEK_TPAK_PORTS][MIRVEK_PATH_CAP];
    char tpak_save_path[MIRVEK_TPAK_PORTS][MIRVEK_PATH_CAP];
    int32_t tpak_state[MIRVEK_TPAK_PORTS];  // 0 automatic, 1 on, -1 off
    int32_t mouse_enabled;
    float mouse_sensitivity;  // 0.01..0.5
    int32_t mouse_invert_x;
    int32_t mouse_invert_y;
    int32_t mouse_bind[3];  // pad button of the left, right, middle mouse button; -1 none
    int32_t integer_scale;
    int32_t hdpack_enabled;
    char hdpack_dir[MIRVEK_PATH_CAP];
    int32_t ws_cells;  // 1..16; 0 means 8
    int32_t adaptive_view;
    char player_name[64];
    MirvekLauncherCNetplayLaunch netplay_launch;
    char pad_device[MIRVEK_PLAYERS_MAX][40];
    float gyro_sensitivity;  // 0.25..4
    int32_t sharp_fractional;
    int32_t affine_filter;
    char solar_zip[16];
    char solar_country[8];
    int32_t solar_source;
    int32_t solar_manual_step;
    int32_t solar_full_sun;
    int32_t display_layout;
    int32_t geometry_correction;
    int32_t perspective_texturing;
    int32_t multitap;
    int32_t multitap_analog;
    int32_t assist_enabled;
    int32_t key_binds[MIRVEK_PLAYERS_MAX][MIRVEK_PAD_BUTTONS];
    int32_t pad_binds[MIRVEK_PLAYERS_MAX][MIRVEK_PAD_BUTTONS];
    int32_t fast_forward_speed;
    int32_t shortcut_keys[MIRVEK_SHORTCUTS_MAX];
    int32_t shortcut_pads[MIRVEK_SHORTCUTS_MAX];
    int32_t rewind_depth;     // 50, 100, 150 or 200
    int32_t rewind_interval;  // 1, 4, 8, 12, 15 or 30
    char identity_name[64];
    char shader_path[MIRVEK_PATH_CAP];
    int32_t fmv_filter;  // 1 nearest, 2 bilinear, 3 sharp, 4 bicubic
    int32_t vsync;       // 1 on, 2 off, 3 adaptive
    int32_t rom_patch_enabled;
    char rom_patch_path[MIRVEK_PATH_CAP];
    char rom_patch_source[MIRVEK_PATH_CAP];
    char rom_patched_sha1[41];
    char rom_patched_crc[9];
};

// What bios_verify reports; zeroed by the launcher before the call.
struct MirvekLauncherCBiosVerify {
    int32_t ok;           // the BIOS may be used for Play
    int32_t crc_warning;  // read, but not the validated dump
    char message[160];
    int32_t needs_rebuild;  // good, but the current build does not contain it
};

// What disc_verify reports; zeroed by the launcher before the call.
struct MirvekLauncherCDiscVerify {
    char serial[16];
    char region[8];
    int32_t readable;
    int32_t verdict;  // 1 verified, 2 usable with a warning, 3 rejected; 0 counts as 3
    int32_t track_count;
    int32_t netplay_ok;
    char fingerprint[65];
    char message[160];
};

// What memcard_inspect reports; zeroed by the launcher before the call.
struct MirvekLauncherCMemcard {
    int32_t formatted;
    int32_t used_blocks;
    uint8_t block_used[15];  // nonzero for each used block 1..15
};

// Progress of a job hook: a status text and a fraction 0..1 (negative: unknown).
typedef void (*MirvekLauncherCProgressFn)(void* progress_user, const char* text, float fraction);
// Job hooks that turn a source path into a result path (a prepared disc, a built executable).
typedef int (*MirvekLauncherCJobHook)(const char* source, char* out, size_t out_cap, char* error, size_t error_cap,
                                      MirvekLauncherCProgressFn progress, void* progress_user);

// The game and the game side's hooks. Every hook is optional; nonzero means success.
struct MirvekLauncherCGameInfo {
    const char* title;
    const char* subtitle;
    uint32_t rom_crc32;
    int32_t has_rom_crc32;
    const uint8_t (*rom_sha256)[32];
    uint64_t rom_sha256_count;
    const char* const* rom_sha1_hex;
    uint64_t rom_sha1_count;
    int32_t offers_widescreen;
    int32_t players;  // 0 means 2
    int32_t offers_msu1;
    const char* msu1_help;
    const char* msu1_patch_path;
    const char* save_path;
    const char* platform_name;  // selects the system profile: "PLAYSTATION"
    const char* platform_id;    // selects the theme: "psx"
    const char* config_ini_path;
    const char* keybinds_path;
    int32_t offers_pad_mode;
    int32_t pad_mode_per_player;
    int32_t default_pad_mode;
    int32_t hide_controller_panel;
    uint32_t aspect_mask;  // bit 1 offers 16:9, bit 2 21:9
    int32_t offers_window_size;
    int32_t offers_renderer;
    int32_t offers_supersampling;
    int32_t offers_antialiasing;
    int32_t offers_texture_filter;
    int32_t offers_screen_kind;
    int32_t offers_frame_interp;
    int32_t offers_spu_hq;
    int32_t offers_skip_fmv;
    int32_t offers_turbo_loads;
    int32_t spare1;
    int32_t needs_bios;
    int32_t offers_deadzone;
    const char* media_noun;  // null: "ROM"
    const char* const* language_labels;
    int32_t language_count;
    int (*disc_verify)(const char* path, MirvekLauncherCDiscVerify* out);
    int (*memcard_inspect)(const char* path, MirvekLauncherCMemcard* out);
    const char* boxart_asset;
    const char* const* view_mode_labels;
    int32_t view_mode_count;
    int32_t spare2;
    const char* const* audio_devices;
    int32_t audio_device_count;
    const char* const* renderer_labels;
    int32_t renderer_count;
    int32_t tpak_ports;  // 0..4
    int (*tpak_inspect)(const char* rom_path, const char* save_path, void* summary);
    int32_t hide_bindings;
    int32_t offers_mouse;
    int32_t offers_integer_scale;
    int32_t offers_hdpack;
    const char* password_text_path;
    const char* password_label;
    const char* password_save_path;
    const char* password_help;
    int32_t password_save_size;
    int32_t password_record_offset;
    int32_t offers_zapper;
    int32_t offers_solar;
    int32_t offers_adaptive_view;
    int32_t netplay_available;
    const MirvekLauncherCNetplayCallbacks* netplay;
    int32_t lan_lobby_active;
    const char* lan_endpoint;
    int32_t force_setup;
    int (*bios_verify)(const char* path, MirvekLauncherCBiosVerify* out);  // "" asks about OpenBIOS
    int (*prepare_disc)(const char* source, char* out, size_t out_cap, char* error, size_t error_cap);
    const char* prepare_label;
    const char* prepare_help;
    void* spare3;
    void (*persist_setup)(void* user, const char* game_path, const char* bios_path);
    void* persist_setup_user;
    const MirvekLauncherCModProvider* mod_provider;
    int32_t offers_gyro;
    int32_t offers_scaling_filter;
    int32_t offers_affine_filter;
    const char* const* display_layout_labels;
    int32_t display_layout_count;
    int32_t offers_prepare_step;
    const char* prepare_job_title;
    const char* prepare_status_text;
    const char* prepare_done_text;
    MirvekLauncherCJobHook prepare_generate;
    MirvekLauncherCJobHook rebuild_game;
    int32_t rebuild_after_prepare;
    int32_t restart_after_build;
    const char* rebuild_status_text;
    const char* rebuild_done_text;
    MirvekLauncherCJobHook pgo_optimize;
    const char* pgo_status_text;
    const char* pgo_done_text;
    MirvekLauncherCJobHook fmv_timing_optimize;
    const char* fmv_timing_status_text;
    const char* fmv_timing_done_text;
    int32_t setup_required;
    int32_t needs_toolchain;
    int (*toolchain_is_ready)(void);
    // request: 0 install from the zip, 1 install by download, 2 update by download
    int (*ensure_toolchain)(int request, const char* zip_path, char* error, size_t error_cap,
                            MirvekLauncherCProgressFn progress, void* progress_user);
    int32_t offers_perspective_texturing;
    int32_t offers_rewind;
    int32_t offers_vsync;
    int32_t codegen_host;  // the setup and build fields above are filled
    int (*toolchain_update_available)(char* current, size_t current_cap, char* newest, size_t newest_cap);
    const char* (*toolchain_repair_note)(void);
    uint64_t spare4[2];
    const MirvekLauncherCSettings* defaults;
    int32_t offers_assist_tools;
    const char* assist_description;
    const char* credits_text;
    int32_t offers_shortcuts;
    const char* const* shortcut_labels;
    int32_t shortcut_count;  // 0..8
    int32_t offers_identity;
    const char* identity_help;
    int32_t offers_shader;
    int32_t offers_fmv_filter;
    const int32_t (*default_shortcut_keys)[MIRVEK_SHORTCUTS_MAX];
    const int32_t (*default_shortcut_pads)[MIRVEK_SHORTCUTS_MAX];
    int32_t fast_forward_min;  // 0 or less means 2
    int32_t fast_forward_max;  // raised to the minimum when lower
    int32_t offers_rom_patch;
    const char* rom_patch_help;
    const char* rom_patch_cache_dir;
    const char* rom_patch_sha1;
};

static_assert(sizeof(MirvekLauncherCBiosVerify) == 172, "bios verify record");
static_assert(sizeof(MirvekLauncherCDiscVerify) == 16 + 8 + 16 + 65 + 160 + 3, "disc verify record");
static_assert(sizeof(MirvekLauncherCMemcard) == 24, "memcard record");
static_assert(offsetof(MirvekLauncherCSettings, msu1_dir) == 28 * 4, "settings head");
static_assert(offsetof(MirvekLauncherCSettings, netplay_launch) == 7112, "settings middle");
static_assert(sizeof(MirvekLauncherCSettings) == 10960, "settings record");
static_assert(sizeof(MirvekLauncherCGameInfo) == 816, "game information record");

}  // extern "C"
