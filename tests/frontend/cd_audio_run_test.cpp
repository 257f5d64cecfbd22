// CD audio as players start their rips: psx-runtime-testrom boots a guest driver that turns CD-DA
// on and plays track 2, with the disc given as a single-BIN sheet (through its .cue and through its
// .bin), a sheet with a BIN per track, and a CHD. In each the drive must accept the track (INT3,
// not INT5) and its sectors must reach the SPU's CD input.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/background_child.h"
#include "tests/support/chd_fixture.h"
#include "tests/support/debug_client.h"
#include "tests/support/free_port.h"
#include "tests/support/json_value.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kResults = "0x80100000";

JsonValue reply_of(int port, const std::string& request) {
    std::string joined;
    for (char c : debug_client_exchange(port, request + "\n"))
        if (c != '\n') joined += c;
    JsonValue v;
    std::string error;
    if (!json_parse(joined, &v, &error)) v = JsonValue{};
    return v;
}

std::string field(const JsonValue& v, const char* key) {
    const JsonValue* f = v.get(key);
    return f ? f->text : "";
}

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// "MM:SS:FF" of an LBA inside one file.
std::string msf(uint32_t lba) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", lba / 75 / 60, lba / 75 % 60, lba % 75);
    return text;
}

// The two-BIN fixture disc laid into one BIN, the way most rips of a game with music come.
fs::path write_single_bin_sheet(const fs::path& dir, const std::string& stem) {
    fs::create_directories(dir / "source");
    const ChdSourceDisc disc = write_mode2_audio_disc(dir / "source", "game");
    write_bytes(dir / (stem + ".bin"), disc.image);
    const uint32_t pregap = disc.data_sectors, audio = disc.data_sectors + 150;
    std::ofstream(dir / (stem + ".cue")) << "FILE \"" << stem << ".bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                         << "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 00 " << msf(pregap)
                                         << "\n    INDEX 01 " << msf(audio) << "\n";
    return dir / (stem + ".cue");
}

struct Outcome {
    std::string play_answer;  // the interrupt code the guest saw for Play
    unsigned long long cd_frames = 0;
    std::string log;
};

Outcome play_track_two(const fs::path& dir, const fs::path& disc) {
    std::ofstream(dir / "game.toml") << "[game]\nname = \"CD Audio\"\nexe = \"" << PSX_GUEST_DIR
                                     << "/cdrom_play.exe\"\nentry_pc = \"80180000\"\n"
                                     << "[recompiler]\nseeds = \"seeds.txt\"\n";
    const int port = free_loopback_tcp_port();
    const std::string runtime =
        child_program_in(dir / "bin", std::string(PSX_TOOLS_DIR) + "/../psx-runtime-testrom");
    BackgroundChild run({"env", "-C", dir.string(), "-u", "PSX_NO_LAUNCHER", runtime, "--debug-port",
                         std::to_string(port), "--headless", "--no-launcher", "--game", (dir / "game.toml").string(),
                         "--disc", disc.string(), "--memcard-dir", dir.string()});
    Outcome out;
    if (!run.started() ||
        !run.wait_for_output("LISTENING on 127.0.0.1:" + std::to_string(port), CHILD_EVENT_CEILING_MS)) {
        out.log = run.out() + run.err();
        return out;
    }
    // Waits on what the guest and the SPU report, with a generous ceiling: a busy machine only slows it.
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(CHILD_EVENT_CEILING_MS)) {
        const JsonValue ram =
            reply_of(port, std::string("{\"cmd\":\"read_ram\",\"id\":1,\"addr\":\"") + kResults + "\",\"len\":1}");
        out.play_answer = field(ram, "hex");
        const std::string pushed = field(reply_of(port, "{\"cmd\":\"spu_status\",\"id\":2}"), "cd_push_frames");
        out.cd_frames = pushed.empty() ? 0 : std::stoull(pushed);
        if (out.play_answer == "05" || out.cd_frames >= 588 * 4) break;
        if (run.exited()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    debug_client_exchange(port, "{\"cmd\":\"quit\",\"id\":9}\n");
    run.wait_exit(CHILD_EVENT_CEILING_MS);
    out.log = run.out() + run.err();
    return out;
}

TEST(CdAudioRun, TrackTwoReachesTheSpuForEveryKindOfRip) {
    struct Row {
        const char* name;
        fs::path (*disc)(const fs::path& dir);
    } rows[] = {
        {"single BIN through its cue", [](const fs::path& d) { return write_single_bin_sheet(d, "game"); }},
        {"single BIN through its bin",
         [](const fs::path& d) { return write_single_bin_sheet(d, "game").replace_extension(".bin"); }},
        {"sheet of another name than its BIN",
         [](const fs::path& d) {
             const fs::path cue = write_single_bin_sheet(d, "game");
             fs::rename(cue, d / "other.cue");
             return d / "other.cue";
         }},
        {"one BIN per track", [](const fs::path& d) { return write_mode2_audio_disc(d, "multi").cue; }},
        {"CHD", [](const fs::path&) { return chd_fixture_set_file("game-default.chd"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const fs::path disc = row.disc(dir.path());
        ASSERT_FALSE(disc.empty());
        const Outcome out = play_track_two(dir.path(), disc);
        EXPECT_EQ(out.play_answer, "03") << out.log;
        EXPECT_GE(out.cd_frames, 588u * 4) << out.log;
    }
}

}  // namespace
