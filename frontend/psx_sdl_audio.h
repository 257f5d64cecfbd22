// The host audio device: one output stream per process, fed either by a callback that SDL's audio
// thread calls whenever the device wants bytes, or by queueing bytes from the main thread.
//
// The runtime is written against SDL3's audio stream; here SDL2's audio device stands in for it,
// fed by a callback given at opening or, without one, from a byte queue the main thread fills.
// The device argument of the calls is not used: everything acts on the one stream. The stream's
// lock is the device lock, which SDL also holds around every callback, so a caller that takes it
// keeps the callback out.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t { PSX_SDL_AUDIO_S16LE = 0x8010 };  // SDL's code for signed 16-bit little-endian

struct PsxSdlAudioSpec {
    int32_t freq;
    uint32_t format;
    uint8_t channels;
    uint16_t samples;  // frames per device period
    void (*callback)(void* userdata, uint8_t* buffer, int bytes);
    void* userdata;
};

// Opens SDL's default playback device with the requested format, channels and rate (SDL converts
// to whatever the hardware takes). Returns the device id, or 0 for no request, a stream already
// open, or a failure. *obtained, when not null, receives the requested values without callback.
uint32_t psx_sdl_audio_open(const PsxSdlAudioSpec* spec, PsxSdlAudioSpec* obtained);
// 0, or -1 with no stream.
int psx_sdl_audio_resume(uint32_t device);
// Closes the stream (joining SDL's audio thread) and forgets the callback.
void psx_sdl_audio_close(uint32_t device);
// Drops queued bytes; 0.
int psx_sdl_audio_clear(void);
// Bytes queued and not yet played; 0 with no stream.
uint32_t psx_sdl_audio_queued_size(void);
// Appends bytes to the stream's queue; 0, or -1 with no stream or when the queue (about 1.5 s)
// cannot take them all (nothing is queued then).
int psx_sdl_audio_queue(uint32_t device, const void* data, uint32_t bytes);
void psx_sdl_audio_lock(uint32_t device);
int psx_sdl_audio_unlock(uint32_t device);
// SDL's callback on its audio thread: asks the registered callback for the wanted bytes in
// chunks of at most 16,384; without one, takes them from the queue (silence when it runs dry).
void psx_sdl3_audio_feed(void* userdata, uint8_t* stream, int wanted);

}  // extern "C"
