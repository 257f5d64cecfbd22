// The launcher's whole state for one run, and the plain functions the screens call on it.
//
// launcher_model_init builds a LauncherModel from copies of the host's settings record and game
// information: it keeps what it needs of the game information (the record itself, with its values
// clamped, and copies of its texts), validates an edited copy of the settings, picks the console's
// system profile, takes the game file and BIOS the host already knows and works out their verdicts.
// From then on the screens draw from the model and call launcher_model_* for every change; the model
// never draws. On Play or relaunch the entry commits the edited settings back over the caller's
// record (launcher_model_commit); on Quit nothing is written back.
//
// Conventions: every function takes the model first and tolerates a null model; out-of-range
// indexes are clamped or ignored; a setting the game does not offer is left alone. Label and name
// functions return static texts (or a static buffer the caller copies before the next call).
#pragma once

#include <cstdint>

#include "launcher/launcher_api_records.h"

enum LauncherExitCode : int32_t {
    kLauncherRunning = 0,
    kLauncherPlay = 1,
    kLauncherQuit = 2,
    kLauncherRelaunch = 3,
};

enum : int32_t {
    kLauncherViewCount = 7,  // Dashboard, Settings, Controller, Netplay, Mods, Assist Tools, Credits
    kLauncherViewController = 2,
    kLauncherViewNetplay = 3,
    kLauncherHotkeyCount = 16,
    kLauncherMemcardBlocks = 15,
    kLauncherTpakSummaryBytes = 256,  // room for the game side's cartridge summary record
};

// A player without a gamepad: SDL numbers its first gamepad 0, so 0 is a real pad.
enum : int32_t { kLauncherNoPad = -1 };

// Verdicts of a disc image (MirvekLauncherCDiscVerify::verdict).
enum : int32_t { kDiscVerified = 1, kDiscUsableWithWarning = 2, kDiscRejected = 3 };

struct LauncherModel;

// Names the screens show: views 0..6, hotkeys 0..15.
extern const char* const kViewNames[kLauncherViewCount];
extern const char* const kHotkeyNames[kLauncherHotkeyCount];

// What the model knows of the chosen disc image.
struct LauncherDiscIdentity {
    char serial[16];
    char region[8];
    int32_t readable;
    int32_t verdict;
    int32_t track_count;
    int32_t netplay_ok;
    char fingerprint[65];
    char message[160];
};

struct LauncherButton {
    const char* name;
    int32_t index;
};

struct LauncherPadMode {
    uint32_t id;
    const char* label;
    int32_t button_count;
};

struct LauncherTextList {
    const char* const* items;
    int32_t count;
};

// The constant description of one console of the launcher family.
struct LauncherSystemProfile {
    const char* id;  // "psx"; the bindings layer and the multitap rules test it
    const char* name;
    const char* asset_id;
    const char* media_noun;
    const LauncherButton* buttons;
    int32_t button_count;
    const char* pad_image;
    const char* pad_analog_image;
    const char* pad_digital_image;
    int32_t max_players;
    int32_t flag_a;
    int32_t key_slots_per_button;
    const LauncherPadMode* pad_modes;
    int32_t pad_mode_count;
    int32_t controller_view_word;
    int32_t save_kind;  // 0 none, 1 cartridge save, 2 memory cards
    int32_t words[19];
    int32_t ws_cells_offered;
    int32_t word_b;
    int32_t disc_media;  // 1: the game file is a disc image checked by disc_verify
    int32_t word_c;
    int (*builtin_verify)(LauncherModel* model, LauncherDiscIdentity* out);  // 1 filled
    uint32_t hotkey_mask;
    LauncherTextList dashboard_panels;
    LauncherTextList settings_panels;
    LauncherTextList controller_view_panels;
    LauncherTextList screen_kind_labels;
    LauncherTextList file_patterns;
    const char* picker_description;
    LauncherTextList default_renderer_labels;
    int32_t word_d;
    const char* brand_image;
    int32_t word_e;
};

