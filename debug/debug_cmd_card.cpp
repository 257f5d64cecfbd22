// Memory-card commands: each slot's image, path and dirty state, byte ranges of a card image, the
// card-manager call trace (kept here; nothing records into it yet) and the card trace that has
// nothing behind it.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "audio_input/memcard.h"
#include "base/frame_count.h"
#include "debug/debug_json_args.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/trace_commands.h"

// CARD_BYTES is one whole card image, 128 KiB. CARD_MGR_TRACE_SIZE is both the number of records
// allocated and the modulus that maps a sequence number to its place in the ring.
enum : uint32_t { CARD_BYTES = 131072, CARD_MGR_TRACE_SIZE = 65536, CARD_MGR_WORDS = 24 };

// seq is the record's own sequence number; the dump compares it with the number it expects in that
// place. words runs parallel to kCardMgrKeys.
struct CardMgrRecord {
    uint64_t seq;
    uint32_t src, rep, frame, func, pc, ra, a0, a1, a2, a3, v0, t0, t1;
    uint32_t words[CARD_MGR_WORDS];
};
// Null until then, so readers test it before indexing.
static CardMgrRecord* s_card_mgr_trace;  // allocated on its first record
// Counts records since the last clear, so it is also the number the next record would get.
static uint64_t s_card_mgr_trace_seq;

// Entry w is the JSON key of words[w]: a change of order here relabels the dumped values.
static const char* const kCardMgrKeys[CARD_MGR_WORDS] = {
    "s9f20", "s9f24", "s9f28", "s9f2c", "s9f30", "s9f34", "s7258", "s725c", "s7264", "s74bc", "s7500", "s7504",
    "s7508", "s750c", "s7510", "s7514", "s7518", "s751c", "s7520", "s7528", "s752c", "s7558", "s7568", "s756c"};


// Appends one member of an object the caller has open, and no comma: cmd_mc_status puts that
// between the two slots.
static void append_slot(DebugText* t, int slot) {
    const char* path = nullptr;
    uint8_t first[2] = {0, 0};
    int present = 0, dirty = 0;
    memcard_debug_info(slot, &path, first, &present, &dirty);
    char escaped[1024];
    json_escape_string(escaped, path);
    char magic[3];
    for (int i = 0; i < 2; i++) magic[i] = (first[i] >= 32 && first[i] <= 126 && first[i] != '"' && first[i] != '\\') ? char(first[i]) : '?';
    magic[2] = '\0';
    debug_text_printf(t, "\"slot%d\":{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%s\",\"magic_hex\":\"%02X%02X\"}",
                      slot, present ? "true" : "false", dirty ? "true" : "false", escaped, magic, first[0], first[1]);
}

void cmd_mc_status(int id, const char*) {
    DebugText t{};
    if (debug_text_open(&t, 4096) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,", id);
    append_slot(&t, 0);
    debug_text_printf(&t, ",");
    append_slot(&t, 1);
    debug_text_printf(&t, "}");
    debug_text_send(&t);
}

void cmd_card_buffer_dump(int id, const char* json) {
    // Negative arguments turn into huge unsigned values, so the single upper-bound test below
    // refuses them too: -1 becomes 4294967295.
    const uint32_t slot = uint32_t(json_get_int(json, "slot", 0));
    const uint32_t offset = uint32_t(json_get_int(json, "offset", 0));
    int len = json_get_int(json, "len", 256);
    if (slot > 1) return debug_reply_error(id, "bad slot");
    // An offset of exactly CARD_BYTES passes; it leaves a length of 0 and ends in the "slot empty
    // or read failed" answer.
    if (offset > CARD_BYTES) return debug_reply_error(id, "bad offset");
    if (len <= 0) return debug_reply_error(id, "bad len");
    // Cuts the range at the end of the image: offset 131000 with len 256 leaves 72 bytes.
    len = std::min<int>(std::min<int>(len, int(CARD_BYTES)), int(CARD_BYTES - offset));
    // The extra byte keeps the request above zero, so a null result can only mean failure.
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size_t(len) + 1));
    DebugText t{};
    // Each byte takes two hex digits; the other 256 bytes are for the JSON around them.
    if (bytes == nullptr || debug_text_open(&t, 2 * size_t(len) + 256) != 0) {
        std::free(bytes);
        return debug_reply_error(id, "alloc failed");
    }
    // The reply reports the count that was really copied, which may be below the requested length.
    const int copied = len > 0 ? memcard_debug_read_buffer(int(slot), offset, uint32_t(len), bytes) : 0;
    if (copied <= 0) {
        std::free(bytes);
        debug_text_free(&t);
        return debug_reply_error(id, "slot empty or read failed");
    }
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"slot\":%u,\"offset\":%u,\"len\":%d,\"hex\":\"", id, slot, offset, copied);
    for (int i = 0; i < copied; i++) debug_text_printf(&t, "%02x", bytes[i]);
    debug_text_printf(&t, "\"}");
    std::free(bytes);
    debug_text_send(&t);
}

