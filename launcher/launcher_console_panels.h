// The transfer pak panel ("tpak": one tile per declared port and the "Transfer Pak" dialog that
// inserts a Game Boy cartridge and picks its battery save) and the solar sensor panel ("solar":
// where a cartridge light sensor takes its level from). Other consoles' profiles list them; the
// PlayStation profile lists neither and its game declares neither.
//
// A tile or the dialog's buttons request the dialog for a port (g_tpak_open_req); the page shell
// draws draw_tpak_modal every frame, which opens the request and edits that port until "Done".
#pragma once

#include <cstddef>
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;
struct LauncherTexture;

enum : int32_t { kTpakCartPictures = 5, kTpakTitleBytes = 64, kTpakTrainerBytes = 16 };

// The cartridge summary the game side's tpak_inspect hook fills, as the screens read it.
struct LauncherTpakSummary {
    int32_t identified;  // the cartridge is known
    int32_t kind;        // 1..4: the picture to show
    char title[kTpakTitleBytes];
    char trainer_name[kTpakTrainerBytes];  // from the battery save; empty when none
    char trainer_id[kTpakTrainerBytes];
};

extern int g_tpak_open_req;    // the port whose dialog was requested this frame, -1 none
extern int g_tpak_modal_slot;  // the port the open dialog edits

// The five cartridge pictures: 0 empty or unidentified, 1..4 by kind (null: none loaded).
void launcher_console_set_art(const LauncherTexture* carts);

// Width of each of n tiles side by side in the available width.
float tpak_tile_width(float available, int ports, float gap);
// The picture index of the port: its kind when a ROM is set, identified and of kind 1..4, else 0.
int tpak_cart_picture(const LauncherModel* model, int port);
// The title when identified and known, else the ROM file's last path component; "" without ROM.
const char* tpak_cart_caption(const LauncherModel* model, int port);
// "Trainer %s  ·  ID %s", "Trainer %s" or "No save data".
void tpak_save_line(const LauncherModel* model, int port, char* out, size_t size);

void draw_tpak_panel(LauncherModel* model, const LauncherTheme& theme);
void draw_tpak_tile(LauncherModel* model, const LauncherTheme& theme, int port);
// The dialog's content for a port above its "Done" row (drawn inside the popup).
void draw_tpak_dialog_body(LauncherModel* model, const LauncherTheme& theme, int port);
void draw_tpak_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_solar_panel(LauncherModel* model, const LauncherTheme& theme);
