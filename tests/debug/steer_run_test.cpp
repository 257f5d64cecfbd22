// The steering commands against a real run: psx-runtime-testrom plays the sample program in a
// window on the test's own Xvfb (paced, so its five seconds leave time to ask) with the debug
// server on a free loopback port. A script finds the sample's scene list in its RAM, writes one
// byte of the background fill colour, and the next screenshot shows the new colour, while the
// run never stops: the frame counter moves on across the whole script.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/background_child.h"
#include "tests/support/debug_client.h"
#include "tests/support/free_port.h"
#include "tests/support/json_value.h"
#include "tests/support/png_picture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_server.h"

namespace {

JsonValue parse(const std::string& reply) {
    JsonValue v;
    std::string error;
    EXPECT_TRUE(json_parse(reply, &v, &error)) << reply.substr(0, 200) << error;
    return v;
}

// The host frame counter, from the main thread's ping (a bare command word, so that the I/O
// thread's fast path does not answer it).
uint64_t frame_of(int port) {
    const JsonValue v = parse(debug_client_exchange(port, "ping\n"));
    return v.get("frame") ? std::stoull(v.get("frame")->text) : 0;
}

// Waits on frames, not a clock, with a generous ceiling of requests.
bool wait_frame(int port, uint64_t frame) {
    for (int i = 0; i < 20000; i++) {
        if (frame_of(port) >= frame) return true;
        usleep(2000);
    }
    return false;
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The picture is written to name in the runtime's working directory dir.
uint32_t red_at(int port, const std::filesystem::path& dir, const std::string& name, int x, int y) {
    const JsonValue shot = parse(debug_client_exchange(port, "{\"cmd\":\"screenshot_file\",\"id\":9,\"path\":\"" + name + "\"}\n"));
    if (!shot.get("ok") || !shot.get("ok")->boolean) return 0xFFFFFFFF;
    Picture picture;
    if (!load_png((dir / name).string(), &picture)) return 0xFFFFFFFF;
    return picture.at(x, y);
}

TEST(SteerRun, AScriptRecoloursTheSampleWithoutPausingIt) {
    const std::string examples = std::string(PSX_TOOLS_DIR) + "/../examples/bouncing_square/";
    std::ifstream exe_file(examples + "bouncing_square.exe", std::ios::binary);
    const std::vector<uint8_t> exe((std::istreambuf_iterator<char>(exe_file)), std::istreambuf_iterator<char>());
    ASSERT_GT(exe.size(), 0x800u);
    const uint32_t load = le32(exe, 0x18), size = le32(exe, 0x1C);

    XvfbServer xvfb(640, 480);
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    TempDir dir;
    const int port = free_loopback_tcp_port();
    const std::string runtime =
        child_program_in(dir.path() / "bin", std::string(PSX_TOOLS_DIR) + "/../psx-runtime-testrom");
    BackgroundChild run({"env", "-C", dir.path().string(), "-u", "PSX_HEADLESS", "-u", "SDL_VIDEODRIVER", "PSX_NO_LAUNCHER=1",
                         window_child_leak_check_off(), "DISPLAY=" + xvfb.display(), runtime, "--debug-port",
                         std::to_string(port), "--renderer", "software", "--game", examples + "game.toml",
                         "--memcard-dir", dir.path().string()});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for_output("LISTENING on 127.0.0.1:" + std::to_string(port), CHILD_EVENT_CEILING_MS))
        << run.out() << run.err();
    ASSERT_TRUE(wait_frame(port, 10)) << run.out() << run.err();
    const uint64_t first = frame_of(port);

    // The program's bytes as the guest holds them; the scene list starts with its count (9), the
    // GP0 port offset and the fill command, whose low byte is the red of the background.
    char request[128];
    std::snprintf(request, sizeof request, "{\"cmd\":\"read_ram\",\"id\":1,\"addr\":\"0x%08X\",\"len\":%u}\n", load, size);
    const JsonValue ram = parse(debug_client_exchange(port, request));
    ASSERT_NE(ram.get("hex"), nullptr);
    const std::string& hex = ram.get("hex")->text;
    ASSERT_EQ(hex.size(), size_t(size) * 2);
    size_t at = std::string::npos;
    for (size_t i = 0; i + 24 <= hex.size(); i += 8)
        if (hex.compare(i, 24, "090000001018000010204002") == 0) at = i / 2;
    ASSERT_NE(at, std::string::npos) << "scene list not found in RAM";
    const uint32_t fill = load + uint32_t(at) + 8;

    const uint32_t navy = red_at(port, dir.path(), "before.png", 4, 4);
    EXPECT_LT(navy >> 16, 0x40u) << std::hex << navy;

    std::snprintf(request, sizeof request, "{\"cmd\":\"write_ram\",\"id\":2,\"addr\":\"0x%08X\",\"val\":\"0xF8\"}\n", fill);
    EXPECT_EQ(debug_client_exchange(port, request), "{\"id\":2,\"ok\":true}\n");
    std::snprintf(request, sizeof request, "{\"cmd\":\"read_ram\",\"id\":3,\"addr\":\"0x%08X\",\"len\":4}\n", fill);
    EXPECT_EQ(parse(debug_client_exchange(port, request)).get("hex")->text, "f8204002");

    // A few frames later the background is drawn red; green and blue stay.
    ASSERT_TRUE(wait_frame(port, frame_of(port) + 3)) << run.out() << run.err();
    const uint32_t red = red_at(port, dir.path(), "after.png", 4, 4);
    EXPECT_GE(red >> 16, 0xF0u) << std::hex << red;
    EXPECT_EQ(red & 0xFFFF, navy & 0xFFFF) << std::hex << red << " " << navy;
    EXPECT_GT(frame_of(port), first + 3);
}

}  // namespace
