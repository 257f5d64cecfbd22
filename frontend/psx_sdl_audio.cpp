// The host audio device over SDL2 (see the header). Main thread only, except psx_sdl3_audio_feed,
// which runs on SDL's audio thread.
//
// SDL2 always plays through our callback, as an SDL3 stream would: with a registered callback it
// asks that for the bytes; otherwise it drains the stream's own byte queue, which the main thread
// fills, and plays silence once the queue runs dry. (SDL2's own queue device runs its thread on a
// 64 KiB stack, which a process with a large thread-local block cannot start.) The queue and the
// callback pointer are touched only under the device lock, which SDL holds around the feed, or
// while no device is open.
#include "frontend/psx_sdl_audio.h"

#include <cstring>

#include "audio_input/sdl_compat.h"

enum : uint32_t {
    FEED_CHUNK_BYTES = 16384,
    QUEUE_BYTES = 262144,  // about 1.5 s of 44,100 Hz stereo
};
static_assert(PSX_SDL_AUDIO_S16LE == SDL_AUDIO_S16LE, "format code");

static SDL_AudioDeviceID s_device;
static void (*s_callback)(void*, uint8_t*, int);
static void* s_userdata;
static uint8_t s_queue[QUEUE_BYTES];
static uint32_t s_queue_head, s_queue_size;  // first queued byte, bytes queued

// Moves up to n queued bytes to out; returns how many.
static uint32_t queue_take(uint8_t* out, uint32_t n) {
    const uint32_t take = n < s_queue_size ? n : s_queue_size;
    const uint32_t first = take < QUEUE_BYTES - s_queue_head ? take : QUEUE_BYTES - s_queue_head;
    std::memcpy(out, s_queue + s_queue_head, first);
    std::memcpy(out + first, s_queue, take - first);
    s_queue_head = (s_queue_head + take) % QUEUE_BYTES;
    s_queue_size -= take;
    return take;
}

void psx_sdl3_audio_feed(void*, uint8_t* stream, int wanted) {
    if (!s_callback) {
        const uint32_t got = queue_take(stream, uint32_t(wanted));
        std::memset(stream + got, 0, size_t(uint32_t(wanted) - got));
        return;
    }
    while (s_callback && wanted > 0) {
        const int n = wanted < int(FEED_CHUNK_BYTES) ? wanted : int(FEED_CHUNK_BYTES);
        s_callback(s_userdata, stream, n);
        stream += n;
        wanted -= n;
    }
}

uint32_t psx_sdl_audio_open(const PsxSdlAudioSpec* spec, PsxSdlAudioSpec* obtained) {
    if (!spec || s_device != 0) return 0;
    SDL_AudioSpec want{};
    want.freq = spec->freq;
    want.format = SDL_AudioFormat(spec->format);
    want.channels = spec->channels;
    want.samples = spec->samples;
    want.callback = psx_sdl3_audio_feed;
    s_callback = spec->callback;
    s_userdata = spec->userdata;
    s_queue_head = s_queue_size = 0;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to what the hardware takes, as an SDL3 stream would.
    s_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (s_device == 0) {
        s_callback = nullptr;
        s_userdata = nullptr;
        return 0;
    }
    if (obtained) *obtained = PsxSdlAudioSpec{spec->freq, spec->format, spec->channels, spec->samples, nullptr, nullptr};
    return s_device;
}

int psx_sdl_audio_resume(uint32_t) {
    if (s_device == 0) return -1;
    SDL_PauseAudioDevice(s_device, 0);
    return 0;
}

void psx_sdl_audio_close(uint32_t) {
    if (s_device != 0) SDL_CloseAudioDevice(s_device);
    s_device = 0;
    s_callback = nullptr;
    s_userdata = nullptr;
}

int psx_sdl_audio_clear(void) {
    if (s_device == 0) return 0;
    SDL_LockAudioDevice(s_device);
    s_queue_head = s_queue_size = 0;
    SDL_UnlockAudioDevice(s_device);
    return 0;
}

uint32_t psx_sdl_audio_queued_size(void) {
    if (s_device == 0) return 0;
    SDL_LockAudioDevice(s_device);
    const uint32_t size = s_queue_size;
    SDL_UnlockAudioDevice(s_device);
    return size;
}

int psx_sdl_audio_queue(uint32_t, const void* data, uint32_t bytes) {
    if (s_device == 0 || (bytes > 0 && data == nullptr)) return -1;
    SDL_LockAudioDevice(s_device);
    const bool fits = bytes <= QUEUE_BYTES - s_queue_size;
    if (fits) {
        const uint8_t* in = static_cast<const uint8_t*>(data);
        const uint32_t tail = (s_queue_head + s_queue_size) % QUEUE_BYTES;
        const uint32_t first = bytes < QUEUE_BYTES - tail ? bytes : QUEUE_BYTES - tail;
        std::memcpy(s_queue + tail, in, first);
        std::memcpy(s_queue, in + first, bytes - first);
        s_queue_size += bytes;
    }
    SDL_UnlockAudioDevice(s_device);
    return fits ? 0 : -1;
}

void psx_sdl_audio_lock(uint32_t) {
    if (s_device != 0) SDL_LockAudioDevice(s_device);
}

int psx_sdl_audio_unlock(uint32_t) {
    if (s_device != 0) SDL_UnlockAudioDevice(s_device);
    return 0;
}
