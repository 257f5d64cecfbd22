// The runtime with the test backend (see test_rom_runtime.h).
#include "tests/test_rom/test_rom_runtime.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "codecache/ps1_exe_parser.h"
#include "config/game_config.h"
#include "debug/crash_trace.h"
#include "frontend/frontend_state.h"
#include "tests/test_rom/test_rom_backend.h"
#include "tests/test_rom/test_rom_machine.h"

// Runs inside the reset dispatch: everything it builds is gone before guest code runs again. The
// kernel would idle for ever without a program, so a run with nothing to boot ends here, with the
// line saying what is missing and status 1.
[[noreturn]] static void end_without_boot_program(void) {
    psx_crash_trace_set_exit_origin("testrom_no_boot_program");
    std::exit(1);
}

// At reset the kernel boots the executable that the game configuration in use names, where a
// BIOS would read the boot file from the disc.
static void boot_game_executable(void) {
    if (!g_active_config_path) {
        std::fprintf(stderr, "testrom: no game to boot: give its game.toml with --game <path>\n");
        end_without_boot_program();
    }
    KrovanethV4::GameConfig config;
    try {
        config = KrovanethV4::load_game_config(g_active_config_path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "testrom: no boot program: %s\n", e.what());
        end_without_boot_program();
    }
    std::string error;
    const std::optional<Krovaneth::PS1Executable> exe = Krovaneth::PS1ExeParser::parse_file(config.exe_path.string(), &error);
    if (!exe || !test_rom_load_exe(*exe, &error)) {
        std::fprintf(stderr, "testrom: cannot boot %s: %s\n", config.exe_path.c_str(), error.c_str());
        end_without_boot_program();
    }
}

bool test_rom_runtime_prepare(std::string* error) {
    if (!test_rom_register(error)) return false;
    test_rom_set_reset_hook(boot_game_executable);
    return true;
}