extern const LauncherSystemProfile kSystemProfilePsx;
extern const LauncherSystemProfile kSystemProfileSnes;
extern const LauncherSystemProfile kSystemProfileN64;
extern const LauncherSystemProfile kSystemProfileGenesis;
extern const LauncherSystemProfile kSystemProfileGba;
extern const LauncherSystemProfile kSystemProfileNes;
extern const LauncherSystemProfile kSystemProfileGbc;
extern const LauncherSystemProfile kSystemProfileGb;
extern const LauncherSystemProfile kSystemProfileNds;
extern const LauncherSystemProfile kSystemProfile_smsgg;
extern const LauncherSystemProfile kSystemProfile_vb;

// The profile a platform name selects (case-insensitive); null for an unknown or empty name.
const LauncherSystemProfile* launcher_profile_for_platform(const char* platform_name);

struct LauncherBindingTexts {
    char key[32];
    char alt_key[32];
    char pad[32];
    char alt_pad[32];
};

struct LauncherModel {
    // Game information as kept: the record with its values clamped, hooks the game does not offer
    // cleared, and copies of its texts.
    MirvekLauncherCGameInfo info;
    char title[128];
    char subtitle[128];
    char platform_name[64];
    char media_noun[32];
    int32_t players;
    int32_t netplay_available;  // the game offers netplay and handed over its table
    const MirvekLauncherCNetplayCallbacks* netplay_callbacks;
    int32_t default_shortcut_keys[MIRVEK_SHORTCUTS_MAX];
    int32_t default_shortcut_pads[MIRVEK_SHORTCUTS_MAX];

    MirvekLauncherCSettings settings;  // the edited copy
    MirvekLauncherCSettings defaults;
    int32_t has_defaults;
    const LauncherSystemProfile* profile;

    // Game file.
    int32_t rom_chosen;
    char rom_path[512];
    char rom_refusal[160];  // why the last game file offered was not taken (a path too long to keep)
    char rom_name[128];
    char rom_size_text[48];  // "--" when unreadable
    int32_t rom_crc32_ok;
    int32_t rom_sha256_ok;
    int32_t rom_sha1_ok;
    char rom_sha1_hex[41];
    LauncherDiscIdentity disc;
    char patched_rom_path[512];
    char patched_rom_sha1[41];
    char rom_patch_status[256];
    int32_t msu1_offer_open;
    int32_t msu1_offer_handled;

    // BIOS.
    int32_t bios_ok;
    int32_t bios_crc_warning;
    int32_t bios_needs_rebuild;
    char bios_status[256];
    int32_t bios_pick_refused;  // bios_status says why the last pick was not taken (the BIOS stayed)
    int32_t bios_confirm_open;  // "Switch BIOS?"
    char bios_pending_path[512];
    int32_t bios_pending_unknown;  // the pending file's digest is no known retail BIOS
    int32_t bios_from_wizard;
    char bios_previous_path[512];
    int32_t bios_previous_saved;
    int32_t bios_play_prompt_open;  // "BIOS not ready to Play"

    // Memory cards, per slot.
    int32_t memcard_new[MIRVEK_MEMCARD_SLOTS];
    int32_t memcard_inspected[MIRVEK_MEMCARD_SLOTS];
    int32_t memcard_formatted[MIRVEK_MEMCARD_SLOTS];
    uint16_t memcard_block_mask[MIRVEK_MEMCARD_SLOTS];  // bit n: block n+1 in use
    int32_t memcard_unusable[MIRVEK_MEMCARD_SLOTS];       // the slot's path names no card file: left out
    char memcard_note[MIRVEK_MEMCARD_SLOTS][256];         // why (unusable), or why the last pick was refused

    // Other consoles.
    uint8_t tpak_summary[MIRVEK_TPAK_PORTS][kLauncherTpakSummaryBytes];
    int32_t tpak_inspected[MIRVEK_TPAK_PORTS];
    char password_text[128];
    int32_t zapper_mouse;
    int32_t zapper_crosshair;

