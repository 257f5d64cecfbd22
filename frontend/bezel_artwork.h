// Bezel artwork: the picture OpenGL draws around a game picture that does not fill the window.
// A mod plugin chooses the file (psx_mod_set_bezel_artwork, which also asks for OpenGL); start-up
// loads it once the OpenGL context exists (bezel_artwork_load). A file that cannot be read or
// decoded leaves the window without a bezel and says why; it never stops the session.
#pragma once

#include <string>

// The chosen artwork file; empty for none.
extern std::string g_bezel_path;

extern "C" {

// Accepts a non-empty path: stores it and selects the OpenGL renderer. 1 accepted, 0 refused.
int psx_mod_set_bezel_artwork(const char* path);

}  // extern "C"

// Reads and decodes the file as RGBA and hands it to the OpenGL presenter (its context must
// exist). 1 when the presenter took it, 0 otherwise; logs either way.
int bezel_artwork_load(const char* path);
