// Options that only other consoles' games of the launcher family offer, each enabled by its
// game-information flag: Transfer Pak cartridges per port, the cartridge battery save (import and
// clear, each keeping a ".bak" copy of the old save), the MSU-1 audio patch offer, the solar sensor,
// the game password kept in a text file or in a record of the save file, and the zapper flags.
// The PlayStation game offers none of them, so in this host they change nothing. Every function
// takes the model first and tolerates a null model; ports out of range are ignored.
#pragma once

#include "launcher/launcher_model.h"

// Transfer Pak ports (below the game's tpak_ports).
void launcher_model_set_tpak_rom(LauncherModel* model, int port, const char* path);
void launcher_model_set_tpak_save(LauncherModel* model, int port, const char* path);
void launcher_model_clear_tpak(LauncherModel* model, int port);
int launcher_model_tpak_enabled(const LauncherModel* model, int port);
void launcher_model_toggle_tpak(LauncherModel* model, int port);

// The battery save: the chosen file copied over it, or the save removed; the old save first kept
// as "<save>.bak".
void launcher_model_import_sram(LauncherModel* model, const char* path);
void launcher_model_clear_sram(LauncherModel* model);

// The MSU-1 offer: the IPS patch applied to the chosen game file, written beside it as
// "<name>.msu1<ext>" and taken as the game file; or the offer declined.
void launcher_model_apply_msu1_patch(LauncherModel* model);
void launcher_model_skip_msu1_patch(LauncherModel* model);

void launcher_model_set_solar_zip(LauncherModel* model, const char* text);
void launcher_model_set_solar_country(LauncherModel* model, const char* text);
void launcher_model_set_solar_source(LauncherModel* model, int value);
void launcher_model_set_solar_manual_step(LauncherModel* model, int value);
void launcher_model_set_solar_full_sun(LauncherModel* model, int value);

// Commits a password: to the text file, or (with a save path) as the checked record in the save
// file when the text holds exactly twelve digits 1..8; then reloads it.
void launcher_model_password_commit(LauncherModel* model, const char* text);

void launcher_model_toggle_zapper_mouse(LauncherModel* model);
void launcher_model_toggle_zapper_crosshair(LauncherModel* model);