    // Setup wizard and build tools.
    int32_t wizard_open;
    int32_t wizard_step;  // 0 build tools, 1 BIOS and disc
    int32_t sources_prepared;
    int32_t toolchain_needed;
    int32_t toolchain_ready;
    int32_t toolchain_update_available;
    int32_t toolchain_update_skipped;
    int32_t toolchain_auto_download;
    char toolchain_installed_version[64];
    char toolchain_newest_version[64];
    char toolchain_zip_path[512];
    char setup_error[256];  // the wizard's build-tools error line
    char status_text[256];
    int32_t status_busy;

    // Background job view.
    int32_t job_running;
    float job_phase;
    float job_progress;  // -1 indeterminate
    char job_title[128];
    char job_status[256];
    char job_error[256];

    // Confirmations.
    int32_t confirm_restore_defaults;
    int32_t confirm_skip_launcher;
    int32_t confirm_pgo;
    int32_t confirm_fmv_timing;

    // View and controls.
    int32_t view;
    int32_t selected_player;
    int32_t player_pad_id[MIRVEK_PLAYERS_MAX];  // SDL instance id, or kLauncherNoPad
    char player_pad_name[MIRVEK_PLAYERS_MAX][64];
    // Capture of a key or pad binding.
    int32_t capturing;
    int32_t capture_button;  // button (or host shortcut) being captured
    int32_t capture_slot;    // 1: the alternate key slot
    int32_t capture_from_pad;
    int32_t map_all;               // the PS1 map-all sequence runs
    int32_t map_all_wait_release;  // a map-all step waits for input
    int32_t map_all_index;         // 0..23
    int32_t capture_armed;         // set at each start: wait for the previous input's release
    int32_t camera_capturing;
    int32_t camera_capture_index;  // 0..11
    int32_t assist_capturing;      // the capture is for a host shortcut
    int32_t hk_capturing;
    int32_t hk_capture_index;  // 0..15
    LauncherBindingTexts binding_texts[MIRVEK_PAD_BUTTONS];
    char hotkey_texts[kLauncherHotkeyCount][32];

    // Netplay page.
    char np_player_name[64];
    char np_lobby_url[256];
    char np_host_lobby_name[96];
    char np_host_port[16];
    char np_host_ip[64];
    char np_direct_ip[64];
    char np_direct_port[16];
    int32_t np_input_delay;
    int32_t np_input_prediction;
    int32_t np_rollback;
    int32_t np_selected_lobby;  // -1 none
    int32_t np_host_max_players;
    int32_t np_opened_for_lobby;  // the view was opened for a lobby (cleared on leaving it)
    char np_status[160];        // the page's status line
    int32_t np_list_requested;  // a connect-and-list was issued for this visit of the page
    char np_lan_endpoint[96];
    int32_t np_has_lan_endpoint;
    // Netplay modals and room.
    int32_t np_open_player_name;    // the "Player Name" prompt is asked for
    char np_player_name_edit[64];   // the prompt's text field
    int32_t np_name_required;       // ... because the Netplay page needs a name
    int32_t np_open_host;           // "Host Lobby"
    int32_t np_open_network_settings;
    int32_t np_open_join_password;  // "Join Lobby"
    int32_t np_open_direct;         // "Join Direct"
    int32_t np_open_lobby_settings;
    int32_t np_open_lobby_mods;
    int32_t np_room_is_lan;  // the open room is a LAN/direct one
    int32_t np_lan_only;     // "LAN/Direct IP Only"
    char np_preferred_ip[64];
    int32_t np_local_address_count;  // 0..8
    MirvekLauncherCNetplayLocalAddress np_local_addresses[8];
    char np_join_password[64];
    char np_host_password[64];
    int32_t np_room_seats;
    int32_t np_manual_delay;
    int32_t np_manual_prediction;
    int32_t np_force_relay;
    int32_t np_force_turn;
    char np_public_ip[64];
    int32_t np_public_ip_fetched;
    MirvekLauncherCNetplayLaunch np_launch;  // taken when a match starts
    char relaunch_exe[512];

    // Mods: the status line of the last mod operation or its failure, the selected feature and
    // package (provider indices, never clamped to the package count), the sub-page shown and the
    // search text both sub-pages share.
    char mod_status[256];
    int32_t mod_play_refused;  // mod_status is why PLAY refused to start; cleared by the next mod change
    int32_t mod_feature_index;
    int32_t mod_package_index;
    int32_t mods_show_packages;
    char mod_search[96];

