// SPU and audio commands: the SPU's control state and voices, sound RAM, the SPU event ring, the
// audio event ring and a WAV export of a PCM tap. This family answers failures with the key
// "err". The host output's drift control lives with the front end and is not reported here.
#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audio_input/audio_trace.h"
#include "audio_input/spu_debug.h"
#include "debug/debug_client_file.h"
#include "debug/debug_json_args.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/trace_commands.h"

// Commands take snapshots or copies from the SPU and audio layers and turn them into JSON, either
// with one formatted send or through a text buffer sized beforehand from the number of entries.
// Event dumps hold two allocations, the copied records and the text, and free the records once
// they are formatted. The WAV export writes to a client-named file instead, and replies with the
// frame count or with the most specific failure reason it has. The buffer sizes depend on the
// entry formats, so a longer format needs a larger allowance per entry.
enum : uint32_t { SPU_RAM_PEEK_MAX = 4096, SPU_VOICES = 24 };

// The text is put into the JSON string without escaping, so callers must pass plain words with no
// quotes or backslashes.
static void reply_err(int id, const char* text) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"%s\"}", id, text);
}

// Two snapshots feed one reply: the debug info supplies levels and running counters, the global
// state supplies the masks, interrupt, reverb, noise and sweep values. Both start zeroed.
void cmd_spu_status(int id, const char*) {
    SpuDebugInfo d{};
    SpuGlobalState g{};
    spu_debug_info(&d);
    spu_get_global_state(&g);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,\"cd_l\":%d,"
        "\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,\"last_peak\":%u,\"peak\":%u,"
        "\"cd_frames\":%u,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,\"cd_underflow_frames\":%llu,"
        "\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\",\"irq_flag\":%u,"
        "\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\",\"reverb_cur\":\"0x%05X\","
        "\"capture_pos\":\"0x%03X\",\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":\"0x%06X\",\"sweep_r_mask\":\"0x%06X\","
        "\"sweep_main\":%u}",
        id, d.ctrl & 0xFFFF, d.active_mask, d.main_l, d.main_r, d.cd_l, d.cd_r, d.key_on_count,
        (unsigned long long)d.render_frames, (unsigned long long)d.nonzero_frames, d.last_peak, d.peak, d.cd_frames,
        (unsigned long long)d.cd_push_frames, (unsigned long long)d.cd_overflow_frames,
        (unsigned long long)d.cd_underflow_frames, g.pmon, g.non, g.eon, g.endx, g.irq_flag, g.irq_addr, g.reverb_on,
        g.reverb_mbase, g.reverb_cur, g.capture_pos, g.noise_lfsr, g.sweep_l_mask, g.sweep_r_mask, g.sweep_main);
}

void cmd_spu_voices(int id, const char*) {
    SpuGlobalState g{};
    spu_get_global_state(&g);
    DebugText t{};
    // The allowance is 512 bytes for the opening and 400 for each voice, 10112 bytes in total.
    if (debug_text_open(&t, 512 + 400 * SPU_VOICES) != 0) return reply_err(id, "alloc");
    debug_text_printf(&t,
                      "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\",\"kon\":\"0x%06X\","
                      "\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\","
                      "\"active_mask\":\"0x%06X\",\"voices\":[",
                      id, g.ctrl, g.main_l, g.main_r, g.kon, g.koff, g.pmon, g.non, g.eon, g.endx, g.active_mask);
    for (uint32_t v = 0; v < SPU_VOICES; v++) {
        SpuVoiceState s{};
        spu_get_voice_state(v, &s);
        // The start and loop registers count in units of 8 bytes, so they are scaled to byte
        // addresses: 0x1000 is shown as 0x08000. The current and repeat addresses are printed as
        // delivered, without scaling.
        debug_text_printf(&t,
                          "%s{\"v\":%u,\"active\":%u,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\","
                          "\"start\":\"0x%05X\",\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\","
                          "\"cur_addr\":\"0x%05X\",\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%u,"
                          "\"phase\":\"0x%04X\",\"env\":\"0x%04X\",\"env_phase\":%u,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
                          v ? "," : "", v, s.active, s.vol_l, s.vol_r, s.pitch, uint32_t(s.start) * 8,
                          uint32_t(s.loop) * 8, s.adsr_lo, s.adsr_hi, s.cur_addr, s.repeat_addr, s.flags, s.sample_idx,
                          s.phase, s.env, s.env_phase, s.vol_cur_l, s.vol_cur_r);
    }
    debug_text_printf(&t, "]}");
    debug_text_send(&t);
}

