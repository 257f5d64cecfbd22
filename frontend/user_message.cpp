// User-facing failure messages and the headless "cannot prompt" notice, on standard error.
#include "frontend/user_message.h"

#include <cstdio>

// Prints failure texts on standard error and returns, leaving what happens next to the caller. One
// function prints a ready title and body; the other builds its text from the picker's title and
// the option to use instead.
void user_message(const std::string& title, const std::string& body) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), body.c_str());
}

void user_prompt_unavailable(const std::string& picker_title, const char* option, bool headless) {
    // Both texts print option through %s, so it must be a valid string in either case.
    if (headless) {
        std::fprintf(stderr,
                     "krovaneth: headless \xE2\x80\x94 cannot prompt for '%s'.\n  Supply it on the command line:  %s "
                     "<path>   (or set it in game.toml).\n",
                     picker_title.c_str(), option);
    } else {
        std::fprintf(stderr,
                     "krovaneth: no graphical file picker on this platform \xE2\x80\x94 '%s'\n  must be supplied on the "
                     "command line:  %s <path>\n  Example:  ./<game-exe> --game game.toml --bios "
                     "/path/to/SCPH1001.BIN --disc /path/to/game.cue\n  (or set the path in game.toml). See the game's "
                     "README, \"Building From Source\".\n",
                     picker_title.c_str(), option);
    }
}
