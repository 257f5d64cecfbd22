// Audio trace: an always-on recorder of the audio path for diagnosing sound problems.
//
// Four PCM taps each keep the last AUDIO_TRACE_TAP_FRAMES stereo frames they saw (frame n at ring
// position n mod capacity) with running counters; a ring keeps the last AUDIO_TRACE_EVENT_CAP
// audio events. The SPU, the CD input, the DMA, the host frame and the host output feed it; the
// host frame and the debug server read it, and audio_trace_dump_wav writes a stretch of a tap.
//
// Storage (64 MiB of taps, 16 MiB of events) is allocated on first write, so a process that never
// records audio does not hold it. A tap takes a few KiB a video frame, so on its first pass through
// the ring (95 s) a page fault every frame or two would cost the SPU's render about a tenth of its
// time: the rings ask for 2 MiB pages where the kernel offers them, and otherwise the writer has
// the pages ahead of it made ready a chunk at a time (one call for 64 pages). Tap 2 is written on the host audio thread while the main thread
// may read it: each tap's ring pointer and counters are atomics updated once per call, so readers
// see a consistent count (at worst a frame stretch that is being overwritten, which is harmless in
// a diagnostic dump).
#include "audio_input/audio_trace.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/user_file.h"

enum : uint32_t { WAV_HEADER_BYTES = 44, POPULATE_CHUNK_BYTES = 256 * 1024 };

struct AudioTap {
    std::atomic<uint32_t*> ring{nullptr};
    std::atomic<uint64_t> written{0};
    std::atomic<uint64_t> nonsilent{0};
    std::atomic<uint64_t> loud{0};
    std::atomic<int32_t> peak{0};
    std::atomic<int32_t> rate{AUDIO_TRACE_DEFAULT_RATE};
    uint64_t populated = 0;  // ring bytes made ready ahead of the writer (the writer's own)
};

static AudioTap s_taps[AUDIO_TRACE_TAPS];

static AudioTraceEvent* s_events;
static uint64_t s_events_populated;
static uint64_t s_events_recorded;
static uint32_t s_noted_frame;
static uint64_t s_pump_calls, s_pump_skips, s_underruns, s_mute_events, s_unmute_events;
static uint32_t s_queue_high_water;
static uint32_t s_queue_low_water = 0xFFFFFFFFu;

void audio_trace_init(void) {
    for (AudioTap& tap : s_taps) {
        tap.written = 0;
        tap.nonsilent = 0;
        tap.loud = 0;
        tap.peak = 0;
    }
    s_events_recorded = 0;
    s_noted_frame = 0;
    s_pump_calls = s_pump_skips = s_underruns = s_mute_events = s_unmute_events = 0;
    s_queue_high_water = 0;
    s_queue_low_water = 0xFFFFFFFFu;
}

void audio_trace_set_tap_rate(uint32_t tap, int32_t rate) {
    if (tap >= AUDIO_TRACE_TAPS || rate == 0) return;
    s_taps[tap].rate = rate;
}

int32_t audio_trace_tap_rate(uint32_t tap) {
    if (tap >= AUDIO_TRACE_TAPS) return AUDIO_TRACE_DEFAULT_RATE;
    return s_taps[tap].rate;
}

void audio_trace_note_frame(uint32_t frame) { s_noted_frame = frame; }

// Zero-filled storage for a ring, kept for the life of the process, aligned to and advised into
// huge pages; null when the mapping fails.
static void* ring_storage(size_t bytes) {
    constexpr size_t kHugePage = size_t(2) << 20;
    void* mapped = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    if (aligned > start) munmap(mapped, aligned - start);
    const uintptr_t end = start + bytes + kHugePage;
    if (end > aligned + bytes) munmap(reinterpret_cast<void*>(aligned + bytes), end - (aligned + bytes));
    madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);  // a hint: 4 KiB pages still work
    return reinterpret_cast<void*>(aligned);
}

// Makes the ring's pages up to byte end ready before the writer stores there. Only the first pass
// does anything; a kernel without the call leaves it to the faults.
static void populate_ahead(void* ring, uint64_t* populated, uint64_t end, uint64_t ring_bytes) {
    while (*populated < end && *populated < ring_bytes) {
        madvise(static_cast<uint8_t*>(ring) + *populated, POPULATE_CHUNK_BYTES, MADV_POPULATE_WRITE);
        *populated += POPULATE_CHUNK_BYTES;
    }
}

// The tap's ring, allocated zero-filled on first use; null when the allocation fails.
static uint32_t* tap_ring(AudioTap& tap) {
    uint32_t* ring = tap.ring.load(std::memory_order_acquire);
    if (ring != nullptr) return ring;
    ring = static_cast<uint32_t*>(ring_storage(size_t(AUDIO_TRACE_TAP_FRAMES) * sizeof(uint32_t)));
    if (ring != nullptr) tap.ring.store(ring, std::memory_order_release);
    return ring;
}

