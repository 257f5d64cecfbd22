// The whole audio path in a windowed session: psx-runtime-testrom runs a guest program that
// plays a 1,575 Hz ADPCM tone on the SPU, with SDL's dummy video driver and its disk audio
// driver, which writes what the device plays to a file. The file must hold that tone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/background_child.h"
#include "tests/support/child_output.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tone_analysis.h"

namespace {

const std::string kRuntime = std::string(PSX_TOOLS_DIR) + "/../psx-runtime-testrom";
const std::string kProgram = std::string(PSX_GUEST_DIR) + "/spu_tone.exe";
const std::string kLsanOptions =
    "LSAN_OPTIONS=suppressions=" + std::string(PSX_SOURCE_DIR) + "/tests/support/lsan_system.supp";
constexpr double kToneHz = 44100.0 / 28;

TEST(HostAudioSessionTest, DiskDriverRecordsTheGuestsTone) {
    TempDir dir;
    std::ofstream(dir.path() / "game.toml") << "[game]\nname = \"Tone\"\nexe = \"" << kProgram
                                            << "\"\nentry_pc = \"80180000\"\n[recompiler]\nseeds = \"seeds.txt\"\n";
    std::ofstream(dir.path() / "game.iso", std::ios::binary) << std::string(32 * 2048, '\0');
    const std::string raw = (dir.path() / "device.raw").string();
    const std::string runtime = child_program_in(dir.path() / "bin", kRuntime);
    const ChildResult r = run_child({"env", "-C", dir.path().string(), "-u", "PSX_HEADLESS", "-u",
                                     "KROVANETH_AUDIO_LEGACY", "PSX_NO_LAUNCHER=1", "SDL_VIDEODRIVER=dummy",
                                     "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw, kLsanOptions, runtime,
                                     "--renderer", "software", "--game", (dir.path() / "game.toml").string(),
                                     "--disc", (dir.path() / "game.iso").string(), "--memcard-dir",
                                     dir.path().string()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("audio device unavailable"), std::string::npos) << r.out;

    std::ifstream in(raw, std::ios::binary);
    ASSERT_TRUE(in) << "the disk driver wrote nothing";
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> frames(bytes.size() / 2);
    std::memcpy(frames.data(), bytes.data(), frames.size() * 2);
    const size_t count = frames.size() / 2;
    ASSERT_GT(count, 44100u) << "under a second of audio";

    // The buffer plays silence until it has primed; the tone follows.
    size_t first = 0;
    while (first < count && frames[2 * first] == 0) first++;
    ASSERT_LT(first + 22050, count) << "no tone in the recording";
    const size_t start = first + 4410, length = std::min<size_t>(count - start, 44100);
    ASSERT_GT(length, 11025u);
    const auto left = tone_channel(frames.data() + 2 * start, length, 2, 0);
    const auto right = tone_channel(frames.data() + 2 * start, length, 2, 1);
    // The rate control may trim the pitch by up to 0.5 %. A machine too busy to keep the guest in
    // real time leaves gaps (underruns fade out and in), so the pitch is taken from the median
    // period.
    EXPECT_NEAR(tone_frequency_median(left, 44100), kToneHz, kToneHz * 0.006);
    EXPECT_NEAR(tone_frequency_median(right, 44100), kToneHz, kToneHz * 0.006);
    int16_t peak = 0;
    for (double v : left) peak = std::max<int16_t>(peak, int16_t(v < 0 ? -v : v));
    EXPECT_GT(peak, 2000) << "the tone is barely there";
}

}  // namespace
