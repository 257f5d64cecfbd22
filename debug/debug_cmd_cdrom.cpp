// CD-ROM and load-timing commands: the controller's state, its event trace, command and sector
// histories, the last sector's bytes, the sector-timing records, read bursts, the instant-load
// rate, warm routes and the CD-ROM DMA log. Everything is read through the CD-ROM layer's getters.
#include <algorithm>
#include <cstdlib>

#include "core/dma.h"
#include "debug/debug_json_args.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/trace_commands.h"
#include "disc/cdrom.h"
#include "disc/cdrom_accel.h"


// Writes two lower-case digits per byte with no separators. It checks no bounds, so callers clamp
// n to the array they pass.
static void append_hex_bytes(DebugText* t, const uint8_t* bytes, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) debug_text_printf(t, "%02x", bytes[i]);
}

// Takes a single snapshot and prints all of its values from that. The hold counters go out twice:
// read_hold_events and accel_consumer_waits are the same number, and so are the two cycle counts.
void cmd_cdrom_state(int id, const char*) {
    CdromDebugState s;
    cdrom_debug_snapshot(&s);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%u,\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
        "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param_count\":%u,\"response_read\":%u,"
        "\"response_count\":%u,\"sector_available\":%u,\"sector_read_pos\":%u,\"sector_size\":%u,\"reading\":%u,"
        "\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\",\"read_delay\":%d,\"read_hold_cycles\":%llu,"
        "\"read_hold_events\":%llu,\"int1_pended\":%llu,\"int1_lost\":%llu,\"int1_pending_now\":%u,"
        "\"accel_consumer_waits\":%llu,\"accel_consumer_wait_cycles\":%llu,\"ring_starved\":%llu,\"ring_dropped\":%llu,"
        "\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,\"seek_msf\":[%u,%u,%u],"
        "\"pending\":{\"cmd\":\"0x%02X\",\"active\":%u,\"delay\":%u,\"phase\":%u},"
        "\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},\"i_stat\":\"0x%08X\"}",
        id, (unsigned long long)s.trace_seq, s.has_disc, s.index, s.status, s.request, s.irq_enable, s.irq_flag, s.mode,
        s.param_count, s.response_read, s.response_count, s.read_slot_unread, s.read_slot_pos, s.read_slot_size,
        s.reading, s.read_min, s.read_sec, s.read_sect, s.read_cmd, s.read_delay, (unsigned long long)s.accel_hold_cycles,
        (unsigned long long)s.accel_holds, (unsigned long long)s.int1_pended, (unsigned long long)s.int1_lost,
        s.int1_pending, (unsigned long long)s.accel_holds, (unsigned long long)s.accel_hold_cycles,
        (unsigned long long)s.ring_starved, (unsigned long long)s.ring_dropped, s.filter_file, s.filter_channel, s.muted,
        s.setloc_min, s.setloc_sec, s.setloc_sect, s.pending_cmd, s.pending_active, s.cycles_to_pending,
        s.pending_stage, s.last_sector_lba, s.last_sector_size, s.last_sector_frame, s.last_sector_mode,
        s.last_sector_have_raw, s.i_stat);
}

// The case of the letter matters: 'S' is a delivered "sector" but 's' a "sector_skip", and 'F' and
// 'f' or 'A' and 'a' differ in the same way.
static const char* trace_kind_name(uint8_t kind) {
    switch (kind) {
        case 'A': return "xa_audio";
        case 'C': return "cmd";
        case 'D': return "dma";
        case 'F': return "fire_irq";
        case 'I': return "set_irq";
        case 'N': return "init";
        case 'O': return "overwrite";
        case 'R': return "read";
        case 'S': return "sector";
        case 'W': return "write";
        case 'X': return "xa_unsupported";
        case 'a': return "xa_skip";
        case 'f': return "irq_masked";
        case 's': return "sector_skip";
        default: return "unknown";
    }
}

// Both bounds are inclusive, and a negative one is open. With lo 100 and hi -1, frame 99 is
// outside and 100 is not. The sign is tested before the cast, which would turn -1 into the largest
// frame number.
static bool frame_outside(uint32_t frame, int lo, int hi) {
    return (lo >= 0 && frame < uint32_t(lo)) || (hi >= 0 && frame > uint32_t(hi));
}

