// The netplay callback table: slots that read and set the adapter's netplay values and the
// player's identity, and the ones that pass straight through to the online lobby client. Slots of
// features this game does not offer stay null, and the launcher hides them.
#include "launcher_adapter/yb_netplay_table.h"

#include "config/user_settings.h"
#include "launcher/launcher_api_records.h"
#include "launcher_adapter/yb_adapter_hooks.h"
#include "launcher_adapter/yb_lan_address.h"
#include "launcher_adapter/yb_lan_lobby.h"
#include "launcher_adapter/yb_lobby_ops.h"
#include "launcher_adapter/yb_session_bios.h"

// Holds the adapter's netplay values and serves them to the launcher through a table of plain
// functions. A setter of a match value normalises it, stores it here and, when this process hosts
// an online lobby, sends the whole set to the lobby client. The matching getter prefers the
// capabilities that client reports and falls back to the stored value, which is also what a LAN
// lobby shows. The lobby URL and the player name go to the settings file as well.
int32_t g_lnch_lobby_input_delay = 2;
int32_t g_lnch_lobby_input_prediction = 4;
int32_t g_lnch_rollback = 1;
int32_t g_lnch_force_turn = 0;
int32_t g_lnch_force_input_relay = 0;
int32_t g_lnch_multitap_analog = 1;
int32_t g_lnch_host_max_slots = 2;
int32_t g_lnch_game_players = 2;
std::string g_lnch_lobby_url;
std::filesystem::path g_lnch_settings_path;
std::string g_lnch_netplay_game_name;
std::string g_lnch_lan_broadcast;
std::string g_lnch_address_echo;

enum : int32_t {
    DELAY_MIN = 2,
    DELAY_MAX = 20,
    PREDICTION_MIN = 2,
    PREDICTION_MAX = 16,
    // These two are values of the settings record's aspect field; any other value is treated as
    // 4:3.
    SETTINGS_ASPECT_16_9 = 1,
    SETTINGS_ASPECT_21_9 = 2,
};

// Both ends are allowed: with 2..20, 1 becomes 2, 20 stays and 25 becomes 20.
static int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
static int32_t flag(int32_t v) { return v ? 1 : 0; }
static bool in_lan_lobby() { return g_lnch_hosting_lan || g_lnch_joined_lan; }
static bool digital_pads_forced() {
    // The hook points at the flag itself, so a change shows at the next call; a null pointer means
    // not forced.
    const int32_t* forced = yb_adapter_hooks().force_digital_pads;
    return forced && *forced;
}

// The online lobby's capabilities when it has reported them, else null.
static const PsxLobbyMatchCaps* online_caps() {
    // Tested first, so that capabilities held by the online client cannot show up in a LAN lobby.
    if (in_lan_lobby()) return nullptr;
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    return caps->present ? caps : nullptr;
}

/* ---------------------------------------------------------------------------------------------
 * Capabilities and identity
 * ------------------------------------------------------------------------------------------- */

PsxLobbyMatchCaps yb_netplay_caps_from_settings(const MirvekLauncherCSettings* settings) {
    PsxLobbyMatchCaps caps{};
    caps.present = 1;
    caps.aspect_num = 4;
    caps.aspect_den = 3;
    // The comma keeps both assignments under the one condition, so numerator and denominator
    // change together or not at all.
    if (settings && settings->aspect == SETTINGS_ASPECT_16_9) caps.aspect_num = 16, caps.aspect_den = 9;
    if (settings && settings->aspect == SETTINGS_ASPECT_21_9) caps.aspect_num = 21, caps.aspect_den = 9;
    caps.turbo_loads = settings ? flag(settings->turbo_loads) : 0;
    caps.auto_skip_fmv = settings ? flag(settings->skip_fmv) : 0;
    // Clamped again although the setters do it, because the variables are global and other code
    // can write them directly.
    caps.input_delay = clamp(g_lnch_lobby_input_delay, DELAY_MIN, DELAY_MAX);
    caps.input_prediction = clamp(g_lnch_lobby_input_prediction, PREDICTION_MIN, PREDICTION_MAX);
    caps.force_input_relay = flag(g_lnch_force_input_relay);
    caps.force_turn = flag(g_lnch_force_turn);
    caps.rollback = flag(g_lnch_rollback);
    // The settings record wins over the adapter value here, whereas a push from the hosted lobby
    // takes the adapter value alone.
    caps.multitap_analog = settings ? flag(settings->multitap_analog) : flag(g_lnch_multitap_analog);
    return caps;
}

