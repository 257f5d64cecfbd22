// The bindings layer's routes to the other consoles' stores (see launcher_console_binds.h).
#include "launcher/launcher_console_binds.h"

#include <cstdio>
#include <cstring>

#include "audio_input/sdl_compat.h"
#include "launcher/gb_binds.h"
#include "launcher/genesis_binds.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_controls.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/n64_binds.h"
#include "launcher/nes_binds.h"

namespace {

// kNone stands for the profiles that the calling layer serves itself, among them PS1 and the
// generic ones; the functions here leave these alone.
enum Console { kNone, kN64, kNes, kGenesis, kGb };

// One set for the profile, not one per player, and so kept apart from the label table of the
// bindings layer.
char s_camera_labels[kLauncherCameraKeys][kLauncherBindLabelMax + 1];

// A null model or profile gives kNone. The entry points rely on this: once it has returned a
// console, the model is known to be non-null.
Console console_of(const LauncherModel* m) {
    const char* id = m && m->profile && m->profile->id ? m->profile->id : "";
    if (!std::strcmp(id, "n64")) return kN64;
    if (!std::strcmp(id, "nes")) return kNes;
    if (!std::strcmp(id, "genesis")) return kGenesis;
    // Both Game Boy profiles share one store.
    if (!std::strcmp(id, "gb") || !std::strcmp(id, "gbc")) return kGb;
    return kNone;
}

// The keybinds path, or the console's own default file.
const char* store_path(Console c) {
    // The path is empty until launcher_binds_load has remembered one. It is asked for on each
    // call, so a later load with another path takes effect at once.
    const char* path = launcher_binds_keybinds_path();
    if (path && path[0]) return path;
    switch (c) {
    case kN64: return "input.cfg";
    case kGenesis: return "settings.ini";
    case kGb: return "runtime_prefs.ini";
    default: return "keybinds.ini";
    }
}

// The N64 store keeps its bindings by device, 1 for the gamepad and 0 for anything else, not by
// player. Players with the same kind of source therefore share one map. The player must already be
// checked as 1 to 8.
int n64_device(const LauncherModel* m, int player) {
    return m->settings.input_source[player - 1] == kLauncherSourceGamepad ? 1 : 0;
}

// Shows the map of the player's current device. Gamepad bindings also appear in the key and
// alternate key columns, as these stand for the store's slots here; the pad column is not used.
void fill_n64_player(const LauncherModel* m, int player) {
    const char* path = store_path(kN64);
    const int device = n64_device(m, player);
    for (int row = 0; row < kN64Inputs; row++)
        for (int slot = 0; slot < kN64Slots; slot++) {
            int32_t kind = 0, code = 0;
            mvu_n64_binds_get(path, device, row, slot, &kind, &code);
            char text[kLauncherBindLabelMax + 1];
            mvu_n64_binds_label(kind, code, text, sizeof text);
            launcher_binds_set_label(player, row, slot ? kLauncherBindLabelAltKey : kLauncherBindLabelKey, text);
        }
}

// Kind 1 a button, kind 2 an axis half by its direction, else unbound.
void genesis_pad_label(int kind, int code, int direction, char* text, size_t size) {
    // SDL returns null for a code it does not know, hence the substitutes below.
    const char* name = nullptr;
    if (kind == kGenesisPadButton) {
        name = SDL_GameControllerGetStringForButton(SDL_GameControllerButton(code));
        std::snprintf(text, size, "%s", name ? name : "(unbound)");
    } else if (kind == kGenesisPadAxis) {
        name = SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(code));
        // The sign tells the two halves of an axis apart: the left stick moved up is "lefty-",
        // moved down "lefty+". A direction of 0 counts as plus.
        std::snprintf(text, size, "%s%c", name ? name : "axis", direction < 0 ? '-' : '+');
    } else {
        std::snprintf(text, size, "(unbound)");
    }
}

// Reads the binding back from the store, so after a capture the label shows what is stored, not
// what was asked for.
void fill_genesis_pad_label(int player, int row) {
    int kind = 0, code = 0, direction = 0;
    mvu_genesis_binds_get_pad(store_path(kGenesis), player, row, &kind, &code, &direction);
    char text[kLauncherBindLabelMax + 1];
    genesis_pad_label(kind, code, direction, text, sizeof text);
    launcher_binds_set_label(player, row, kLauncherBindLabelPad, text);
}

}  // namespace

// The bindings layer asks this before it falls back to the generic store.
bool console_binds_serves(const LauncherModel* m) { return console_of(m) != kNone; }

void console_binds_load(LauncherModel* m) {
    const Console c = console_of(m);
    switch (c) {
    case kN64: mvu_n64_binds_init(store_path(c)); break;
    case kGenesis: mvu_genesis_binds_init(store_path(c)); break;
    case kGb: mvu_gb_binds_init(store_path(c)); break;
    case kNes: {
        mvu_nes_binds_init(store_path(c));
        // Both flags stay on if the call leaves them untouched.
        int mouse = 1, crosshair = 1;
        mvu_nes_zapper_get(store_path(c), &mouse, &crosshair);
        m->zapper_mouse = mouse;
        m->zapper_crosshair = crosshair;
        // The camera labels belong to no player, so the refresh of the player labels that follows
        // a load does not fill them.
        launcher_binds_refresh_camera(m);
        break;
    }
    default: break;
    }
}