// Lists trace entries from oldest to newest. The newest count entries are picked first and the
// frame range then thins them out, so a narrow range may give few entries or none even when older
// ones in the ring would match.
void cmd_cdrom_trace_dump(int id, const char* json) {
    const int n = clamp_int(json_get_int(json, "count", 256), 1, int(CDROM_TRACE_ENTRIES));
    const int frame_lo = json_get_int(json, "frame_lo", -1), frame_hi = json_get_int(json, "frame_hi", -1);
    CdromTraceEntry* ring = nullptr;
    const uint64_t total = cdrom_debug_get_trace(&ring);
    const uint64_t oldest = total > CDROM_TRACE_ENTRIES ? total - CDROM_TRACE_ENTRIES : 0;
    // A count at or above total starts from 0, which also keeps the unsigned subtraction from
    // wrapping. With total 1000 and count 256 the window is 744 to 999.
    const uint64_t start = uint64_t(n) >= total ? 0 : std::max<uint64_t>(total - uint64_t(n), oldest);
    const size_t budget = size_t(n) * 360 - 144;
    DebugText t{};
    if (debug_text_open(&t, size_t(n) * 360 + 256) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                      (unsigned long long)total, (unsigned long long)oldest);
    int emitted = 0;
    for (uint64_t q = start; ring && q < total && t.len < budget; q++) {
        const CdromTraceEntry& e = ring[q % CDROM_TRACE_ENTRIES];
        // An entry whose seq is not q is not the one this place should hold, so it is passed over.
        if (e.seq != q || frame_outside(e.frame, frame_lo, frame_hi)) continue;
        debug_text_printf(&t,
                          "%s{\"seq\":%llu,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,\"func\":\"0x%08X\","
                          "\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":%u,\"stat\":\"0x%02X\","
                          "\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
                          "\"param\":%u,\"resp_read\":%u,\"resp_count\":%u,\"sector_avail\":%u,\"sector_pos\":%u,"
                          "\"sector_size\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"pending_delay\":%u,\"reading\":%u,"
                          "\"read_cmd\":\"0x%02X\",\"read_delay\":%d}",
                          emitted ? "," : "", (unsigned long long)e.seq, trace_kind_name(e.kind), e.address, e.value,
                          e.width, e.func, e.store_pc, e.frame, e.i_stat, e.index, e.status, e.request, e.irq_enable,
                          e.irq_flag, e.mode, e.param_count, e.response_read, e.response_count, e.read_slot_unread,
                          e.read_slot_pos, e.read_slot_size, e.pending_cmd, e.pending_active, e.cycles_to_pending,
                          e.reading, e.read_cmd, e.read_delay);
        // Counts what was written, not what was visited: the comma before the next entry depends
        // on it, since the first ones visited may be filtered out.
        emitted++;
    }
    debug_text_printf(&t, "],\"emitted\":%d}", emitted);
    debug_text_send(&t);
}

void cmd_cdrom_trace_clear(int id, const char*) {
    cdrom_debug_clear_trace();
    debug_reply_ok(id);
}