// Pages through the ring by sequence number. With total 70000 the oldest record still held is
// 4464; before 5000 and count 256 select 4744 to 4999, listed upwards, or downwards when newest is
// set.
void cmd_card_mgr_trace(int id, const char* json) {
    const int count = clamp_int(json_get_int(json, "count", 256), 1, int(CARD_MGR_TRACE_SIZE));
    const int newest = json_get_int(json, "newest", 0);
    const int before = json_get_int(json, "before", -1);
    const uint64_t total = s_card_mgr_trace_seq;
    const uint64_t oldest = total > CARD_MGR_TRACE_SIZE ? total - CARD_MGR_TRACE_SIZE : 0;
    uint64_t bound = (before < 0 || uint64_t(before) > total) ? total : uint64_t(before);
    // A before older than the ring is raised to oldest, which gives an empty list; without this
    // bound - oldest would wrap.
    bound = std::max(bound, oldest);
    const size_t cap = size_t(count) * 688 + 256;
    DebugText t{};
    if (debug_text_open(&t, cap) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                      (unsigned long long)total, (unsigned long long)oldest);
    const uint64_t span = std::min<uint64_t>(bound - oldest, uint64_t(count));
    bool first = true;
    for (uint64_t i = 0; s_card_mgr_trace && i < span && cap - t.len >= 688; i++) {
        const uint64_t seq = newest ? bound - 1 - i : bound - span + i;
        const CardMgrRecord& r = s_card_mgr_trace[seq % CARD_MGR_TRACE_SIZE];
        // The place holds some other record than the one wanted.
        if (r.seq != seq) continue;
        debug_text_printf(&t,
                          "%s{\"seq\":%llu,\"src\":%u,\"rep\":%u,\"frame\":%u,\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                          "\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                          "\"v0\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\"",
                          first ? "" : ",", (unsigned long long)r.seq, r.src, r.rep, r.frame, r.func, r.pc, r.ra, r.a0,
                          r.a1, r.a2, r.a3, r.v0, r.t0, r.t1);
        for (uint32_t w = 0; w < CARD_MGR_WORDS; w++) debug_text_printf(&t, ",\"%s\":\"0x%08X\"", kCardMgrKeys[w], r.words[w]);
        debug_text_printf(&t, "}");
        first = false;
    }
    debug_text_printf(&t, "]}");
    debug_text_send(&t);
}

void cmd_card_mgr_clear(int id, const char*) {
    // The ring is emptied but stays allocated.
    if (s_card_mgr_trace) std::memset(s_card_mgr_trace, 0, sizeof(CardMgrRecord) * CARD_MGR_TRACE_SIZE);
    s_card_mgr_trace_seq = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void cmd_card_trace_dump(int id, const char* json) {
    const int count = std::min(json_get_int(json, "count", 200), 65536);
    char text[32];
    // Only the presence of either address matters; its text is not used.
    const bool filtered = json_get_str(json, "addr_lo", text, sizeof text) || json_get_str(json, "addr_hi", text, sizeof text);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":%d,\"filtered\":%d,\"entries\":[]}", id, count,
                          filtered ? 1 : 0);
}