    LauncherExitCode exit_code;
};

extern "C" {

// Life cycle and views.
void launcher_model_init(LauncherModel* model, const MirvekLauncherCSettings* settings,
                         const MirvekLauncherCGameInfo* game_info, const char* disc_path);
void launcher_model_commit(const LauncherModel* model, MirvekLauncherCSettings* settings);
void launcher_model_set_view(LauncherModel* model, int view);
void launcher_model_open_config(LauncherModel* model, int player);
const char* launcher_view_name(int view);
const char* launcher_hotkey_name(int hotkey);
const char* launcher_button_name(int button);
int launcher_model_can_restore_defaults(const LauncherModel* model);
void launcher_model_request_restore_defaults(LauncherModel* model);
void launcher_model_restore_defaults(LauncherModel* model);
void launcher_model_cancel_restore_defaults(LauncherModel* model);

// Game file.
void launcher_model_set_rom(LauncherModel* model, const char* path);
const char* launcher_model_rom_path(const LauncherModel* model);
const char* launcher_model_effective_rom_path(const LauncherModel* model);
int launcher_model_rom_verified(const LauncherModel* model);

// BIOS.
void launcher_model_refresh_bios_status(LauncherModel* model);
void launcher_model_set_bios_path(LauncherModel* model, const char* path);
void launcher_model_request_bios_path(LauncherModel* model, const char* path);
void launcher_model_bios_confirm_cancel(LauncherModel* model);
int launcher_model_bios_blocks_play(const LauncherModel* model);
void launcher_model_bios_play_prompt(LauncherModel* model);
void launcher_model_bios_play_cancel(LauncherModel* model);
void launcher_model_bios_play_use_openbios(LauncherModel* model);

// What the screens may enable.
int launcher_model_setup_media_confirm_only(const LauncherModel* model);
int launcher_model_can_finish_setup(const LauncherModel* model);
int launcher_model_finish_setup(LauncherModel* model);
int launcher_model_can_launch(const LauncherModel* model);
// The ROM patch of cartridge games: the patch file, and the patched copy in the game's cache
// directory (named by the ROM's and the patch's SHA-1, replaced through a temporary file).
void launcher_model_set_rom_patch(LauncherModel* model, const char* path);
void launcher_model_clear_rom_patch(LauncherModel* model);
void launcher_model_toggle_rom_patch(LauncherModel* model);
// 1 when the game may start with the current patch state (nothing to patch, or the patched copy
// written and checked); 0 with a message in rom_patch_status otherwise.
int launcher_model_prepare_rom_patch(LauncherModel* model);
int launcher_model_netplay_disc_ok(const LauncherModel* model);

// Memory cards, multitap, audio device.
void launcher_model_set_memcard_path(LauncherModel* model, int slot, const char* path);
void launcher_model_new_memcard(LauncherModel* model, int slot, const char* path);
void launcher_model_toggle_memcard(LauncherModel* model, int slot);
int launcher_model_multitap_available(const LauncherModel* model);
int launcher_model_multitap_enabled(const LauncherModel* model);
void launcher_model_toggle_multitap(LauncherModel* model);
int launcher_model_visible_player_count(const LauncherModel* model);
int launcher_model_multitap_analog_available(const LauncherModel* model);
int launcher_model_multitap_analog_enabled(const LauncherModel* model);
void launcher_model_toggle_multitap_analog(LauncherModel* model);
void launcher_model_set_audio_device(LauncherModel* model, const char* name);
const char* launcher_model_audio_device_label(const LauncherModel* model);

// Owned by the background job: writes the rom.cfg, disc.cfg and bios.cfg sidecars and tells the
// game side through persist_setup.
void lm_persist_setup_sidecars(LauncherModel* model);
// Owned by the other consoles' options: Transfer Pak inspection of every port and the password.
void lm_inspect_tpak(LauncherModel* model);
void launcher_model_password_reload(LauncherModel* model);

}  // extern "C"
