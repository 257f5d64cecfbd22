// PS1 gamepad assignment and device profiles (see launcher_binds.h).
//
// Which physical gamepad a gamepad player uses is the GUID in the model's settings copy
// (pad_device); the device's profile (display name, whether the user chose it, deadzone, mapping)
// is the remembered gamepad of input.ini. Every frame the sync gives each gamepad player without a
// GUID a free connected pad (or a remembered one when none is connected) and keeps instance ids and
// display names in step with the devices; input.ini is written only when a device reports a new
// name. Before Play the launch preparation stores every gamepad player's profile with its current
// deadzone, so the game finds them in input.ini. "Gamepad" counts as no name at all.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_controls.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/psx_pad_binds.h"

// Keeps three things in step for each gamepad player: the GUID in settings.pad_device, the live
// instance id and display name in the model, and the profile stored under that GUID through the
// mvu_psx_pad_binds functions. The per-frame sync first gives a player without a GUID a pad, then
// refreshes id and name; launch preparation, saving and renaming write the profile. The GUID is
// the key throughout, so two players with the same GUID share one profile. Indexes named `p` count
// from 0, while parameters named `player` count from 1.
enum { kNameMax = 63 };

// The comparison is exact, so "gamepad" or "Gamepad 2" counts as a real name.
static bool is_no_name(const char* name) { return !name || !name[0] || !std::strcmp(name, "Gamepad"); }
static bool psx(const LauncherModel* m) { return m && lm_is_psx(m); }
// Indexes the settings without a check, so p must already be a 0-based player below
// MIRVEK_PLAYERS_MAX.
static bool on_gamepad(const LauncherModel* m, int p) { return m->settings.input_source[p] == kLauncherSourceGamepad; }
static const char* ini(void) { return launcher_binds_input_ini_path(); }

// "Controller <guid>" for a short GUID, "Controller …<last 8>" otherwise, "Controller" for none.
static void fallback_label(const char* guid, char (&out)[kNameMax + 1]) {
    const size_t length = guid ? std::strlen(guid) : 0;
    // A GUID of exactly 8 characters takes the last branch and is shown whole behind the ellipsis.
    // Shorter ones are handled before it, so length - 8 cannot wrap around.
    if (length == 0)
        std::snprintf(out, sizeof out, "Controller");
    else if (length < 8)
        std::snprintf(out, sizeof out, "Controller %s", guid);
    else
        std::snprintf(out, sizeof out, "Controller \xE2\x80\xA6%s", guid + length - 8);
}

// Callers test the result with is_no_name or for an empty first character before they show it.
static void stored_name(const char* guid, char (&out)[kNameMax + 1]) {
    mvu_psx_pad_binds_name(ini(), guid, out, int(sizeof out));
}

// Another gamepad player than `except` (or any of players 0..limit-1 when except is -1) holds guid.
static bool guid_held(const LauncherModel* m, const char* guid, int except, int limit) {
    // Only players whose source is the gamepad count: a GUID left in the slot of a keyboard player
    // does not hold the pad.
    for (int q = 0; q < limit; q++)
        if (q != except && on_gamepad(m, q) && !std::strcmp(m->settings.pad_device[q], guid)) return true;
    return false;
}

static void take_pad(LauncherModel* m, int p, const LauncherConnectedPad& pad) {
    launcher_model_set_source(m, p, kLauncherSourceGamepad, pad.id, pad.name, pad.guid);
}

// Pads without a GUID are skipped, so an empty guid matches nothing. The result points into the
// caller's array and lives no longer than it.
static const LauncherConnectedPad* connected(const LauncherConnectedPad* pads, int count, const char* guid) {
    for (int i = 0; i < count; i++)
        if (pads[i].guid[0] && !std::strcmp(pads[i].guid, guid)) return &pads[i];
    return nullptr;
}

/* ---------------------------------------------------------------------------------------------
 * Per-frame sync.
 * ------------------------------------------------------------------------------------------- */

