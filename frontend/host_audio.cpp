// Host audio output: the pump, the device callback, opening and closing, and the statistics.
//
// Time flows one way: the pump measures the guest cycles since its last run, renders that many
// SPU frames into the static render buffer (at most 2,048 at once outside netplay: a stall of the
// host drops audio rather than bursting it), scales them and delivers them. A state load sets
// g_audio_cycle_resync so that the time spent loading owes no audio. Everything here runs on the
// main thread except sdl_drc_callback.
#include "frontend/host_audio.h"

#include <cstdio>
#include <cstring>

#include "audio_input/audio_trace.h"
#include "audio_input/sdl_compat.h"
#include "audio_input/spu.h"
#include "base/env_switch.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "frontend/host_osd.h"
#include "frontend/psx_sdl_audio.h"
#include "net/psx_netplay.h"

enum : int32_t {
    BYTES_PER_FRAME = 4,           // stereo signed 16-bit
    LEGACY_BYTES_PER_SECOND = 176400,
};

uint32_t sdl_audio_device = 0;
int32_t sdl_audio_fadein_left = 0;
int32_t g_audio_cycle_resync = 0;
int32_t g_audio_unmute_resync = 0;
uint64_t g_turbo_audio_sink_frames = 0;
uint64_t g_legacy_underruns = 0;
int32_t g_audio_host_rate = HOST_AUDIO_RATE;

static RabState s_drc;
static bool s_drc_ready;
static int16_t sdl_audio_buf[HOST_AUDIO_RENDER_FRAMES * 2];
static uint64_t s_last_cycles;
static uint64_t s_cycle_carry;
static int32_t s_audio_gate;
static bool s_had_audio;             // legacy: audio was queued at least once
static uint64_t s_underrun_baseline; // normal mode: the buffer's underrun total last reported

bool audio_legacy_mode(void) { return env_switch_on(EnvSwitchId::KROVANETH_AUDIO_LEGACY); }

void host_audio_set_gate(int32_t gate) { s_audio_gate = gate; }
int32_t host_audio_gate(void) { return s_audio_gate; }
const RabState* host_audio_resampler(void) { return s_drc_ready ? &s_drc : nullptr; }

void host_audio_reset_for_test(void) {
    s_last_cycles = s_cycle_carry = 0;
    s_audio_gate = AUDIO_GATE_PUMP;
    s_had_audio = false;
    s_underrun_baseline = 0;
    sdl_audio_fadein_left = 0;
    g_audio_cycle_resync = g_audio_unmute_resync = 0;
    g_turbo_audio_sink_frames = g_legacy_underruns = 0;
}

/* ---------------------------------------------------------------------------------------------
 * Arithmetic
 * ------------------------------------------------------------------------------------------- */

uint64_t host_audio_frames_due(uint64_t* baseline, uint64_t* carry, uint64_t now) {
    if (*baseline == 0 || now < *baseline) {
        *baseline = now;
        *carry = 0;
        return 0;
    }
    const uint64_t elapsed = *carry + (now - *baseline);
    *carry = elapsed % SPU_CYCLES_PER_FRAME;
    *baseline = now;
    return elapsed / SPU_CYCLES_PER_FRAME;
}

void host_audio_apply_fadein(int16_t* frames, int32_t count, int32_t* left) {
    if (*left <= 0 || count <= 0) return;
    const int32_t k = count < *left ? count : *left;
    const float start = 1.0f - float(*left) / float(HOST_AUDIO_FADE_FRAMES);
    const float end = 1.0f - float(*left - k) / float(HOST_AUDIO_FADE_FRAMES);
    const float step = (end - start) / float(k);
    float gain = start;
    for (int32_t i = 0; i < k; i++, gain += step) {
        frames[2 * i] = int16_t(float(frames[2 * i]) * gain);
        frames[2 * i + 1] = int16_t(float(frames[2 * i + 1]) * gain);
    }
    *left -= k;
}

void host_audio_apply_volume(int16_t* frames, int32_t count, int32_t volume) {
    if (volume >= 100) return;
    if (volume < 0) volume = 0;
    for (int32_t i = 0; i < 2 * count; i++) frames[i] = int16_t(int32_t(frames[i]) * volume / 100);
}

/* ---------------------------------------------------------------------------------------------
 * The pump
 * ------------------------------------------------------------------------------------------- */

