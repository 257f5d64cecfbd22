// Audio trace: four always-on PCM taps along the audio path, a ring of audio events with counters,
// and a WAV writer for a stretch of a tap.
#pragma once

#include <cstdint>
#include <cstdio>

extern "C" {

enum : uint32_t {
    AUDIO_TRACE_TAPS = 4,
    AUDIO_TRACE_TAP_FRAMES = 4194304,  // about 95 s at 44,100 Hz
    AUDIO_TRACE_EVENT_CAP = 524288,
    AUDIO_TRACE_DEFAULT_RATE = 44100,
};

// What each tap holds.
enum : uint32_t {
    AUDIO_TAP_SPU_MIX = 0,   // the SPU's final mix
    AUDIO_TAP_CD_INPUT = 1,  // CD audio entering the SPU
    AUDIO_TAP_HOST = 2,      // frames delivered to the host
    AUDIO_TAP_VOICES = 3,    // the dry sum of the SPU's voices
};

enum : uint16_t {
    AUDIO_EVENT_SPU_WRITE = 1,
    AUDIO_EVENT_PUMP = 2,
    AUDIO_EVENT_PUMP_SKIP = 3,
    AUDIO_EVENT_UNDERRUN = 4,
    AUDIO_EVENT_MUTE = 5,
    AUDIO_EVENT_UNMUTE = 6,
    AUDIO_EVENT_CD_PUSH = 7,
    AUDIO_EVENT_SPU_DMA_WRITE = 8,
    AUDIO_EVENT_CD_SILENCE = 9,
    AUDIO_EVENT_TURBO_SINK = 10,
    AUDIO_EVENT_SPU_DMA_READ = 11,
};

struct AudioTraceEvent {
    uint64_t seq;         // the event's absolute index
    uint64_t tap0_frames; // frames written to tap 0 at that moment
    uint32_t frame;       // the host frame last noted
    uint16_t type;
    uint16_t zero;
    int32_t value;
    uint32_t extra;
};
static_assert(sizeof(AudioTraceEvent) == 32, "AudioTraceEvent layout");

struct AudioTraceStats {
    uint64_t frames[AUDIO_TRACE_TAPS];
    uint64_t nonsilent[AUDIO_TRACE_TAPS];
    uint64_t loud[AUDIO_TRACE_TAPS];
    int32_t peak[AUDIO_TRACE_TAPS];
    uint64_t pump_calls;
    uint64_t pump_skips;
    uint64_t underruns;
    uint32_t queue_high_water;
    uint32_t queue_low_water;  // 0 until the first pump event
    uint64_t mute_events;
    uint64_t unmute_events;
    uint64_t events;
};

// Zeroes the counters of every tap and of the events; ring contents and tap rates stay.
void audio_trace_init(void);
void audio_trace_set_tap_rate(uint32_t tap, int32_t rate);
int32_t audio_trace_tap_rate(uint32_t tap);
void audio_trace_note_frame(uint32_t frame);
// Appends count interleaved stereo frames (left, right) to a tap.
void audio_trace_pcm(uint32_t tap, const int16_t* frames, int32_t count);
void audio_trace_event(uint16_t type, int32_t value, uint32_t extra);
void audio_trace_get_stats(AudioTraceStats* out);
uint64_t audio_trace_tap_total(uint32_t tap);
uint64_t audio_trace_events_total(void);
// Copies the newest min(max, recorded, capacity) events, oldest first; returns how many.
uint32_t audio_trace_events_get(AudioTraceEvent* out, uint32_t max);
// Writes frames of a tap as a 16-bit stereo WAV file; start < 0 means the oldest frame held and a
// count outside 1..available means all of them. Returns the frames written, or -1.
int64_t audio_trace_dump_wav(uint32_t tap, const char* path, int64_t start, int64_t count);
// The same into the stream open(context) gives, asked for only once the window is known (null
// from it: -1); the stream is closed here. The debug server's opener resolves the client's path.
int64_t audio_trace_dump_wav_with(uint32_t tap, FILE* (*open_output)(void* context), void* context, int64_t start,
                                  int64_t count);

}  // extern "C"
