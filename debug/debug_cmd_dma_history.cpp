// The CD-ROM DMA transfer history: one record per transfer from its start to its completion or
// cancel, with the controller's read state at both ends and the first and last 16 words moved.
#include <algorithm>

#include "core/dma.h"
#include "debug/debug_json_args.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/host_frame_commands.h"

// Answers a debug request by walking recorded transfers by sequence number, fetching each one by
// value and appending it as a JSON object to a single text buffer. The start of the walk comes
// from the running total and the ring size, since a record older than that is overwritten. The
// buffer is sized from the requested count, and the walk stops early rather than run past it. The
// reply goes out once, after the closing brace.
enum : uint32_t { HISTORY_ENTRY_TEXT = 1152, HISTORY_WORDS = 16 };

// Writes its own leading comma, so it must follow a member already written in an open object. Zero
// words give an empty array.
static void append_words(DebugText* t, const char* key, const uint32_t* words, uint32_t n) {
    debug_text_printf(t, ",\"%s\":[", key);
    for (uint32_t i = 0; i < n; i++) debug_text_printf(t, "%s\"0x%08X\"", i ? "," : "", words[i]);
    debug_text_printf(t, "]");
}

// Without newest the walk starts at the oldest record held; with it, at the last count. Records
// whose first frame lies outside frame_lo..frame_hi (a negative bound is none) are skipped.
void cmd_dma_cdrom_history(int id, const char* json) {
    const uint32_t count = uint32_t(clamp_int(json_get_int(json, "count", 256), 1, int(DMA_CDROM_HISTORY_RING)));
    const int frame_lo = json_get_int(json, "frame_lo", -1), frame_hi = json_get_int(json, "frame_hi", -1);
    const bool newest = json_get_int(json, "newest", 0) != 0;
    DebugText t{};
    if (debug_text_open(&t, size_t(count) * HISTORY_ENTRY_TEXT + 256) != 0) return debug_reply_error(id, "oom");
    uint64_t total = 0;
    // A null buffer with zero capacity fetches nothing but the running total, which the range
    // below is built from.
    dma_debug_get_cdrom_history(nullptr, 0, &total);
    const uint64_t oldest = total > DMA_CDROM_HISTORY_RING ? total - DMA_CDROM_HISTORY_RING : 0;
    uint64_t q = oldest;
    // Testing count against total first keeps the unsigned subtraction from wrapping. With total
    // 10 and count 4 the walk covers 6 to 9. The frame filter works inside that window, so skipped
    // records are not replaced by older ones.
    if (newest) q = uint64_t(count) >= total ? 0 : std::max<uint64_t>(total - count, oldest);
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                      (unsigned long long)total, (unsigned long long)oldest);
    // The buffer holds 1152 bytes more than this budget, so a record begun just below it still has
    // a full entry's room. For count 1 that is 256 of 1408 bytes.
    const size_t budget = size_t(count) * HISTORY_ENTRY_TEXT - 896;
    uint32_t emitted = 0;
    for (; q < total && emitted < count && t.len < budget; q++) {
        DmaCdromHistoryEntry e;
        if (!dma_debug_get_cdrom_history_entry(q, &e)) continue;
        if ((frame_lo >= 0 && e.frame < uint32_t(frame_lo)) || (frame_hi >= 0 && e.frame > uint32_t(frame_hi))) continue;
        debug_text_printf(&t,
                          "%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\","
                          "\"final_addr\":\"0x%08X\",\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\","
                          "\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\","
                          "\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                          "\"lba\":%d,\"sector_size\":%d,\"sector_read_pos_start\":%u,\"sector_read_pos_end\":%u,"
                          "\"mode\":\"0x%02X\",\"sector_available_start\":%u,\"sector_available_end\":%u,\"completed\":%u",
                          emitted ? "," : "", (unsigned long long)e.seq, e.frame, e.frame_end, e.start_address,
                          e.end_address, e.requested_words, e.words, e.bcr, e.chcr, e.dpcr, e.dicr, e.dicr_end, e.istat,
                          e.istat_end, e.func, e.pc, e.cdrom.last_sector_lba, e.cdrom.last_sector_size,
                          e.cdrom.read_slot_pos, e.read_pos_end, e.cdrom.mode, e.cdrom.read_slot_unread,
                          e.read_unread_end, e.completed);
        // A transfer of 5 words prints 5 values, not the unused rest of the 16 slots.
        append_words(&t, "first_words", e.first_words, std::min<uint32_t>(e.words, HISTORY_WORDS));
        append_words(&t, "last_words", e.last_words, std::min<uint32_t>(e.words, HISTORY_WORDS));
        debug_text_printf(&t, "}");
        // Counts written records, not visited ones, because it also decides the separating comma.
        emitted++;
    }
    debug_text_printf(&t, "],\"emitted\":%u}", emitted);
    debug_text_send(&t);
}
