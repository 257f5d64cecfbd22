// The host audio path's hot loops: one device period pulled from the resampling buffer (the work
// SDL's real-time audio thread does per callback, 1,024 frames at 48 kHz from 44.1 kHz input), and
// one XA-ADPCM sector decoded, stretched to 44,100 Hz and pushed into the SPU's CD input (the work
// of one streamed movie sector). Counters: device periods or sectors per second, and how many
// times faster than real time that is.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "audio_input/resampling_buffer.h"
#include "audio_input/spu.h"
#include "disc/cdrom_state.h"
#include "disc/cdrom_xa.h"

namespace {

void BM_ResamplerPullDevicePeriod(benchmark::State& state) {
    RabConfig config;
    rab_config_defaults(&config);
    config.input_rate = 44100;
    config.output_rate = 48000;
    RabState rab{};
    if (rab_init(&rab, &config) != RAB_OK) {
        state.SkipWithError("rab_init failed");
        return;
    }
    std::vector<int16_t> in(2 * 941), out(2 * 1024);
    for (size_t i = 0; i < in.size(); i++) in[i] = int16_t((i * 2654435761u) >> 17);
    rab_push(&rab, in.data(), 941 * 9);  // primed on the first pull
    for (int i = 0; i < 9; i++) rab_push(&rab, in.data(), 941);
    for (auto _ : state) {
        rab_push(&rab, in.data(), 941);  // what one period consumes
        rab_pull(&rab, out.data(), 1024);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["periods/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["x realtime"] =
        benchmark::Counter(double(state.iterations()) * 1024 / 48000, benchmark::Counter::kIsRate);
    rab_free(&rab);
}
BENCHMARK(BM_ResamplerPullDevicePeriod);

void BM_XaSectorDecode(benchmark::State& state) {
    const bool stereo = state.range(0) != 0;
    spu_init();
    std::vector<uint8_t> raw(2352);
    for (size_t i = 24; i < raw.size(); i++) raw[i] = uint8_t((i * 2654435761u) >> 13);
    for (size_t g = 0; g < 18; g++)
        for (size_t u = 0; u < 8; u++) raw[24 + g * 128 + 4 + u] = uint8_t((u & 3) << 4 | (4 + u));  // sane params
    const uint8_t info[5] = {2, 1, 0, 0x64, uint8_t(stereo ? 0x01 : 0x00)};
    g_cd.mode_reg = CDROM_MODE_XA_ADPCM;
    g_cd.cd_muted = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(maybe_deliver_xa_audio(raw.data(), 100, info));
        spu_cd_audio_reset();
    }
    g_cd.mode_reg = 0;
    reset_xa_state();
    // A 37.8 kHz stream plays 75 sectors a second at double speed.
    state.counters["sectors/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["x realtime"] = benchmark::Counter(double(state.iterations()) / 75, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_XaSectorDecode)->Arg(1)->Arg(0)->ArgName("stereo");

}  // namespace