void cmd_spu_ram(int id, const char* json) {
    const int addr = json_get_int(json, "addr", 0);
    const int len = clamp_int(json_get_int(json, "len", 16), 1, int(SPU_RAM_PEEK_MAX));
    uint8_t bytes[SPU_RAM_PEEK_MAX];
    // A negative address skips the read and yields an empty hex string in a successful reply. The
    // "len" sent back is the number of bytes copied, not the number requested.
    const uint32_t copied = addr < 0 ? 0 : spu_ram_peek(uint32_t(addr), bytes, uint32_t(len));
    DebugText t{};
    // Two hex digits per byte at the largest length, plus 128 bytes for the surrounding JSON, make
    // 8320 bytes whatever length was asked for.
    if (debug_text_open(&t, 2 * SPU_RAM_PEEK_MAX + 128) != 0) return reply_err(id, "alloc");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"", id, uint32_t(addr), copied);
    for (uint32_t i = 0; i < copied; i++) debug_text_printf(&t, "%02X", bytes[i]);
    debug_text_printf(&t, "\"}");
    debug_text_send(&t);
}

static const char* spu_event_name(uint8_t kind) {
    static const char* const kNames[] = {"?", "KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
    // The limit must grow together with the table. Kinds above 5 show as a question mark instead
    // of reading past its end.
    return kind <= 5 ? kNames[kind] : "?";
}

void cmd_spu_events(int id, const char* json) {
    const uint32_t count = uint32_t(clamp_int(json_get_int(json, "count", 256), 1, 4096));
    SpuEvent* events = static_cast<SpuEvent*>(std::malloc(sizeof(SpuEvent) * count));
    DebugText t{};
    // The extra 256-byte share pays for the opening and closing text, so the default of 256 events
    // reserves 65792 bytes. The text is not opened if the record array could not be allocated, and
    // the shared failure path frees whichever array exists.
    if (events == nullptr || debug_text_open(&t, size_t(count + 1) * 256) != 0) {
        std::free(events);
        return reply_err(id, "alloc");
    }
    // The copy may return fewer events than requested, so the loop and "count" use n. The total is
    // asked for separately and is not limited by the request.
    const uint32_t n = spu_event_get(events, count);
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
                      (unsigned long long)spu_event_total(), n);
    for (uint32_t i = 0; i < n; i++) {
        const SpuEvent& e = events[i];
        debug_text_printf(&t,
                          "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%u,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
                          "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
                          i ? "," : "", (unsigned long long)e.seq, e.frame, spu_event_name(e.kind), e.voice, e.pitch,
                          e.value, e.adsr_lo, e.adsr_hi, e.vol_l, e.vol_r);
    }
    debug_text_printf(&t, "]}");
    std::free(events);
    debug_text_send(&t);
}