// Lists commands from newest to oldest. Unlike the trace dump it goes on back through the ring
// until count records have matched the frame range, so count limits matches, not records looked
// at.
void cmd_cdrom_command_history(int id, const char* json) {
    const int n = clamp_int(json_get_int(json, "count", 128), 1, int(CDROM_COMMAND_RECORDS));
    const int frame_lo = json_get_int(json, "frame_lo", -1), frame_hi = json_get_int(json, "frame_hi", -1);
    CdromCommandRecord* ring = nullptr;
    const uint64_t total = cdrom_debug_get_command_history(&ring);
    const uint64_t oldest = total > CDROM_COMMAND_RECORDS ? total - CDROM_COMMAND_RECORDS : 0;
    // The text is opened 640 bytes larger than this (384 + 256), so a record is begun only while
    // more than 640 bytes are free, and the array can still be closed after it.
    const size_t budget = size_t(n) * 640 - 384;
    DebugText t{};
    if (debug_text_open(&t, size_t(n) * 640 + 256) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                      (unsigned long long)total, (unsigned long long)oldest);
    int emitted = 0;
    // q stays one above the sequence number being read, so the unsigned loop can end at oldest 0
    // without wrapping. With total 3 it takes the values 3, 2 and 1 and reads records 2, 1 and 0.
    for (uint64_t q = total; ring && q > oldest && emitted < n && t.len < budget; q--) {
        const CdromCommandRecord& r = ring[(q - 1) % CDROM_COMMAND_RECORDS];
        if (r.seq != q - 1 || frame_outside(r.frame, frame_lo, frame_hi)) continue;
        debug_text_printf(&t, "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":%u,\"params\":[",
                          emitted ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.frame,
                          r.kind == 'C' ? "exec" : r.kind == 'Q' ? "queued" : "unknown", r.cmd, r.param_count);
        // At most 16 parameters are listed, while param_count above is printed as it was recorded.
        for (uint32_t i = 0; i < r.param_count && i < 16; i++) debug_text_printf(&t, "%s\"0x%02X\"", i ? "," : "", r.params[i]);
        debug_text_printf(&t,
                          "],\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
                          "\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\","
                          "\"reading\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\",\"queued\":%u,"
                          "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\"}",
                          r.status, r.request, r.irq_enable, r.irq_flag, r.mode, r.setloc_min, r.setloc_sec, r.setloc_sect,
                          r.read_min, r.read_sec, r.read_sect, r.read_cmd, r.reading, r.pending_cmd, r.pending_active,
                          r.queued_cmd, r.queued_active, r.func, r.store_pc, r.i_stat);
        emitted++;
    }
    debug_text_printf(&t, "],\"emitted\":%d}", emitted);
    debug_text_send(&t);
}

void cmd_cdrom_command_history_clear(int id, const char*) {
    cdrom_debug_clear_command_history();
    debug_reply_ok(id);
}

// Walks back from the newest sector like the command history, so with an lba it finds the latest
// deliveries of that sector wherever they are in the ring.
void cmd_cdrom_sector_history(int id, const char* json) {
    const int n = clamp_int(json_get_int(json, "count", 64), 1, int(CDROM_SECTOR_RECORDS));
    // Tells a request for sector 0 from one that gives no lba, since both leave the value at 0.
    int has_lba = 0;
    const uint32_t lba = json_get_hex(json, "lba", 0, &has_lba);
    CdromSectorRecord* ring = nullptr;
    const uint64_t total = cdrom_debug_get_sector_history(&ring);
    const uint64_t oldest = total > CDROM_SECTOR_RECORDS ? total - CDROM_SECTOR_RECORDS : 0;
    // As in the command history: 504 + 256 keeps more than 760 bytes free when a record is begun.
    const size_t budget = size_t(n) * 760 - 504;
    DebugText t{};
    if (debug_text_open(&t, size_t(n) * 760 + 256) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                      (unsigned long long)total, (unsigned long long)oldest);
    int emitted = 0;
    for (uint64_t q = total; ring && q > oldest && emitted < n && t.len < budget; q--) {
        const CdromSectorRecord& r = ring[(q - 1) % CDROM_SECTOR_RECORDS];
        if (r.seq != q - 1 || (has_lba && uint32_t(r.lba) != lba)) continue;
        // Limits the recorded length to the preview array before it is read. "bytes_len" is this
        // limited length, so it is always half the number of hex digits; the sector's own size is
        // in "size".
        const uint32_t bytes = std::min<uint32_t>(r.preview_length, CDROM_SECTOR_PREVIEW_BYTES);
        debug_text_printf(&t,
                          "%s{\"seq\":%llu,\"lba\":%d,\"size\":%u,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
                          "\"raw_mode\":\"0x%02X\",\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\","
                          "\"xa_coding\":\"0x%02X\",\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,"
                          "\"bytes_len\":%u,\"hex\":\"",
                          emitted ? "," : "", (unsigned long long)r.seq, r.lba, r.bytes, r.frame, r.mode, r.have_raw,
                          r.raw_mode, r.file, r.channel, r.submode, r.coding, r.entered_ring, r.xa_decoded, r.kept_out,
                          bytes);
        append_hex_bytes(&t, r.preview, bytes);
        debug_text_printf(&t, "\"}");
        emitted++;
    }
    debug_text_printf(&t, "],\"emitted\":%d}", emitted);
    debug_text_send(&t);
}

void cmd_cdrom_sector_history_clear(int id, const char*) {
    cdrom_debug_clear_sector_history();
    debug_reply_ok(id);
}

