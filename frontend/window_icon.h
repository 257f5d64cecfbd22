// The game window's icon: the runtime's own picture, "krovaneth.png", read at run time from beside
// the executable. A missing, empty or unreadable file leaves the platform's default icon, silently.
#pragma once

#include <filesystem>

struct SDL_Window;

// Where the icon is looked for: $APPIMAGE's directory, else argv0's, else SDL's base path, else ".".
std::filesystem::path window_icon_base_dir(const char* argv0);
// The first of base/assets/krovaneth.png, base/krovaneth.png and base/../assets/krovaneth.png that is
// a regular file; empty when none is.
std::filesystem::path window_icon_find(const std::filesystem::path& base);
// Sets the window's icon from the file found; a null window does nothing.
void psx_apply_window_icon(SDL_Window* window, const char* argv0);