void console_binds_refill_player(LauncherModel* m, int player) {
    const Console c = console_of(m);
    if (player < 1 || player > kLauncherBindPlayers) return;
    // Comes before the two-player limit, because all eight N64 players have labels.
    if (c == kN64) return fill_n64_player(m, player);
    if (player > 2 || (c == kGb && player > 1)) return;
    const char* path = store_path(c);
    // A profile without a store here gets 0 rows, so the loop does not run and its last branch is
    // reached by Game Boy alone.
    const int rows = c == kGenesis ? kGenesisButtons : c == kNes ? kNesButtons : c == kGb ? kGbActions : 0;
    for (int row = 0; row < rows; row++) {
        // The Game Boy call takes no player, as that store has a single set of keys.
        const int32_t code = c == kGenesis ? mvu_genesis_binds_get_key(path, player, row)
                             : c == kNes   ? mvu_nes_binds_get(path, player, row)
                                           : mvu_gb_binds_get(path, row);
        launcher_binds_set_label(player, row, kLauncherBindLabelKey, launcher_binds_key_label(code));
        if (c == kGenesis) fill_genesis_pad_label(player, row);
    }
}

// Each branch checks its console's own player and row limits before writing; a request that fits
// none of them returns without changing a label.
void console_binds_set_button(LauncherModel* m, int player, int row, int32_t code) {
    const Console c = console_of(m);
    if (c == kN64) {
        // A captured key always goes to slot 0, the primary one, of the device the player uses.
        launcher_binds_set_field(m, player, row, 0, kN64Key, code);
    } else if (c == kNes && player >= 1 && player <= 2 && row >= 0 && row < kNesButtons) {
        mvu_nes_binds_set(store_path(c), player, row, code);
    } else if (c == kGenesis && player >= 1 && player <= 2 && row >= 0 && row < kGenesisButtons) {
        mvu_genesis_binds_set_key(store_path(c), player, row, code);
    } else if (c == kGb && player == 1 && row >= 0 && row < kGbActions) {
        mvu_gb_binds_set(store_path(c), row, code);
    } else {
        return;
    }
    launcher_binds_set_label(player, row, kLauncherBindLabelKey, launcher_binds_key_label(code));
}

// Other consoles are ignored here. N64 gamepad captures are stored through
// launcher_binds_set_field, which also takes a slot.
void console_binds_set_pad_button(LauncherModel* m, int player, int row, int kind, int code, int sign) {
    if (console_of(m) != kGenesis || player < 1 || player > 2 || row < 0 || row >= kGenesisButtons) return;
    mvu_genesis_binds_set_pad(store_path(kGenesis), player, row, kind, code, sign);
    fill_genesis_pad_label(player, row);
}

void console_binds_reset_player(LauncherModel* m, int player) {
    const Console c = console_of(m);
    if (c == kN64) {
        if (player < 1 || player > kLauncherBindPlayers) return;
        // Resets the map of the whole device, so each player with the same kind of source is
        // affected and all labels are refreshed, not just this player's.
        mvu_n64_binds_reset_device(store_path(c), n64_device(m, player));
        launcher_binds_refresh(m);
        return;
    }
    if (player < 1 || player > 2) return;
    if (c == kNes) mvu_nes_binds_reset(store_path(c), player);
    if (c == kGenesis) mvu_genesis_binds_reset(store_path(c), player);
    // Game Boy has one player; for player 2 neither this reset nor the refill below does anything.
    if (c == kGb && player == 1) mvu_gb_binds_reset(store_path(c));
    console_binds_refill_player(m, player);
}

// The N64 route for a binding of any kind in a given slot. Because the map is shared by device,
// one change can alter the labels of several players, hence the full refresh.
void launcher_binds_set_field(LauncherModel* m, int player, int row, int slot, int kind, int code) {
    if (console_of(m) != kN64 || player < 1 || player > kLauncherBindPlayers || row < 0 || row >= kN64Inputs) return;
    mvu_n64_binds_set(store_path(kN64), n64_device(m, player), row, slot, kind, code);
    launcher_binds_refresh(m);
}

// Takes no model: it writes to the current keybinds path whatever profile is loaded, and leaves
// the model's zapper_mouse and zapper_crosshair to the caller.
void launcher_binds_set_zapper(int mouse, int crosshair) { mvu_nes_zapper_set(store_path(kNes), mouse, crosshair); }

// The label is taken from the code just stored, so the other camera keys need no reading.
void launcher_binds_set_camera(LauncherModel* m, int index, int32_t code) {
    if (console_of(m) != kNes || index < 0 || index >= kLauncherCameraKeys) return;
    mvu_nes_camera_bind_set(store_path(kNes), index, code);
    lm_copy(s_camera_labels[index], launcher_binds_key_label(code));
}

// The defaults are known only to the store, so the labels are read back after the reset.
void launcher_binds_reset_camera(LauncherModel* m) {
    if (console_of(m) != kNes) return;
    mvu_nes_camera_bind_reset(store_path(kNes));
    launcher_binds_refresh_camera(m);
}

// Does nothing for the other profiles, whose keybinds file is not an NES one.
void launcher_binds_refresh_camera(LauncherModel* m) {
    if (console_of(m) != kNes) return;
    for (int i = 0; i < kLauncherCameraKeys; i++)
        lm_copy(s_camera_labels[i], launcher_binds_key_label(mvu_nes_camera_bind_get(store_path(kNes), i)));
}

// Returns a pointer into the shared label array; its text changes when the key is set, reset or
// loaded again.
const char* launcher_binds_camera_label(int index) {
    return index >= 0 && index < kLauncherCameraKeys ? s_camera_labels[index] : "";
}