void yb_np_push_match_caps(void) {
    PsxLobbyMatchCaps caps{};
    const PsxLobbyMatchCaps* held = psx_lobby_match_caps();
    if (held->present) {
        // Starts from the held record because the adapter has no variables for aspect, turbo loads
        // and FMV skipping. If the lobby holds 16:9 and the delay is set to 5, the push carries
        // 16:9 and 5; starting from zeros would reset those three.
        caps = *held;
    } else {
        caps.aspect_num = 4;
        caps.aspect_den = 3;
    }
    caps.present = 1;
    caps.input_delay = clamp(g_lnch_lobby_input_delay, DELAY_MIN, DELAY_MAX);
    caps.input_prediction = clamp(g_lnch_lobby_input_prediction, PREDICTION_MIN, PREDICTION_MAX);
    caps.force_input_relay = flag(g_lnch_force_input_relay);
    caps.force_turn = flag(g_lnch_force_turn);
    caps.rollback = flag(g_lnch_rollback);
    caps.multitap_analog = flag(g_lnch_multitap_analog);
    (void)psx_lobby_set_match_caps(&caps);
}

static void push_if_hosting() {
    // A guest's change stays in the adapter variables; only a host's values may become the
    // lobby's.
    if (psx_lobby_in_lobby() && psx_lobby_is_host()) yb_np_push_match_caps();
}

void yb_np_save_identity(const char* name, const char* url) {
    if (g_lnch_settings_path.empty()) return;
    // Loads the file before changing it, so that saving one entry keeps the other settings. A null
    // or empty argument leaves its entry as loaded, which lets each caller store just the name or
    // just the URL.
    KrovanethV4::UserSettings settings = KrovanethV4::load_user_settings(g_lnch_settings_path);
    if (settings.parse_error) return;  // the user's broken file is not ours to replace
    if (name && *name) settings.player_name.set(name);
    if (url && *url) settings.lobby_url.set(url);
    (void)KrovanethV4::save_user_settings(g_lnch_settings_path, settings);
}

void yb_np_apply_lobby_identity(void) {
    psx_lobby_set_game_identity(g_lnch_netplay_game_name.c_str(), psx_lobby_game_version());
    // The hook points at the string, so the current fingerprint is read on each call; a null
    // pointer sends an empty one.
    const std::string* fp = yb_adapter_hooks().session_disc_fp;
    psx_lobby_set_disc_fp(fp ? fp->c_str() : "");
    psx_lobby_set_max_slots(g_lnch_game_players);
}

/* ---------------------------------------------------------------------------------------------
 * Slots
 * ------------------------------------------------------------------------------------------- */

static const char* np_default_url(void*) {
    // The stored URL is returned as a pointer into the global string, so it is good only until
    // that string next changes.
    return g_lnch_lobby_url.empty() ? psx_lobby_default_url() : g_lnch_lobby_url.c_str();
}

static void np_set_lobby_url(void*, const char* url) {
    // An empty URL is replaced by the default's text before saving, because the save skips empty
    // strings and would leave the previous URL in the file.
    g_lnch_lobby_url = url && *url ? url : psx_lobby_default_url();
    yb_np_save_identity(nullptr, g_lnch_lobby_url.c_str());
}

static int np_connect(void*) {
    // The identity is applied before the connect and once more after it, whatever the outcome; rc
    // is kept in between so that the caller gets the connect's own result.
    yb_np_apply_lobby_identity();
    int rc = psx_lobby_connect(g_lnch_lobby_url.empty() ? nullptr : g_lnch_lobby_url.c_str());
    yb_np_apply_lobby_identity();
    return rc;
}

static int np_connected(void*) { return psx_lobby_connected(); }
static int np_connecting(void*) { return psx_lobby_connecting(); }

static void np_set_player_name(void*, const char* name) {
    if (!name || !*name) {
        psx_lobby_set_display_name("Player");
        return;
    }
    psx_lobby_set_display_name(name);
    yb_np_save_identity(name, nullptr);
}

static const char* np_player_name(void*) { return psx_lobby_display_name(); }

static int np_is_host(void*) {
    // The LAN flags decide before the online client is asked; if both were set, hosting would win.
    if (g_lnch_hosting_lan) return 1;
    if (g_lnch_joined_lan) return 0;
    return psx_lobby_is_host();
}

static int np_local_ready(void*) { return psx_lobby_local_ready(); }
static int np_all_ready(void*) { return psx_lobby_all_ready(); }

static const char* np_last_error(void*) {
    const char* text = psx_lobby_join_info()->last_error;
    // Empty text becomes null, so the caller can tell "no error" from the pointer alone.
    return text[0] ? text : nullptr;
}

static void np_clear_last_error(void*) { psx_lobby_clear_last_error(); }

static int np_input_delay_get(void*) {
    const PsxLobbyMatchCaps* caps = online_caps();
    // The lobby's number comes from outside and is clamped, so 30 shows as 20; the stored one is
    // returned as it stands.
    return caps ? clamp(caps->input_delay, DELAY_MIN, DELAY_MAX) : g_lnch_lobby_input_delay;
}

static int np_input_delay_set(void*, int frames) {
    // The result is 0 even when the number was changed: 25 is stored as 20. On a guest in an
    // online lobby the getter goes on showing the lobby's value, not this one.
    g_lnch_lobby_input_delay = clamp(frames, DELAY_MIN, DELAY_MAX);
    push_if_hosting();
    return 0;
}