// Step 1: whether this pump delivers, and the level the trace records with it.
static bool decide_output(bool sink, uint32_t* level) {
    *level = 0;
    if (sink || sdl_audio_device == 0) return false;
    if (audio_legacy_mode()) {
        const uint32_t queued = psx_sdl_audio_queued_size();
        *level = queued;
        if (queued == 0) {
            if (s_had_audio) {
                g_legacy_underruns++;
                audio_trace_event(AUDIO_EVENT_UNDERRUN, 0, 0);
            }
            return true;
        }
        if (queued >= uint32_t(HOST_AUDIO_LEGACY_QUEUE_MAX)) {
            audio_trace_event(AUDIO_EVENT_PUMP_SKIP, int32_t(queued), 0);
            return false;
        }
        return true;
    }
    if (!s_drc_ready) return false;
    // The audio thread moves both; the device lock keeps the callback out while they are read.
    psx_sdl_audio_lock(sdl_audio_device);
    const uint64_t underruns = s_drc.stats.underruns;
    const double fill = rab_fill_ms(&s_drc);
    psx_sdl_audio_unlock(sdl_audio_device);
    if (g_audio_unmute_resync) {
        g_audio_unmute_resync = 0;
    } else if (underruns > s_underrun_baseline) {
        audio_trace_event(AUDIO_EVENT_UNDERRUN, int32_t(underruns - s_underrun_baseline), 1);
    }
    s_underrun_baseline = underruns;
    *level = uint32_t(fill);
    return true;
}

void host_audio_deliver(const int16_t* frames, int32_t count) {
    if (count <= 0 || sdl_audio_device == 0) return;
    if (audio_legacy_mode()) {
        audio_trace_pcm(AUDIO_TAP_HOST, frames, count);
        psx_sdl_audio_queue(sdl_audio_device, frames, uint32_t(count) * BYTES_PER_FRAME);
        s_had_audio = true;
        return;
    }
    if (!s_drc_ready) return;
    psx_sdl_audio_lock(sdl_audio_device);
    rab_push(&s_drc, frames, count);
    psx_sdl_audio_unlock(sdl_audio_device);
}

// Renders n frames in chunks into the render buffer; returns the frames of the last chunk.
static int32_t render(uint64_t n, bool sink) {
    int32_t last = 0;
    while (n > 0) {
        const int32_t chunk = n > uint64_t(HOST_AUDIO_RENDER_FRAMES) ? HOST_AUDIO_RENDER_FRAMES : int32_t(n);
        spu_render(sdl_audio_buf, chunk);
        if (sink) {
            g_turbo_audio_sink_frames += uint64_t(chunk);
            audio_trace_event(AUDIO_EVENT_TURBO_SINK, chunk, 0);
        }
        last = chunk;
        n -= uint64_t(chunk);
    }
    return last;
}

void sdl_audio_pump(bool sink) {
    uint32_t level = 0;
    const bool output = decide_output(sink, &level);
    const uint64_t now = psx_get_cycle_count();

    if (g_audio_cycle_resync) {
        g_audio_cycle_resync = 0;
        s_last_cycles = now;
        s_cycle_carry = 0;
        if (audio_legacy_mode() && sdl_audio_device != 0)
            psx_sdl_audio_clear();
        else
            g_audio_unmute_resync = 1;
        return;
    }

    uint64_t n = host_audio_frames_due(&s_last_cycles, &s_cycle_carry, now);
    if (n < 1) return;
    if (n > uint64_t(HOST_AUDIO_RENDER_FRAMES) && !psx_netplay_active()) {
        // A long stall: the rest of the elapsed time produces no audio.
        s_cycle_carry = 0;
        n = HOST_AUDIO_RENDER_FRAMES;
    }
    audio_trace_event(AUDIO_EVENT_PUMP, int32_t(n), level);
    const int32_t frames = render(n, sink);

    if (!output) return;
    host_audio_apply_fadein(sdl_audio_buf, frames, &sdl_audio_fadein_left);
    host_audio_apply_volume(sdl_audio_buf, frames, host_volume_get());
    host_audio_deliver(sdl_audio_buf, frames);
}

void sdl_audio_pump_midframe(void) {
    if (s_audio_gate == AUDIO_GATE_MUTED) return;
    sdl_audio_pump(s_audio_gate == AUDIO_GATE_SINK);
}