void cmd_spu_events_reset(int id, const char*) {
    spu_event_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

static const char* audio_event_name(uint16_t kind) {
    static const char* const kNames[] = {"?",        "REG",  "RENDER", "SKIP",    "UNDERRUN", "MUTE",
                                         "UNMUTE",   "CD_PUSH", "DMA", "XA_ZERO", "SINK_DROP"};
    // Kinds 0 to 10 index the eleven names; a new kind needs both a name and a higher limit here.
    return kind <= 10 ? kNames[kind] : "?";
}

void cmd_audio_events(int id, const char* json) {
    const uint32_t count = uint32_t(clamp_int(json_get_int(json, "count", 256), 1, 8192));
    AudioTraceEvent* events = static_cast<AudioTraceEvent*>(std::malloc(sizeof(AudioTraceEvent) * count));
    DebugText t{};
    // Events here are shorter than SPU events and get 192 bytes each, with 256 for the rest: the
    // default request reserves 49408 bytes.
    if (events == nullptr || debug_text_open(&t, size_t(count) * 192 + 256) != 0) {
        std::free(events);
        return reply_err(id, "alloc");
    }
    const uint32_t n = audio_trace_events_get(events, count);
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
                      (unsigned long long)audio_trace_events_total(), n);
    for (uint32_t i = 0; i < n; i++) {
        const AudioTraceEvent& e = events[i];
        // The meaning of "a" and "b" depends on the kind, so both are given as raw hex. The first
        // is converted to 32 bits to match the format.
        debug_text_printf(&t, "%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}",
                          i ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.tap0_frames, e.frame,
                          audio_event_name(e.type), uint32_t(e.value), e.extra);
    }
    debug_text_printf(&t, "]}");
    std::free(events);
    debug_text_send(&t);
}

// start and count are 64-bit text in prefix notation, so a negative start stays negative.
static int64_t json_get_i64(const char* json, const char* key, int64_t def) {
    char text[32];
    const char* s = json_get_str(json, key, text, sizeof text);
    // Base 0 lets the prefix choose the radix: "0x10" gives 16, "010" gives 8 and "-1" stays -1.
    // The default applies when no string is returned for the key; text that is not a number gives
    // 0, and values out of range stop at the 64-bit limits.
    return s ? std::strtoll(s, nullptr, 0) : def;
}

void cmd_audio_wav(int id, const char* json) {
    char path[512];
    // Must start empty, because a non-empty reason is later taken as the explanation for a failed
    // dump.
    char why[DEBUG_CLIENT_WHY_CAP] = "";
    // The result has three cases: zero for a missing path, negative for a rejected one with the
    // reason in why, and positive to carry on.
    const int given = debug_client_path_arg(json, "path", path, sizeof path, why);
    if (given == 0) return reply_err(id, "missing path");
    if (given < 0) return debug_client_file_fail(id, "err", "dump failed", why);
    const int tap = json_get_int(json, "tap", 0);
    const int64_t start = json_get_i64(json, "start", -1), count = json_get_i64(json, "count", 0);
    if (debug_client_path_check(path, why) != 0) return debug_client_file_fail(id, "err", "dump failed", why);
    DebugClientOpen open{path, why, false};
    // A negative tap or empty path counts as failure without calling the exporter; converted to
    // unsigned, tap -1 would otherwise become 4294967295.
    const int64_t frames = tap < 0 || !path[0] ? -1
                                                : audio_trace_dump_wav_with(uint32_t(tap), debug_client_file_opener,
                                                                            &open, start, count);
    // Failures are sorted from specific to general: a recorded reason first, then an error after
    // the file was opened, and last the general message for a bad tap, bad path or empty ring.
    if (frames < 0 && why[0]) return debug_client_file_fail(id, "err", "dump failed", why);
    if (frames < 0 && open.opened) {
        // If errno is 0, a general input/output error is reported, so the message does not
        // describe a failure as success.
        std::snprintf(why, sizeof why, "%s: writing failed: %s", path, std::strerror(errno ? errno : EIO));
        return debug_client_file_fail(id, "err", "dump failed", why);
    }
    if (frames < 0) return reply_err(id, "dump failed (bad tap/path or empty ring)");
    // Reaching this point means frames is not negative, which also rules out a negative tap, so
    // the unsigned conversions keep its value.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%lld,\"rate\":%d,\"tap_total\":%llu}", id, tap,
                          (long long)frames, audio_trace_tap_rate(uint32_t(tap)),
                          (unsigned long long)audio_trace_tap_total(uint32_t(tap)));
}