static int np_input_prediction_get(void*) {
    const PsxLobbyMatchCaps* caps = online_caps();
    return caps ? clamp(caps->input_prediction, PREDICTION_MIN, PREDICTION_MAX) : g_lnch_lobby_input_prediction;
}

static int np_input_prediction_set(void*, int frames) {
    g_lnch_lobby_input_prediction = clamp(frames, PREDICTION_MIN, PREDICTION_MAX);
    push_if_hosting();
    return 0;
}

// A flag of the online lobby's capabilities when it has them, else the adapter's value.
static int flag_get(int32_t PsxLobbyMatchCaps::*field, int32_t adapter_value) {
    // The member pointer picks the flag, so the getters below share one rule. Any nonzero lobby
    // value comes back as 1.
    const PsxLobbyMatchCaps* caps = online_caps();
    return caps ? flag(caps->*field) : adapter_value;
}

static int np_rollback_get(void*) { return flag_get(&PsxLobbyMatchCaps::rollback, g_lnch_rollback); }
static int np_force_turn_get(void*) { return flag_get(&PsxLobbyMatchCaps::force_turn, g_lnch_force_turn); }
static int np_force_input_relay_get(void*) {
    return flag_get(&PsxLobbyMatchCaps::force_input_relay, g_lnch_force_input_relay);
}
static int np_multitap_analog_get(void*) {
    // Forced digital pads override even a lobby that reports analog multitap as on.
    return digital_pads_forced() ? 0 : flag_get(&PsxLobbyMatchCaps::multitap_analog, g_lnch_multitap_analog);
}

static int np_rollback_set(void*, int on) {
    g_lnch_rollback = flag(on);
    push_if_hosting();
    return 0;
}

static int np_force_input_relay_set(void*, int on) {
    g_lnch_force_input_relay = flag(on);
    push_if_hosting();
    return 0;
}

// A LAN lobby has no TURN relay to force.
static int np_force_turn_set(void*, int on) {
    // Leaves the stored choice untouched, so it still holds for a later online lobby.
    if (in_lan_lobby()) return 0;
    g_lnch_force_turn = flag(on);
    push_if_hosting();
    return 0;
}

static int np_multitap_analog_set(void*, int on) {
    // The condition covers both tests, so switching analog on while digital pads are forced stores
    // 0, and lifting the force later does not bring the request back.
    g_lnch_multitap_analog = on && !digital_pads_forced() ? 1 : 0;
    push_if_hosting();
    return 0;
}

static MirvekLauncherCNetplayCallbacks make_table() {
    // Zeroed first, so a callback added to the record stays null until it is assigned here.
    MirvekLauncherCNetplayCallbacks t{};
    t.default_url = np_default_url;
    t.set_lobby_url = np_set_lobby_url;
    t.connect = np_connect;
    t.connected = np_connected;
    t.set_player_name = np_set_player_name;
    t.player_name = np_player_name;
    t.is_host = np_is_host;
    t.local_ready = np_local_ready;
    t.all_ready = np_all_ready;
    t.last_error = np_last_error;
    t.clear_last_error = np_clear_last_error;
    t.input_delay_get = np_input_delay_get;
    t.input_delay_set = np_input_delay_set;
    t.force_input_relay_get = np_force_input_relay_get;
    t.force_input_relay_set = np_force_input_relay_set;
    t.force_turn_get = np_force_turn_get;
    t.force_turn_set = np_force_turn_set;
    t.rollback_get = np_rollback_get;
    t.rollback_set = np_rollback_set;
    t.input_prediction_get = np_input_prediction_get;
    t.input_prediction_set = np_input_prediction_set;
    t.multitap_analog_get = np_multitap_analog_get;
    t.multitap_analog_set = np_multitap_analog_set;
    t.connecting = np_connecting;
    // From here on the slots are functions from other headers, entered without a wrapper, so their
    // signatures must match the slot types exactly.
    t.pump = yb_np_pump;
    t.request_list = yb_np_request_list;
    t.list_count = yb_np_list_count;
    t.list_get = yb_np_list_get;
    t.create = yb_np_create;
    t.join = yb_np_join;
    t.leave = yb_np_leave;
    t.in_lobby = yb_np_in_lobby;
    t.member_count = yb_np_member_count;
    t.member_get = yb_np_member_get;
    t.move_member = yb_np_move_member;
    t.set_ready = yb_np_set_ready;
    t.request_start = yb_np_request_start;
    t.launch_pending = yb_np_launch_pending;
    t.clear_launch_pending = yb_np_clear_launch_pending;
    t.fill_launch = yb_np_fill_launch;
    t.kick_member = yb_np_kick_member;
    t.lobby_max_slots = yb_np_lobby_max_slots;
    t.local_ip = yb_np_local_ip;
    t.external_ip = yb_np_external_ip;
    t.local_address_get = yb_np_local_address_get;
    return t;
}

// Filled during static initialisation; initialisers of globals in other source files must not rely
// on it, as their order is not fixed.
const MirvekLauncherCNetplayCallbacks g_lnch_netplay_callbacks = make_table();
