// The command line: options and at most one BIOS image path, read in one pass. Nothing on it
// ever stops the program for being unknown or malformed. Values stay in a record of main and are
// applied at fixed points of start-up, so the renderer, window title and memory-card directory
// given here beat game.toml, settings.toml and the launcher. Netplay options write straight into
// the netplay record, after the PSX_NET_ variables were applied, so they win over those too.
#pragma once

#include <cstdint>
#include <string>

#include "net/psx_netplay.h"

struct CommandLine {
    std::string bios_path = "bios/SCPH1001.BIN";  // resolved by the BIOS rules
    bool bios_given = false;
    bool has_game = false;
    std::string game_path;
    bool has_disc = false;
    std::string disc_path;
    bool has_memcard_dir = false;
    std::string memcard_dir;
    int32_t renderer_override = -1;  // 0 software, 1 OpenGL, 2 Vulkan
    bool has_window_title = false;
    std::string window_title;
    bool force_launcher = false;
    bool skip_launcher = false;
    bool headless = false;
    int32_t debug_port = 0;  // read and otherwise ignored: the debug server is never started
    // Why the first netplay option that cannot be taken is refused ("--net-slot 'two' is not a whole
    // number", a value missing or too long); empty when all can.
    std::string net_refused;
};

// Reads argv[1..argc-1] into the record and the netplay configuration. An option whose value is
// missing (it is the last argument) is ignored whole.
void cmdline_parse(int argc, const char* const* argv, CommandLine* line, PsxNetplayConfig* net);

// Base-10 prefix of text: stops at the first non-digit; text not starting with a number gives 0.
int64_t cmdline_decimal(const char* text);

// The variable read with automatic base (0x hexadecimal, leading 0 octal, else decimal;
// unparsable text 0) when set and not empty, else fallback.
uint32_t env_hex_or(const char* name, uint32_t fallback);