// Sizes the stack buffer, the longest len and the reply text together, so a change here keeps the
// three in step.
enum : uint32_t { SECTOR_DUMP_MAX = 2340 };

// Shows a range of the last sector's bytes, with the read position of the current sector beside
// it. Only the first copied bytes of the buffer are filled, and only those are printed.
void cmd_cdrom_sector_dump(int id, const char* json) {
    // A negative offset becomes 0 before the cast to unsigned. There is no upper limit here: the
    // offset goes on to the CD-ROM layer as it is.
    const int offset = std::max(json_get_int(json, "offset", 0), 0);
    const int len = clamp_int(json_get_int(json, "len", 128), 1, int(SECTOR_DUMP_MAX));
    uint8_t bytes[SECTOR_DUMP_MAX];
    CdromLastSectorInfo info{};
    // A negative result counts as nothing copied, so the command still answers ok:true, with len 0
    // and an empty hex string.
    const int copied = std::max(cdrom_debug_copy_last_sector(uint32_t(offset), uint32_t(len), bytes, &info), 0);
    DebugText t{};
    if (debug_text_open(&t, 2 * SECTOR_DUMP_MAX + 512) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t,
                      "{\"id\":%d,\"ok\":true,\"current\":{\"available\":%d,\"read_pos\":%u,\"size\":%u},"
                      "\"last\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
                      "\"offset\":%d,\"len\":%d,\"hex\":\"",
                      id, info.read_slot_pos < info.read_slot_size ? 1 : 0, info.read_slot_pos, info.read_slot_size,
                      info.last_sector_lba, info.last_sector_size, info.last_sector_frame, info.last_sector_mode,
                      info.last_sector_have_raw, offset, copied);
    append_hex_bytes(&t, bytes, uint32_t(copied));
    debug_text_printf(&t, "\"}");
    debug_text_send(&t);
}

// The reset comes before the statistics are read, so a request with reset 1 is answered with the
// values after it.
void cmd_cdrom_timing(int id, const char* json) {
    if (json_get_int(json, "reset", 0) == 1) cdrom_timing_reset();
    char stats[4096];
    stats[0] = '\0';
    cdrom_timing_stats_json(stats, sizeof stats);
    // The statistics are put inside this object behind a comma, so the layer has to supply bare
    // members with no braces around them. cmd_warm_cd_route relies on the same form.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, stats);
}

// Picks the newest tail records first and then applies the LBA range, so filtered records are not
// made up for by older ones. Each record is sent as it is read, so no text buffer limits the
// length of the dump.
void cmd_cdrom_timing_dump(int id, const char* json) {
    const int n = clamp_int(json_get_int(json, "tail", 1024), 1, int(CDROM_TIMING_RECORDS));
    const int lba_lo = json_get_int(json, "lba_lo", -1), lba_hi = json_get_int(json, "lba_hi", -1);
    const uint64_t total = cdrom_timing_total();
    const uint64_t oldest = total > CDROM_TIMING_RECORDS ? total - CDROM_TIMING_RECORDS : 0;
    const uint64_t start = uint64_t(n) >= total ? 0 : std::max<uint64_t>(total - uint64_t(n), oldest);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    bool first = true;
    for (uint64_t q = start; q < total; q++) {
        CdromTimingRecord r;
        // The getter copies the record out and reports whether it had one; a sequence number it
        // cannot supply leaves a gap in the list, not an error.
        if (!cdrom_timing_record(q, &r)) continue;
        if ((lba_lo >= 0 && r.lba < lba_lo) || (lba_hi >= 0 && r.lba > lba_hi)) continue;
        // One bit per stage, from bit 0: data, dma, pended, lost, irq_armed, intc_seen. Flags of
        // 0x33 set bits 0, 1, 4 and 5, so the sector reads as data, dma, irq_armed and intc_seen,
        // neither pended nor lost.
        const uint8_t f = r.flags;
        debug_server_send_fmt("%s{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,\"intc\":%llu,"
                              "\"data\":%u,\"dma\":%u,\"pended\":%u,\"lost\":%u,\"irq_armed\":%u,\"intc_seen\":%u}",
                              first ? "" : ",", (unsigned long long)r.seq, r.lba, r.frame,
                              (unsigned long long)r.scheduled, (unsigned long long)r.actual,
                              (unsigned long long)r.armed, (unsigned long long)r.exposed, f & 1, (f >> 1) & 1,
                              (f >> 2) & 1, (f >> 3) & 1, (f >> 4) & 1, (f >> 5) & 1);
        // Set only after a record has gone out, so skipped ones do not cause a leading comma.
        first = false;
    }
    debug_server_send_line("]}");
}

