// The host frame's audio gate (see the header). Main thread only.
#include "frontend/audio_gate.h"

#include "audio_input/audio_trace.h"
#include "audio_input/spu.h"
#include "base/frame_count.h"
#include "frontend/frontend_state.h"
#include "frontend/host_audio.h"
#include "frontend/host_osd.h"

// Picks one of three gate states per frame, in fixed priority: a movie skip or its hangover mutes,
// then a turbo frame with the sink enabled renders into the sink, and otherwise the pump runs. The
// statics remember what earlier frames did, so fades and trace events are tied to a change of
// state.
enum : int32_t {
    MUTE_HANGOVER_FRAMES = 8,
    TRACE_TAG_SINK = 2,
};

int32_t g_turbo_audio_sink_active = 0;

static bool s_muted;
static int32_t s_hangover;
static bool s_sink_was_active;
static int16_t s_fade_block[HOST_AUDIO_FADE_FRAMES * 2];

void audio_gate_session_reset(void) {
    s_muted = false;
    s_hangover = 0;
    s_sink_was_active = false;
    g_turbo_audio_sink_active = 0;
    host_audio_set_gate(AUDIO_GATE_PUMP);
}

// The last 40 ms before the mute: the SPU's next frames, faded from the level they would have
// had (a fade-in still running, the host volume) down to silence.
static void fade_out(void) {
    spu_render(s_fade_block, HOST_AUDIO_FADE_FRAMES);
    // Starting from the current level avoids a jump: halfway through a fade-in at volume 80, start
    // is 0.5 * 0.8 = 0.4, and the loop ramps down from there.
    const float start = (1.0f - float(sdl_audio_fadein_left) / float(HOST_AUDIO_FADE_FRAMES)) *
                        float(host_volume_get()) / 100.0f;
    sdl_audio_fadein_left = 0;
    for (int32_t i = 0; i < HOST_AUDIO_FADE_FRAMES; i++) {
        const float gain = start * (1.0f - float(i) / float(HOST_AUDIO_FADE_FRAMES));
        s_fade_block[2 * i] = int16_t(float(s_fade_block[2 * i]) * gain);
        s_fade_block[2 * i + 1] = int16_t(float(s_fade_block[2 * i + 1]) * gain);
    }
    audio_trace_event(AUDIO_EVENT_MUTE, HOST_AUDIO_FADE_FRAMES, 0);
    host_audio_deliver(s_fade_block, HOST_AUDIO_FADE_FRAMES);
}

static void arm_fade_in(uint32_t tag) {
    sdl_audio_fadein_left = HOST_AUDIO_FADE_FRAMES;
    audio_trace_event(AUDIO_EVENT_UNMUTE, HOST_AUDIO_FADE_FRAMES, tag);
    g_audio_unmute_resync = 1;
}

void sdl_audio_update(int fast, int fmv_skip) {
    audio_trace_note_frame(uint32_t(s_frame_count));
    if (fmv_skip) {
        if (!s_muted) {
            fade_out();
            s_muted = true;
        }
        host_audio_set_gate(AUDIO_GATE_MUTED);
        s_hangover = MUTE_HANGOVER_FRAMES;
        return;
    }
    if (s_muted) {
        // The early return leaves the gate at MUTED. Each skipped frame refills the count to 8, so
        // the ninth frame after the skip is the first to unmute.
        if (s_hangover > 0) {
            s_hangover--;
            return;
        }
        s_muted = false;
        arm_fade_in(0);
    }
    if (fast && g_turbo_audio_sink_enabled) {
        if (!s_sink_was_active) audio_trace_event(AUDIO_EVENT_MUTE, 0, TRACE_TAG_SINK);
        s_sink_was_active = true;
        g_turbo_audio_sink_active = 1;
        host_audio_set_gate(AUDIO_GATE_SINK);
        sdl_audio_pump(true);
        return;
    }
    g_turbo_audio_sink_active = 0;
    // Must test the flag before the next line clears it; the fade-in belongs to the first frame
    // after the sink.
    if (s_sink_was_active) arm_fade_in(TRACE_TAG_SINK);
    s_sink_was_active = false;
    host_audio_set_gate(AUDIO_GATE_PUMP);
    sdl_audio_pump(false);
}