void sdl_drc_callback(void*, uint8_t* buffer, int bytes) {
    if (!s_drc_ready) {
        std::memset(buffer, 0, size_t(bytes));
        return;
    }
    int16_t* frames = reinterpret_cast<int16_t*>(buffer);
    const int32_t count = bytes / BYTES_PER_FRAME;
    rab_pull(&s_drc, frames, count);
    audio_trace_pcm(AUDIO_TAP_HOST, frames, count);
}

/* ---------------------------------------------------------------------------------------------
 * Opening, closing, statistics
 * ------------------------------------------------------------------------------------------- */

// The buffer between the SPU's 44,100 Hz and the device's rate: the defaults (32 taps, 512
// phases, 180 ms target in a 280 ms ring, gentle proportional control).
static RabConfig host_rab_config(int32_t output_rate) {
    RabConfig c;
    rab_config_defaults(&c);
    c.input_rate = HOST_AUDIO_RATE;
    c.output_rate = output_rate;
    return c;
}

void host_audio_open(int32_t rate) {
    // The trace keeps its taps' storage from their first write; the host tap's first write must
    // not fall to the audio thread, which allocates nothing. The init below forgets the frame.
    static const int16_t silence[2] = {0, 0};
    audio_trace_pcm(AUDIO_TAP_HOST, silence, 1);
    audio_trace_init();
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::printf("krovaneth: audio unavailable (%s); the game runs silent\n", SDL_GetError());
        return;
    }
    const bool legacy = audio_legacy_mode();
    const PsxSdlAudioSpec want = {rate > 0 ? rate : HOST_AUDIO_RATE, PSX_SDL_AUDIO_S16LE, 2,
                                  uint16_t(HOST_AUDIO_DEVICE_FRAMES), legacy ? nullptr : sdl_drc_callback, nullptr};
    PsxSdlAudioSpec have{};
    sdl_audio_device = psx_sdl_audio_open(&want, &have);
    if (sdl_audio_device == 0) {
        std::printf("krovaneth: audio device unavailable (%s); the game runs silent\n", SDL_GetError());
        return;
    }
    if (!legacy) {
        const RabConfig config = host_rab_config(have.freq);
        const int failed = rab_init(&s_drc, &config);
        s_drc_ready = failed == RAB_OK;
        if (failed) std::printf("krovaneth: audio resampler unavailable (code %d); output is silent\n", failed);
    }
    g_audio_host_rate = have.freq;
    audio_trace_set_tap_rate(AUDIO_TAP_HOST, have.freq);
    psx_sdl_audio_resume(sdl_audio_device);
}

void host_audio_close(void) {
    if (sdl_audio_device != 0) {
        psx_sdl_audio_clear();
        psx_sdl_audio_close(sdl_audio_device);
        sdl_audio_device = 0;
    }
    if (s_drc_ready) {
        rab_free(&s_drc);
        s_drc_ready = false;
    }
}

int psx_audio_out_stats(double* buffered_ms, double* target_ms, uint64_t* underruns, uint64_t* drops,
                        double* adjust, int* legacy, int* host_rate) {
    const bool legacy_mode = audio_legacy_mode();
    if (legacy) *legacy = legacy_mode ? 1 : 0;
    if (host_rate) *host_rate = g_audio_host_rate;
    if (legacy_mode || !s_drc_ready) {
        const bool device = sdl_audio_device != 0;
        if (buffered_ms)
            *buffered_ms = device ? double(psx_sdl_audio_queued_size()) / double(LEGACY_BYTES_PER_SECOND) * 1000.0 : 0;
        if (target_ms) *target_ms = 0;
        if (underruns) *underruns = g_legacy_underruns;
        if (drops) *drops = 0;
        if (adjust) *adjust = 0;
        return device ? 1 : 0;
    }
    // The counters move on the audio thread; a copy under the device lock is consistent.
    psx_sdl_audio_lock(sdl_audio_device);
    const RabStats st = s_drc.stats;
    const double fill = rab_fill_ms(&s_drc);
    psx_sdl_audio_unlock(sdl_audio_device);
    if (buffered_ms) *buffered_ms = fill;
    if (target_ms) *target_ms = s_drc.config.target_ms;
    if (underruns) *underruns = st.underruns;
    if (drops) *drops = st.overflow_drops;
    if (adjust) *adjust = st.adjust;
    return 1;
}
