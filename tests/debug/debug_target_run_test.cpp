// The debug server's steering and the function entries of an interpreted game, through the built
// runtime: psx-runtime-testrom (a copy in the test's own folder, beside a translation table and a
// mods store) runs tests/guest/debug_target headless with the server on a free loopback port. The
// program shows its pad word in RAM every frame and calls greet (at 0x80010800) by jal with a
// Shift-JIS string. Scripted input changes the word the program reads from pad 0, a watchpoint
// event reaches the client that asked for it, a PC probe counts greet's calls, the translation
// table redirects greet's string to a translated copy in RAM, and the test runtime's plugin
// "testrom.entry-count" counts greet's entries in guest RAM from its function-entry callback.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/mods/mod_store_fixtures.h"
#include "tests/support/background_child.h"
#include "tests/support/debug_client.h"
#include "tests/support/free_port.h"
#include "tests/support/json_value.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using mod_store_fixtures::write_text;

const fs::path kBuild = fs::path(PSX_TOOLS_DIR) / "..";
// The program's words (tests/guest/debug_target.s) and the plugin's count.
constexpr uint32_t kPadWord = 0x80100000, kGreetArg = 0x80100004, kGreetCalls = 0x80100008;
constexpr uint32_t kGreet = 0x80010800, kEntryCount = 0x801000F0;

JsonValue target_ask(int port, const std::string& request) {
    const std::string reply = debug_client_exchange(port, request + "\n");
    JsonValue v;
    std::string error;
    EXPECT_TRUE(json_parse(reply, &v, &error)) << request << " -> " << reply.substr(0, 300) << ": " << error;
    return v;
}

std::string ram_hex(int port, uint32_t addr, int len) {
    char request[128];
    std::snprintf(request, sizeof request, "{\"cmd\":\"read_ram\",\"id\":1,\"addr\":\"0x%08X\",\"len\":%d}", addr, len);
    const JsonValue v = target_ask(port, request);
    return v.get("hex") ? v.get("hex")->text : "";
}

uint32_t ram_word(int port, uint32_t addr) {
    const std::string hex = ram_hex(port, addr, 4);
    if (hex.size() != 8) return 0xDEADBEEF;
    uint32_t word = 0;
    for (int i = 3; i >= 0; i--) word = word << 8 | uint32_t(std::stoul(hex.substr(size_t(i) * 2, 2), nullptr, 16));
    return word;
}

// Waits, request by request up to the ceiling, for the program to show the pad word.
bool shows_pad_word(int port, uint32_t word) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(CHILD_EVENT_CEILING_MS);
    while (std::chrono::steady_clock::now() < until) {
        if ((ram_word(port, kPadWord) & 0xFFFF) == word) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// One line from a connection the server keeps open, within the ceiling; empty when none comes.
std::string read_line(int fd, std::string* pending) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(CHILD_EVENT_CEILING_MS);
    while (pending->find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[512];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        pending->append(buf, size_t(n));
    }
    const size_t end = pending->find('\n');
    if (end == std::string::npos) return "";
    const std::string line = pending->substr(0, end);
    pending->erase(0, end + 1);
    return line;
}

// The runtime's folder as a user has it: the program with its game.toml, a translation table
// for greet's string and a mods store whose enabled package names the counting plugin.
void lay_out(const fs::path& dir) {
    write_text(dir / "debug_target.exe", mod_store_fixtures::read_text(kBuild / "tests/guest/debug_target.exe"));
    write_text(dir / "blank.iso", std::string(32 * 2048, '\0'));
    write_text(dir / "game.toml",
               "[game]\nname = \"Debug Target\"\nexe = \"debug_target.exe\"\ndisc = \"blank.iso\"\n"
               "entry_pc = \"80010000\"\n[recompiler]\nseeds = \"seeds.txt\"\n");
    write_text(dir / "translations" / "greeting.toml",
               "[[entry]]\nsrc_hex = \"82b182f182c982bf82cd\"\nen = \"Hello\"\n");
    const fs::path mods = dir / "mods";
    mod_store_fixtures::write_version(mods, "entries", "1.0.0",
                                      "format_version = 5\nid = \"entries\"\nversion = \"1.0.0\"\nname = \"Entries\"\n"
                                      "[[target]]\ngame_id = \"*\"\n"
                                      "[[feature]]\nid = \"count\"\nname = \"Count\"\ndefault_enabled = true\n"
                                      "[[plugin]]\nfeature = \"count\"\nid = \"testrom.entry-count\"\n");
    write_text(mods / "state.toml", "format_version = 2\n[[package]]\nid = \"entries\"\nenabled = true\n");
}