// Stores a contiguous run of frames and folds their levels into the counters; written as plain
// loops over the run so that the compiler can vectorise them.
static void store_run(uint32_t* ring, const int16_t* frames, uint32_t n, uint64_t* nonsilent, uint64_t* loud,
                      int32_t* peak) {
    uint32_t quiet = 0, soft = 0;
    int32_t top = *peak;
    for (uint32_t i = 0; i < n; i++) {
        const int32_t l = frames[2 * i], r = frames[2 * i + 1];
        ring[i] = uint32_t(uint16_t(l)) | (uint32_t(uint16_t(r)) << 16);
        const int32_t al = l < 0 ? -l : l, ar = r < 0 ? -r : r;
        const int32_t level = al > ar ? al : ar;
        quiet += level == 0;
        soft += level <= 256;
        top = level > top ? level : top;
    }
    *nonsilent += n - quiet;
    *loud += n - soft;
    *peak = top;
}

void audio_trace_pcm(uint32_t tap_index, const int16_t* frames, int32_t count) {
    if (frames == nullptr || count < 1 || tap_index >= AUDIO_TRACE_TAPS) return;
    AudioTap& tap = s_taps[tap_index];
    uint32_t* ring = tap_ring(tap);
    if (ring == nullptr) return;
    const uint64_t written = tap.written.load(std::memory_order_relaxed);
    uint64_t nonsilent = 0, loud = 0;
    int32_t peak = tap.peak.load(std::memory_order_relaxed);
    uint32_t done = 0;
    while (done < uint32_t(count)) {
        const uint32_t pos = uint32_t((written + done) % AUDIO_TRACE_TAP_FRAMES);
        const uint32_t room = AUDIO_TRACE_TAP_FRAMES - pos, left = uint32_t(count) - done;
        const uint32_t n = left < room ? left : room;
        populate_ahead(ring, &tap.populated, uint64_t(pos + n) * 4, uint64_t(AUDIO_TRACE_TAP_FRAMES) * 4);
        store_run(ring + pos, frames + 2 * size_t(done), n, &nonsilent, &loud, &peak);
        done += n;
    }
    tap.nonsilent.fetch_add(nonsilent, std::memory_order_relaxed);
    tap.loud.fetch_add(loud, std::memory_order_relaxed);
    tap.peak.store(peak, std::memory_order_relaxed);
    tap.written.store(written + uint64_t(count), std::memory_order_release);
}

void audio_trace_event(uint16_t type, int32_t value, uint32_t extra) {
    if (s_events == nullptr) {
        s_events = static_cast<AudioTraceEvent*>(ring_storage(size_t(AUDIO_TRACE_EVENT_CAP) * sizeof(AudioTraceEvent)));
        if (s_events == nullptr) return;
    }
    const uint64_t slot = s_events_recorded % AUDIO_TRACE_EVENT_CAP;
    populate_ahead(s_events, &s_events_populated, (slot + 1) * sizeof(AudioTraceEvent),
                   uint64_t(AUDIO_TRACE_EVENT_CAP) * sizeof(AudioTraceEvent));
    AudioTraceEvent& e = s_events[slot];
    e.seq = s_events_recorded;
    e.tap0_frames = s_taps[AUDIO_TAP_SPU_MIX].written.load(std::memory_order_relaxed);
    e.frame = s_noted_frame;
    e.type = type;
    e.zero = 0;
    e.value = value;
    e.extra = extra;
    s_events_recorded++;
    switch (type) {
    case AUDIO_EVENT_PUMP:
        s_pump_calls++;
        if (extra > s_queue_high_water) s_queue_high_water = extra;
        if (extra < s_queue_low_water) s_queue_low_water = extra;
        break;
    case AUDIO_EVENT_PUMP_SKIP: s_pump_skips++; break;
    case AUDIO_EVENT_UNDERRUN: s_underruns++; break;
    case AUDIO_EVENT_MUTE: s_mute_events++; break;
    case AUDIO_EVENT_UNMUTE: s_unmute_events++; break;
    default: break;
    }
}

void audio_trace_get_stats(AudioTraceStats* out) {
    if (out == nullptr) return;
    for (uint32_t t = 0; t < AUDIO_TRACE_TAPS; t++) {
        out->frames[t] = s_taps[t].written.load(std::memory_order_acquire);
        out->nonsilent[t] = s_taps[t].nonsilent.load(std::memory_order_relaxed);
        out->loud[t] = s_taps[t].loud.load(std::memory_order_relaxed);
        out->peak[t] = s_taps[t].peak.load(std::memory_order_relaxed);
    }
    out->pump_calls = s_pump_calls;
    out->pump_skips = s_pump_skips;
    out->underruns = s_underruns;
    out->queue_high_water = s_queue_high_water;
    out->queue_low_water = s_queue_low_water == 0xFFFFFFFFu ? 0 : s_queue_low_water;
    out->mute_events = s_mute_events;
    out->unmute_events = s_unmute_events;
    out->events = s_events_recorded;
}

