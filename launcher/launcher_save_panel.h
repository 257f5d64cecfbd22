// The "save" panel: where the game keeps its saves. On the PS1 profile one tile per memory-card
// slot with the card picture, an "Enabled" switch, the card's name, a 15-block usage strip and
// "Browse" / "New" buttons; on cartridge consoles the save row.
#pragma once

#include <cstddef>
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;

constexpr float kSaveTileW = 300;
enum : int32_t { kCardNameMax = 39 };  // characters of a card's file name shown

// How the tiles sit in an available width: columns and tile width.
struct SaveTileLayout {
    int columns;
    float tile_w;
};
SaveTileLayout save_tile_layout(float avail_w, float gap, int slots);
// The card's name: the path's last component (after '/' or '\'), at most 39 characters, or
// "Memory Card N" without a path.
void save_card_name(const LauncherModel* model, int slot, char* out, size_t out_size);
// The 15-bit used-block mask shown for a slot (bit i = block i + 1).
uint16_t save_card_used_mask(const LauncherModel* model, int slot);
// The picture height of a tile: 108, or in fill mode sized by the tile and the height left.
float save_card_picture_h(bool fill, float tile_w, float avail_h);

void draw_memcard_slot(LauncherModel* model, const LauncherTheme& theme, int slot);
// Cartridge consoles: the password row (when the game keeps one: label, the password or
// "(Not set)", Edit, or a field with Save and Cancel), then the save row: the save file's name or
// "no save yet", "Import" and "Clear" (disabled without a save file).
void draw_save_row(LauncherModel* model, const LauncherTheme& theme);
// Whether the game keeps a password, in a save record or a text file.
bool save_row_password_kept(const LauncherModel* model);
// A file name cut from the right with "…" until it fits the width (as ImGui measures it).
void save_row_file_text(const char* name, float width, char* out, size_t out_size);
void draw_save_panel(LauncherModel* model, const LauncherTheme& theme);
