// The model operations behind the transfer pak and solar sensor panels (other consoles' games of
// the launcher family; the PlayStation game offers neither, so none changes anything here). Each
// acts only when the game offers the accessory: a port below the game's transfer pak port count,
// or the solar sensor offer.
#pragma once

struct LauncherModel;

extern "C" {

// The port's cartridge ROM (511 characters; null is empty); a non-empty path switches the port on.
// The port is inspected again.
void launcher_model_set_tpak_rom(LauncherModel* model, int port, const char* path);
// The port's battery save; empty means the runtime's default. The port is inspected again.
void launcher_model_set_tpak_save(LauncherModel* model, int port, const char* path);
// Empties both paths, the port back to automatic, its summary and inspected flag cleared.
void launcher_model_clear_tpak(LauncherModel* model, int port);

// Postal and country codes, trimmed of spaces and tabs and cut to 15 and 7 characters.
void launcher_model_set_solar_zip(LauncherModel* model, const char* text);
void launcher_model_set_solar_country(LauncherModel* model, const char* text);
void launcher_model_set_solar_source(LauncherModel* model, int source);  // 0 live, 1 fixed
void launcher_model_set_solar_manual_step(LauncherModel* model, int step);  // clamped to 0..8
void launcher_model_set_solar_full_sun(LauncherModel* model, int value);    // clamped to 300..1200

}  // extern "C"