uint64_t audio_trace_tap_total(uint32_t tap) {
    if (tap >= AUDIO_TRACE_TAPS) return 0;
    return s_taps[tap].written.load(std::memory_order_acquire);
}

uint64_t audio_trace_events_total(void) { return s_events_recorded; }

uint32_t audio_trace_events_get(AudioTraceEvent* out, uint32_t max) {
    if (out == nullptr || max == 0 || s_events_recorded == 0 || s_events == nullptr) return 0;
    uint64_t n = s_events_recorded < AUDIO_TRACE_EVENT_CAP ? s_events_recorded : uint64_t(AUDIO_TRACE_EVENT_CAP);
    if (n > max) n = max;
    const uint64_t first = s_events_recorded - n;
    for (uint64_t i = 0; i < n; i++) out[i] = s_events[(first + i) % AUDIO_TRACE_EVENT_CAP];
    return uint32_t(n);
}

static void put_u16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

static void put_u32(uint8_t* p, uint32_t v) {
    put_u16(p, v & 0xFFFF);
    put_u16(p + 2, v >> 16);
}

static void wav_header(uint8_t* h, uint32_t rate, uint32_t frames) {
    const uint32_t data_bytes = frames * 4;
    memcpy(h, "RIFF", 4);
    put_u32(h + 4, data_bytes + 36);
    memcpy(h + 8, "WAVE", 4);
    memcpy(h + 12, "fmt ", 4);
    put_u32(h + 16, 16);
    put_u16(h + 20, 1);  // PCM
    put_u16(h + 22, 2);  // stereo
    put_u32(h + 24, rate);
    put_u32(h + 28, rate * 4);
    put_u16(h + 32, 4);   // block size
    put_u16(h + 34, 16);  // bits per sample
    memcpy(h + 36, "data", 4);
    put_u32(h + 40, data_bytes);
}

// Ring words are host-endian frames; the file wants little-endian samples.
static bool write_frames(FILE* f, const uint32_t* words, uint64_t count) {
    uint8_t chunk[4096];
    while (count > 0) {
        const uint64_t n = count < sizeof chunk / 4 ? count : sizeof chunk / 4;
        for (uint64_t i = 0; i < n; i++) put_u32(chunk + 4 * i, words[i]);
        if (fwrite(chunk, 4, n, f) != n) return false;
        words += n;
        count -= n;
    }
    return true;
}

static FILE* wav_open_path(void* context) { return user_file_create(static_cast<const char*>(context)); }

int64_t audio_trace_dump_wav(uint32_t tap_index, const char* path, int64_t start, int64_t count) {
    if (path == nullptr || path[0] == '\0') return -1;
    return audio_trace_dump_wav_with(tap_index, wav_open_path, const_cast<char*>(path), start, count);
}

int64_t audio_trace_dump_wav_with(uint32_t tap_index, FILE* (*open_output)(void* context), void* context, int64_t start,
                                  int64_t count) {
    if (tap_index >= AUDIO_TRACE_TAPS) return -1;
    AudioTap& tap = s_taps[tap_index];
    const uint64_t written = tap.written.load(std::memory_order_acquire);
    const uint32_t* ring = tap.ring.load(std::memory_order_acquire);
    if (written == 0 || ring == nullptr) return -1;

    const uint64_t oldest = written > AUDIO_TRACE_TAP_FRAMES ? written - AUDIO_TRACE_TAP_FRAMES : 0;
    uint64_t first = oldest;
    if (start >= 0) {
        if (uint64_t(start) > first) first = uint64_t(start);
        if (first >= written) return -1;
    }
    const uint64_t available = written - first;
    uint64_t frames = (count >= 1 && uint64_t(count) <= available) ? uint64_t(count) : available;
    if (frames > AUDIO_TRACE_TAP_FRAMES) frames = AUDIO_TRACE_TAP_FRAMES;

    FILE* f = open_output(context);
    if (f == nullptr) return -1;
    uint8_t header[WAV_HEADER_BYTES];
    wav_header(header, uint32_t(tap.rate.load()), uint32_t(frames));
    bool ok = fwrite(header, 1, sizeof header, f) == sizeof header;
    // At most two runs: up to the ring's end, then from its start.
    const uint64_t pos = first % AUDIO_TRACE_TAP_FRAMES;
    const uint64_t run1 = frames < AUDIO_TRACE_TAP_FRAMES - pos ? frames : AUDIO_TRACE_TAP_FRAMES - pos;
    ok = ok && write_frames(f, ring + pos, run1);
    ok = ok && write_frames(f, ring, frames - run1);
    ok = (fclose(f) == 0) && ok;
    return ok ? int64_t(frames) : -1;
}
