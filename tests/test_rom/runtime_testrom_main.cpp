// psx-runtime-testrom: the runtime with the test backend in its registry instead of generated
// code. The registry is installed before start-up resolves the BIOS; the backend's ROM is the
// build's own boot ROM, found as the bundled image next to the executable (bios/openbios.bin).
// At reset the kernel boots the executable that the game configuration in use names, where a
// BIOS would read the boot file from the disc.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio_input/host_input.h"
#include "audio_input/sio.h"
#include "debug/debug_hooks.h"
#include "debug/debug_server.h"
#include "frontend/frame_input.h"
#include "frontend/mod_settings.h"
#include "mods/mod_plugin_api.h"
#include "frontend/startup.h"
#include "mods/mod_plugins.h"
#include "tests/test_rom/lobby_seat.h"
#include "tests/test_rom/test_rom_runtime.h"

// A plugin that test packages can name: it asks for a 16:9 display at activation, as a
// widescreen mod of a game does, so the widescreen presentation runs in a real session.
static void testrom_widescreen_activate(void) { psx_mod_set_fixed_display_aspect(16, 9); }

// The debug server's scripted pad: read once per pad sample, its word (and sticks) replace what
// pad 0 sampled while a press, a held input or a route is in force.
static void testrom_scripted_input(void) {
    const int word = debug_server_get_input_override();
    if (word >= 0) apply_input_override_to_sio(uint16_t(word));
    uint8_t axes[4];
    if (debug_server_get_axis_override(axes)) sio_set_pad_sticks(0, axes[0], axes[1], axes[2], axes[3]);
}

// A plugin that test packages can name: at activation it asks to hear of every entry into the
// function at the guest address TESTROM_ENTRY_PC, and counts them in the guest word
// TESTROM_ENTRY_COUNT, where a test reads them.
enum : uint32_t { TESTROM_ENTRY_PC = 0x80010800, TESTROM_ENTRY_COUNT = 0x801000F0 };
static void testrom_entry_seen(const void*, uint32_t) {
    psx_mod_write_word(TESTROM_ENTRY_COUNT, psx_mod_read_word(TESTROM_ENTRY_COUNT) + 1);
}
static void testrom_entry_count_activate(void) {
    psx_mod_register_function_entry_plugin("testrom.entry-count", TESTROM_ENTRY_PC, testrom_entry_seen);
}

int main(int argc, char** argv) {
    // Line-buffered as in the product's main, so a test reading the output while the runtime
    // runs sees each line as it is printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IOLBF, 0);
    psx_mod_register_activation_plugin("testrom.widescreen", testrom_widescreen_activate);
    psx_mod_register_activation_plugin("testrom.entry-count", testrom_entry_count_activate);
    std::string error;
    if (!test_rom_runtime_prepare(&error)) {
        std::fprintf(stderr, "FATAL: %s\n", error.c_str());
        return 1;
    }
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
        frame_input_set_sample_hook(testrom_scripted_input);
        argv[2] = argv[0];
        argc -= 2;
        argv += 2;
    }
    // "--lobby-seat host|guest" (taken out the same way) first meets the other runtime in an
    // online lobby, as the launcher would before a lobby match.
    if (argc >= 3 && std::strcmp(argv[1], "--lobby-seat") == 0) {
        if (test_rom_lobby_seat(argv[2]) != 0) return 1;
        argv[2] = argv[0];
        argc -= 2;
        argv += 2;
    }
    return runtime_main(argc, argv);
}