void cmd_cdrom_bursts(int id, const char* json) {
    // The upper limit is the size of the array below, and the two must change together.
    const int n = clamp_int(json_get_int(json, "count", 32), 1, 128);
    CdromReadBurst bursts[128];
    const int got = cdrom_get_bursts(bursts, n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%d,\"instant_max_per_frame\":%d,\"bursts\":[", id,
                          cdrom_get_burst_total(), cdrom_get_instant_rate());
    for (int i = 0; i < got; i++) {
        const CdromReadBurst& b = bursts[i];
        // Both end frames belong to the burst, hence the + 1: frames 100 to 109 make 10. The time
        // is the plain difference of the two stamps.
        debug_server_send_fmt("%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,\"rate\":%u,"
                              "\"divisor\":%u}",
                              i ? "," : "", b.first_frame, b.last_frame, b.last_frame - b.first_frame + 1,
                              (unsigned long long)(b.end_ms - b.start_ms), b.sectors, b.rate, b.divisor);
    }
    debug_server_send_line("]}");
}

// Sets the rate only for a positive n; a missing, zero or negative one makes this a query. Either
// way the reply reads the rate back from the layer, so it shows the value in force and not the one
// asked for.
void cmd_cdrom_instant_rate(int id, const char* json) {
    const int n = json_get_int(json, "n", 0);
    if (n > 0) cdrom_set_instant_rate(n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}", id, cdrom_get_instant_rate());
}

// The layer keeps no interrupt-code overwrite counters, so every value reads 0.
void cmd_cd_overwrite(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"overwrites\":0,\"first\":{\"prev_int\":0,\"new_int\":0,\"frame\":0},"
                          "\"last\":{\"prev_int\":0,\"new_int\":0,\"frame\":0}}",
                          id);
}

// Lists the newest DMA log entries from oldest to newest. "count" is the size of the window before
// the LBA range and max_entries are applied, so it can be larger than the number of entries
// listed.
void cmd_cd_read_log(int id, const char* json) {
    const int tail = json_get_int(json, "tail", 256);
    const int lba_lo = json_get_int(json, "lba_lo", -1), lba_hi = json_get_int(json, "lba_hi", -1);
    const int max_entries = json_get_int(json, "max_entries", 65536);
    const uint64_t total = cd_dma_log_get_total();
    uint64_t n = std::min<uint64_t>(total, 65536);
    // A negative tail means no limit beyond the 65536 above, and 0 gives an empty list. With total
    // 70000 and tail 256 the loop runs from 69744 to 69999.
    if (tail >= 0) n = std::min<uint64_t>(n, uint64_t(tail));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%llu,\"entries\":[", id,
                          (unsigned long long)total, (unsigned long long)n);
    int emitted = 0;
    // max_entries counts entries sent, not entries visited. As the walk starts at the old end,
    // reaching it leaves out the newest matches; 0 or less lists nothing.
    for (uint64_t q = total - n; q < total && emitted < max_entries; q++) {
        // Preset to -1 so that an entry the getter leaves untouched is skipped below; a logged
        // entry with LBA -1 is skipped as well.
        int32_t lba = -1;
        uint32_t dest = 0, size = 0;
        cd_dma_log_get_entry(q, &lba, &dest, &size);
        if (lba == -1 || (lba_lo >= 0 && lba < lba_lo) || (lba_hi >= 0 && lba > lba_hi)) continue;
        debug_server_send_fmt("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", emitted ? "," : "", lba, dest, size);
        emitted++;
    }
    debug_server_send_line("]}");
}

void cmd_warm_cd_route(int id, const char* json) {
    const int enable = json_get_int(json, "enable", -1);
    // Only an explicit 0 or 1 changes the setting. Any other value, like the -1 of a missing
    // argument, just reports the statistics, which are read after the change.
    if (enable == 0 || enable == 1) cdrom_warm_route_set_enabled(enable);
    char stats[2048];
    stats[0] = '\0';
    cdrom_warm_route_stats_json(stats, sizeof stats);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, stats);
}