static void assign_device(LauncherModel* m, int p, const LauncherConnectedPad* pads, int count) {
    // With pads A and B connected and another player on A, this player skips A and takes B. A
    // third player then finds both held and shares A through pads[0].
    if (count > 0) {
        for (int i = 0; i < count; i++) {
            if (pads[i].guid[0] && !guid_held(m, pads[i].guid, p, int(MIRVEK_PLAYERS_MAX))) return take_pad(m, p, pads[i]);
        }
        return take_pad(m, p, pads[0]);  // every pad is held: share the first
    }
    char guid[kPsxPadGuidMax + 1];
    // Walks the remembered gamepads until the index runs out; only the GUID is asked for here.
    // Unlike connected pads, remembered ones are not shared: when each is held, the player stays
    // without a GUID and the next sync tries again.
    for (int i = 0; mvu_psx_pad_binds_known_at(ini(), i, guid, int(sizeof guid), nullptr, 0); i++) {
        if (guid_held(m, guid, p, int(MIRVEK_PLAYERS_MAX))) continue;
        char name[kNameMax + 1];
        stored_name(guid, name);
        if (is_no_name(name)) fallback_label(guid, name);
        // The id 0 does not last: the sync calls refresh_device right afterwards, which finds no
        // connected pad and stores kLauncherNoPad.
        launcher_model_set_source(m, p, kLauncherSourceGamepad, 0, name, guid);
        return;
    }
}

// Needs a player whose GUID is set. For a connected pad the name is chosen in this order: the
// user's own name, the name the device reports, the stored name, the fallback label.
static void refresh_device(LauncherModel* m, int p, const LauncherConnectedPad* pads, int count) {
    const char* guid = m->settings.pad_device[p];
    char* display = m->player_pad_name[p];
    char stored[kNameMax + 1];
    stored_name(guid, stored);
    if (const LauncherConnectedPad* pad = connected(pads, count, guid)) {
        m->player_pad_id[p] = pad->id;
        if (!mvu_psx_pad_binds_name_is_custom(ini(), guid)) {
            // Comparing with the shown name keeps the ini file from being written on every frame:
            // once display equals the reported name, this branch is not taken.
            if (!is_no_name(pad->name) && std::strcmp(pad->name, display) != 0) {
                lm_copy_text(display, sizeof m->player_pad_name[p], pad->name);
                mvu_psx_pad_binds_remember(ini(), guid, pad->name, -1);
            } else if (is_no_name(pad->name) && is_no_name(display)) {
                // A pad without a name of its own shows its stored name or its fallback label.
                char fallback[kNameMax + 1] = "";
                if (is_no_name(stored)) fallback_label(guid, fallback);
                lm_copy_text(display, sizeof m->player_pad_name[p], is_no_name(stored) ? fallback : stored);
            }
        } else if (stored[0]) {
            // A name the user chose is shown even when it reads "Gamepad", so only an empty one is
            // passed over here.
            lm_copy_text(display, sizeof m->player_pad_name[p], stored);
        }
        return;
    }
    // The player keeps its GUID while the pad is away, so when the pad returns connected() finds
    // it again and the sync takes up its new id.
    m->player_pad_id[p] = kLauncherNoPad;
    if (!is_no_name(stored)) {
        lm_copy_text(display, sizeof m->player_pad_name[p], stored);
    } else if (is_no_name(display)) {
        char fallback[kNameMax + 1];
        fallback_label(guid, fallback);
        lm_copy_text(display, sizeof m->player_pad_name[p], fallback);
    }
}

void launcher_binds_sync_psx_pad_sources(LauncherModel* m, const LauncherConnectedPad* pads, int count) {
    if (!psx(m)) return;
    // Without a pad list the sync still runs, since a remembered gamepad can be assigned and
    // stored names shown.
    if (!pads) count = 0;
    if (count > kLauncherConnectedPadsMax) count = kLauncherConnectedPadsMax;
    const int visible = launcher_model_visible_player_count(m);
    for (int p = 0; p < visible && p < int(MIRVEK_PLAYERS_MAX); p++) {
        if (!on_gamepad(m, p)) continue;
        if (!m->settings.pad_device[p][0]) assign_device(m, p, pads, count);
        // Tested again instead of using an else: a pad assigned just above is refreshed in the
        // same frame, and the assignment may have found nothing.
        if (m->settings.pad_device[p][0]) refresh_device(m, p, pads, count);
    }
}