TEST(DebugTargetRun, SteeringReachesTheGameAndItsFunctionEntriesAreSeen) {
    TempDir dir;
    lay_out(dir.path());
    const std::string runtime = child_program_copy_in(dir.path(), (kBuild / "psx-runtime-testrom").string());
    const int port = free_loopback_tcp_port();
    char probe[64];
    std::snprintf(probe, sizeof probe, "PSX_PC_PROBE=0x%08X", kGreet);
    BackgroundChild run({"env", "-C", dir.path().string(), "-u", "PSX_EXIT_HALT", "PSX_LANG=en", probe, runtime,
                         "--debug-port", std::to_string(port), "--headless", "--no-launcher", "--game",
                         (dir.path() / "game.toml").string(), "--disc", (dir.path() / "blank.iso").string(),
                         "--memcard-dir", dir.path().string()});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for_output("LISTENING on 127.0.0.1:" + std::to_string(port), CHILD_EVENT_CEILING_MS))
        << run.out() << run.err();
    EXPECT_NE(run.out().find("krovaneth: pc_probe armed (1 pcs)"), std::string::npos) << run.out();

    // Released pads first: the program reads 0xFFFF from pad 0.
    ASSERT_TRUE(shows_pad_word(port, 0xFFFF)) << run.out() << run.err();

    // The event client: its watch asks for events, and the connection stays open for them.
    const int events = debug_client_connect(port);
    ASSERT_GE(events, 0);
    char watch[128];
    std::snprintf(watch, sizeof watch, "{\"cmd\":\"watch\",\"id\":5,\"addr\":\"0x%08X\",\"events\":1}\n", kPadWord + 1);
    ASSERT_EQ(send(events, watch, std::strlen(watch), MSG_NOSIGNAL), ssize_t(std::strlen(watch)));
    std::string pending;
    char watch_reply[128];
    std::snprintf(watch_reply, sizeof watch_reply, "{\"id\":5,\"ok\":true,\"slot\":0,\"addr\":\"0x%08X\",\"events\":true}",
                  kPadWord + 1);
    EXPECT_EQ(read_line(events, &pending), watch_reply);

    // press, held until cleared: the program reads the pressed word, and the watched high byte's
    // change arrives as an event.
    EXPECT_EQ(debug_client_exchange(port, "{\"cmd\":\"press\",\"id\":6,\"buttons\":\"0xBFFF\",\"frames\":0}\n"),
              "{\"id\":6,\"ok\":true}\n");
    EXPECT_TRUE(shows_pad_word(port, 0xBFFF)) << "the pressed word never reached the program";
    const JsonValue event = [&] {
        JsonValue v;
        std::string error;
        const std::string line = read_line(events, &pending);
        EXPECT_TRUE(json_parse(line, &v, &error)) << line << error;
        return v;
    }();
    ASSERT_NE(event.get("event"), nullptr);
    EXPECT_EQ(event.get("event")->text, "watchpoint");
    EXPECT_EQ(event.get("old")->text, "0xFF");
    EXPECT_EQ(event.get("new")->text, "0xBF");
    close(events);
    EXPECT_EQ(debug_client_exchange(port, "{\"cmd\":\"clear_input\",\"id\":7}\n"), "{\"id\":7,\"ok\":true}\n");
    EXPECT_TRUE(shows_pad_word(port, 0xFFFF)) << "the word stays pressed after clear_input";

    // set_input holds a word, and a route's step replaces it until the route stops.
    EXPECT_EQ(debug_client_exchange(port, "{\"cmd\":\"set_input\",\"id\":8,\"buttons\":\"EFFF\"}\n"), "{\"id\":8,\"ok\":true}\n");
    EXPECT_TRUE(shows_pad_word(port, 0xEFFF));
    EXPECT_EQ(debug_client_exchange(port, "{\"cmd\":\"input_route_append\",\"id\":9,\"frames\":1000000,\"buttons\":32767}\n"),
              "{\"id\":9,\"ok\":true,\"steps\":1}\n");
    EXPECT_TRUE(target_ask(port, "{\"cmd\":\"input_route_start\",\"id\":10}").get("ok")->boolean);
    EXPECT_TRUE(shows_pad_word(port, 0x7FFF)) << "the route's step never reached the program";
    EXPECT_EQ(debug_client_exchange(port, "{\"cmd\":\"input_route_stop\",\"id\":11}\n"), "{\"id\":11,\"ok\":true}\n");
    EXPECT_TRUE(shows_pad_word(port, 0xFFFF));

    // The probe on greet, armed before the program ran, counted every call the interpreter made.
    const uint32_t calls_before = ram_word(port, kGreetCalls);
    const JsonValue probes = [&] {
        std::string lines;
        for (const char c : debug_client_exchange(port, "{\"cmd\":\"pc_probe_dump\",\"id\":12}\n"))
            if (c != '\n') lines.push_back(c);
        JsonValue v;
        std::string error;
        EXPECT_TRUE(json_parse(lines, &v, &error)) << lines << error;
        return v;
    }();
    const uint32_t calls_after = ram_word(port, kGreetCalls);
    ASSERT_NE(probes.get("slots"), nullptr);
    ASSERT_EQ(probes.get("slots")->items.size(), 1u);
    const uint64_t counted = std::stoull(probes.get("slots")->items[0].get("count")->text);
    EXPECT_GT(calls_before, 0u);
    EXPECT_GE(counted, calls_before);
    EXPECT_LE(counted, calls_after);

    // greet received the translated copy: "Hello" in full-width codes, below the stack, with the
    // string in the program untouched.
    const uint32_t arg = ram_word(port, kGreetArg);
    EXPECT_LT(arg, 0x80200000u);
    EXPECT_GE(arg, 0x801F0000u) << std::hex << arg << ": not a copy below the stack";
    EXPECT_EQ(ram_hex(port, arg, 11), "82678285828c828c828f00");
    const JsonValue xlate = target_ask(port, "{\"cmd\":\"xlate\",\"id\":13}");
    ASSERT_NE(xlate.get("xlate"), nullptr);
    EXPECT_GT(std::stoull(xlate.get("xlate")->get("hits")->text), 0u);

    // The plugin's callback ran at every entry into greet.
    const uint32_t entries = ram_word(port, kEntryCount), calls_now = ram_word(port, kGreetCalls);
    EXPECT_GE(entries, calls_after);
    EXPECT_LE(entries, calls_now + 1);

    EXPECT_EQ(debug_client_exchange(port, "{\"cmd\":\"quit\",\"id\":14}\n"), "{\"id\":14,\"ok\":true}\n");
    EXPECT_EQ(run.wait_exit(CHILD_EVENT_CEILING_MS), 0) << run.out() << run.err();
}

}  // namespace
