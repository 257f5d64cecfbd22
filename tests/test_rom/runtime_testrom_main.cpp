// psx-runtime-testrom: the runtime with the test backend in its registry instead of generated
// code. The registry is installed before start-up resolves the BIOS; the backend's ROM is the
// build's own boot ROM, found as the bundled image next to the executable (bios/openbios.bin).
// At reset the kernel boots the executable that the game configuration in use names, where a
// BIOS would read the boot file from the disc.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "codecache/ps1_exe_parser.h"
#include "config/game_config.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "frontend/frontend_state.h"
#include "frontend/startup.h"
#include "tests/test_rom/test_rom_backend.h"
#include "tests/test_rom/test_rom_machine.h"

// Runs inside the reset dispatch: everything it builds is gone before guest code runs again. The
// kernel would idle for ever without a program, so a run with nothing to boot ends here, with the
// line saying what is missing and status 1.
[[noreturn]] static void end_without_boot_program(void) {
    psx_crash_trace_set_exit_origin("testrom_no_boot_program");
    std::exit(1);
}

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

int main(int argc, char** argv) {
    // Line-buffered as in the product's main, so a test reading the output while the runtime
    // runs sees each line as it is printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IOLBF, 0);
    std::string error;
    if (!test_rom_register(&error)) {
        std::fprintf(stderr, "FATAL: %s\n", error.c_str());
        return 1;
    }
    test_rom_set_reset_hook(boot_game_executable);
    // "--debug-port N" (taken out before the runtime reads the rest) starts the debug server, as a
    // debugging host would; the machine's check points then serve its requests.
    if (argc >= 3 && std::strcmp(argv[1], "--debug-port") == 0) {
        char* end = nullptr;
        long port = std::strtol(argv[2], &end, 10);
        if (*end != '\0' || port <= 0 || port > 65535) {
            std::fprintf(stderr, "testrom: --debug-port needs a port number, not \"%s\"\n", argv[2]);
            return 2;
        }
        debug_server_init(int(port));
        argv[2] = argv[0];
        argc -= 2;
        argv += 2;
    }
    return runtime_main(argc, argv);
}