/* ---------------------------------------------------------------------------------------------
 * Launch preparation.
 * ------------------------------------------------------------------------------------------- */

void launcher_binds_prepare_psx_launch(LauncherModel* m, const LauncherConnectedPad* pads, int count) {
    if (!psx(m)) return;
    if (!pads) count = 0;
    if (count > kLauncherConnectedPadsMax) count = kLauncherConnectedPadsMax;
    // Covers hidden players too, unlike the sync, which stops at the visible count.
    for (int p = 0; p < int(MIRVEK_PLAYERS_MAX); p++) {
        if (!on_gamepad(m, p)) continue;
        if (!m->settings.pad_device[p][0] && count > 0) {
            const LauncherConnectedPad* pick = &pads[0];
            // Player 0 takes pads[0] outright; a later player takes the first pad that no lower
            // player holds. With pads A and B and no GUIDs set, player 0 gets A and player 1 gets
            // B. If none is free, pads[0] is shared.
            for (int i = 0; i < count && p > 0; i++) {
                if (pads[i].guid[0] && !guid_held(m, pads[i].guid, -1, p)) {
                    pick = &pads[i];
                    break;
                }
            }
            take_pad(m, p, *pick);
        }
        const char* guid = m->settings.pad_device[p];
        // A profile is stored under its GUID, so a pad that reports none has nothing to be saved
        // under.
        if (!guid[0]) continue;
        const int custom = mvu_psx_pad_binds_name_is_custom(ini(), guid);
        char name[kNameMax + 1];
        if (custom) {
            stored_name(guid, name);
            if (!name[0]) fallback_label(guid, name);
        } else {
            // The shown name is only the starting value: a connected device that reports a real
            // name replaces it below, in the profile and in the model.
            if (!is_no_name(m->player_pad_name[p]))
                lm_copy(name, m->player_pad_name[p]);
            else
                fallback_label(guid, name);
            if (const LauncherConnectedPad* pad = connected(pads, count, guid)) {
                if (!is_no_name(pad->name)) {
                    lm_copy(name, pad->name);
                    lm_copy(m->player_pad_name[p], pad->name);
                    m->player_pad_id[p] = pad->id;
                }
            }
        }
        // The custom flag is written back as it was read, so saving does not change whether the
        // name counts as the user's. A deadzone of 130 is saved as 100.
        mvu_psx_pad_binds_save_profile(ini(), guid, name, custom, lm_clamp(m->settings.deadzone_pct[p], 0, 100));
    }
}

/* ---------------------------------------------------------------------------------------------
 * The controller view's device actions.
 * ------------------------------------------------------------------------------------------- */

void launcher_binds_apply_psx_pad_profile(LauncherModel* m, int player_index) {
    if (!psx(m)) return;
    // This index counts from 0 and is clamped, so -1 acts on the first player.
    // launcher_binds_refill_player counts from 1, hence the p + 1 below.
    const int p = lm_clamp(player_index, 0, int(MIRVEK_PLAYERS_MAX) - 1);
    const char* guid = m->settings.pad_device[p];
    if (!on_gamepad(m, p) || !guid[0]) return;
    char name[kNameMax + 1];
    stored_name(guid, name);
    if (!is_no_name(name)) lm_copy(m->player_pad_name[p], name);
    // The opposite direction to launch preparation: the profile's deadzone replaces the one in the
    // settings.
    m->settings.deadzone_pct[p] = mvu_psx_pad_binds_deadzone(ini(), guid);
    launcher_binds_refill_player(m, p + 1);
}

void launcher_binds_rename_psx_gamepad(LauncherModel* m, int player, const char* name) {
    if (!psx(m) || !name || !name[0] || player < 1 || player > int(MIRVEK_PLAYERS_MAX)) return;
    const char* guid = m->settings.pad_device[player - 1];
    if (!guid[0]) return;
    mvu_psx_pad_binds_rename(ini(), guid, name);
    // Updates the model at once, so the new name shows without waiting for a sync.
    lm_copy(m->player_pad_name[player - 1], name);
}

