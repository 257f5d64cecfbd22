// The host audio device over SDL2 (see the header). Main thread only, except psx_sdl3_audio_feed,
// which runs on SDL's audio thread. The callback pointer is set before the device is opened and
// cleared only after SDL_CloseAudioDevice has joined the audio thread, so the thread never sees
// it change.
#include "frontend/psx_sdl_audio.h"

#include "audio_input/sdl_compat.h"

enum : int { FEED_CHUNK_BYTES = 16384 };
static_assert(PSX_SDL_AUDIO_S16LE == SDL_AUDIO_S16LE, "format code");

static SDL_AudioDeviceID s_device;
static void (*s_callback)(void*, uint8_t*, int);
static void* s_userdata;

void psx_sdl3_audio_feed(void* userdata, uint8_t* stream, int wanted) {
    (void)userdata;
    while (s_callback && wanted > 0) {
        const int n = wanted < FEED_CHUNK_BYTES ? wanted : FEED_CHUNK_BYTES;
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
    if (spec->callback) {
        s_callback = spec->callback;
        s_userdata = spec->userdata;
        want.callback = psx_sdl3_audio_feed;
    }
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
    if (s_device != 0 && !s_callback) SDL_ClearQueuedAudio(s_device);
    return 0;
}

uint32_t psx_sdl_audio_queued_size(void) {
    if (s_device == 0 || s_callback) return 0;
    return SDL_GetQueuedAudioSize(s_device);
}

int psx_sdl_audio_queue(uint32_t, const void* data, uint32_t bytes) {
    if (s_device == 0 || s_callback) return -1;
    return SDL_QueueAudio(s_device, data, bytes) == 0 ? 0 : -1;
}

void psx_sdl_audio_lock(uint32_t) {
    if (s_device != 0) SDL_LockAudioDevice(s_device);
}

int psx_sdl_audio_unlock(uint32_t) {
    if (s_device != 0) SDL_UnlockAudioDevice(s_device);
    return 0;
}