int launcher_binds_save_psx_gamepad(LauncherModel* m, int player) {
    if (!psx(m) || player < 1 || player > int(MIRVEK_PLAYERS_MAX)) return -EINVAL;
    const int p = player - 1;
    const char* guid = m->settings.pad_device[p];
    if (!on_gamepad(m, p) || !guid[0]) return -EINVAL;
    char name[kNameMax + 1];
    if (!is_no_name(m->player_pad_name[p]))
        lm_copy(name, m->player_pad_name[p]);
    else
        fallback_label(guid, name);
    const int saved = mvu_psx_pad_binds_save_profile(ini(), guid, name, mvu_psx_pad_binds_name_is_custom(ini(), guid),
                                                     lm_clamp(m->settings.deadzone_pct[p], 0, 100));
    lm_copy(m->player_pad_name[p], name);
    launcher_binds_refill_player(m, player);
    // Returns the result of the profile write, although name and rows were refreshed whatever it
    // was.
    return saved;
}

void launcher_binds_delete_psx_gamepad(LauncherModel* m, int player) {
    if (!psx(m) || player < 1 || player > int(MIRVEK_PLAYERS_MAX)) return;
    // A copy, not a pointer into the settings: the loop below resets the slots of players on this
    // pad, including the one the GUID came from, and still has to compare the remaining players
    // with it.
    char guid[kPsxPadGuidMax + 1];
    lm_copy(guid, m->settings.pad_device[player - 1]);
    if (!guid[0]) return;
    mvu_psx_pad_binds_delete(ini(), guid);
    for (int q = 0; q < int(MIRVEK_PLAYERS_MAX); q++)
        if (on_gamepad(m, q) && !std::strcmp(m->settings.pad_device[q], guid))
            launcher_model_set_source(m, q, kLauncherSourceKeyboard, 0, nullptr, nullptr);
    // Several players may have changed source, so the whole model is refreshed, not one player's
    // rows.
    launcher_binds_refresh(m);
}

int launcher_binds_psx_known_count(void) { return mvu_psx_pad_binds_known_count(ini()); }

int launcher_binds_psx_known_at(int index, char* guid, int guid_capacity, char* name, int name_capacity) {
    return mvu_psx_pad_binds_known_at(ini(), index, guid, guid_capacity, name, name_capacity);
}

int launcher_binds_psx_name_is_custom(const char* guid) {
    if (!guid || !guid[0]) return 0;
    return mvu_psx_pad_binds_name_is_custom(ini(), guid);
}

void launcher_binds_hydrate_psx_pad_names(LauncherModel* m) {
    if (!psx(m)) return;
    for (int p = 0; p < int(MIRVEK_PLAYERS_MAX); p++) {
        const char* guid = m->settings.pad_device[p];
        // Fills only missing names, so a real name already in the model is kept.
        if (!on_gamepad(m, p) || !guid[0] || !is_no_name(m->player_pad_name[p])) continue;
        char name[kNameMax + 1];
        stored_name(guid, name);
        if (is_no_name(name)) fallback_label(guid, name);
        lm_copy(m->player_pad_name[p], name);
    }
}

void launcher_binds_set_psx_pad_button(LauncherModel* m, int player, int row, int kind, int code, int sign) {
    if (!psx(m) || player < 1 || player > int(MIRVEK_PLAYERS_MAX) || row < 0 || row >= kPsxPadInputs) return;
    const char* guid = m->settings.pad_device[player - 1];
    if (!guid[0]) return;
    // One failed write is said once: the name is remembered only when the mapping was written.
    if (mvu_psx_pad_binds_set(ini(), guid, row, kind, code, sign) == 0)
        mvu_psx_pad_binds_remember(ini(), guid, m->player_pad_name[player - 1], -1);
    char label[kLauncherBindLabelMax + 1];
    // The label is read back by GUID and row after the write, not built from the arguments, so the
    // row shows the mapping that is stored.
    mvu_psx_pad_binds_label(ini(), guid, row, label, int(sizeof label));
    launcher_binds_set_label(player, row, kLauncherBindLabelPad, label);
}
