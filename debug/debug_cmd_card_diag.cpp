// Memory-card diagnostics commands over the SIO layer's records: card transactions, the hand-off
// ring, the card data-write watch and the card read summary; and the port's state, arm audits and
// pacing. Dumps are streamed: the head, every piece and every separating comma go out as sends
// of their own.
#include <algorithm>
#include <cstdio>

#include "audio_input/sio.h"
#include "audio_input/sio_card_diag.h"
#include "base/event_ring.h"
#include "debug/debug_json_args.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/trace_commands.h"

namespace {

// The STOP values are the text length past which no further entry is begun. They sit about 512
// bytes below the TEXT capacities, room for one last entry and the closing brackets.
enum : uint32_t {
    CARD_DATA_WRITES_ENTRIES = CARD_DATA_WRITES_CAP,
    CARD_DATA_WRITES_TEXT = 65536,
    CARD_DATA_WRITES_STOP = 65024,
    CARD_READ_SUMMARY_TEXT = 16384,
    CARD_READ_SUMMARY_STOP = 15871,
};

// The table is indexed by the outcome value, so its order must match the SIO layer's outcomes up
// to SIO_TXN_ABORT_OTHER, the last one it covers. A new outcome needs a name here and a new bound.
const char* end_reason_name(uint8_t outcome) {
    static const char* const kNames[] = {"open",       "success",       "abort_reselect", "abort_reset",
                                         "abort_slot", "abort_bad_cmd", "abort_other"};
    return outcome <= SIO_TXN_ABORT_OTHER ? kNames[outcome] : "unknown";
}

// Works like end_reason_name, but kind 0 and kinds past the table both read "?", so the output
// does not tell them apart.
const char* handoff_name(uint8_t kind) {
    static const char* const kNames[] = {"?",         "probe_abort", "b7_set",           "b7_clear",
                                         "tx",        "card_ack",    "unstick",          "select_flush_ack",
                                         "ack_deferred_istat7", "nest_irq_pulse", "b7_hold"};
    return kind <= SIO_HANDOFF_IMASK_HELD ? kNames[kind] : "?";
}

// Opens with a comma, so it must follow another member of the same object. Bytes 81 and 52 under
// "tx" come out as ,"tx":["0x81","0x52"]; n of 0 gives an empty array.
void send_bytes(const char* key, const uint8_t* bytes, uint32_t n) {
    debug_server_send_fmt(",\"%s\":[", key);
    for (uint32_t i = 0; i < n; i++) debug_server_send_fmt(i ? ",\"0x%02X\"" : "\"0x%02X\"", bytes[i]);
    debug_server_send_line("]");
}

// Sends one transaction as a complete object. first must be true just for the first object of the
// array, whether closed or live, since the separating comma is sent from here.
void send_txn(const SioCardTxn& t, bool live, bool first) {
    if (!first) debug_server_send_line(",");
    // A negative sector is printed as 0x0000, so in the dump it looks the same as sector 0.
    const int sector = t.sector < 0 ? 0 : t.sector;
    debug_server_send_fmt("{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,"
                          "\"acks\":%u,\"start_byte_seq\":%d,\"end_byte_seq\":%d,\"start_func\":\"0x%08X\","
                          "\"end_func\":\"0x%08X\",\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s",
                          t.seq, t.slot, t.command, unsigned(sector) & 0xFFFF, t.bytes, t.card_starts, t.byte_seq_open,
                          t.byte_seq_last, t.func_open, t.func_close, end_reason_name(t.outcome), t.state_at_close,
                          live ? "true" : "false");
    // The arrays stop at the record's capacity while "bytes" above keeps the full count, so a long
    // transaction can report more bytes than it lists.
    const uint32_t n = std::min<uint32_t>(t.bytes, SIO_TXN_MAX_BYTES);
    send_bytes("tx", t.sent, n);
    send_bytes("rx", t.received, n);
    debug_server_send_line("}");
}

const char* bus_owner_name(int64_t owner) {
    return owner == 0 ? "none" : owner == 1 ? "card" : owner == 2 ? "pad" : "unknown";
}

// a points at one device's seven values: four counts, then the last control word and the status
// before and after it, cut to 16 bits to fit their four hex digits.
void append_audit(DebugText* t, const char* name, const uint32_t* a, bool last) {
    debug_text_printf(t,
                      "\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,\"ctrl_last\":\"0x%04X\","
                      "\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}%s",
                      name, a[0], a[1], a[2], a[3], a[4] & 0xFFFF, a[5] & 0xFFFF, a[6] & 0xFFFF, last ? "" : ",");
}

}  // namespace

// Sends the newest closed transactions, oldest first, then the one still open. The slot filter
// works inside the newest count transactions and does not look further back for more matches, so
// "count" is the window size and "emitted" the number really sent.
void cmd_card_txn_dump(int id, const char* json) {
    const uint32_t count = uint32_t(clamp_int(json_get_int(json, "count", 16), 1, int(SIO_TXN_RING_CAP)));
    const int slot = json_get_int(json, "slot", -1);
    const SioCardTxn* ring = nullptr;
    uint32_t index = 0;
    int open = 0;
    const uint32_t total = sio_get_card_txns(&ring, &index, &open);
    const uint32_t n = ring ? std::min(std::min<uint32_t>(total, SIO_TXN_RING_CAP), count) : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%u,"
                          "\"entries\":[",
                          id, total, open ? "true" : "false", slot, n);
    uint32_t emitted = 0;
    for (uint32_t k = 0; k < n; k++) {
        // index is one past the newest record, so the window starts n places before it. The
        // capacity is added first so that the unsigned subtraction cannot wrap. In a ring of 64
        // with index 2 and n 5, the places read are 61, 62, 63, 0 and 1.
        const SioCardTxn& t = ring[(index + SIO_TXN_RING_CAP - n + k) % SIO_TXN_RING_CAP];
        if (slot >= 0 && t.slot != uint32_t(slot)) continue;
        send_txn(t, false, emitted++ == 0);
    }
    // The open transaction comes on top of count. It shares emitted with the loop, so it gets a
    // comma only when a closed one went out before it.
    const SioCardTxn* live = open ? sio_get_card_txn_live() : nullptr;
    if (live && (slot < 0 || live->slot == uint32_t(slot))) send_txn(*live, true, emitted++ == 0);
    debug_server_send_fmt("],\"emitted\":%u}", emitted);
}

// Sends the newest hand-off entries, oldest first. The count is not clamped at the bottom: a zero
// or negative one just gives an empty list.
void cmd_card_handoff(int id, const char* json) {
    const int count = json_get_int(json, "count", 64);
    uint32_t index = 0;
    uint64_t total = 0;
    const SioCardHandoffEntry* ring = sio_get_card_handoff(&index, &total);
    const uint32_t cap = sio_card_handoff_cap();
    // Compared as signed 64-bit values, so a negative count stays negative instead of becoming a
    // huge unsigned one.
    const int64_t n = std::min<int64_t>(std::min<int64_t>(count, cap), int64_t(total));
    // With no ring, or a capacity of 0, shown is 0 and the modulo by cap in the loop is not
    // reached.
    const int shown = ring && n > 0 ? int(n) : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu,\"count\":%d,\"entries\":[", id,
                          sio_card_handoff_armed(), (unsigned long long)total, shown);
    for (int k = 0; k < shown; k++) {
        const SioCardHandoffEntry& e = ring[(index + cap - uint32_t(shown) + uint32_t(k)) % cap];
        if (k) debug_server_send_line(",");
        debug_server_send_fmt("{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\","
                              "\"func\":\"0x%08X\",\"a6c10\":\"0x%08X\",\"b4e30\":\"0x%08X\",\"b4e38\":\"0x%08X\","
                              "\"cyc\":%llu}",
                              handoff_name(e.kind), e.value, e.imask & 0x7FF, e.store_pc, e.func, e.word_a, e.word_b,
                              e.word_c, (unsigned long long)e.cycle);
    }
    debug_server_send_line("]}");
}

// Builds the whole reply in one text before sending it, unlike the streamed dumps above. The head,
// with "count", is written before the entries, so when the text fills up the list is shorter than
// that count.
void cmd_card_data_writes(int id, const char* json) {
    const uint32_t count = uint32_t(clamp_int(json_get_int(json, "count", 256), 1, int(CARD_DATA_WRITES_ENTRIES)));
    const CardDataWrite* ring = nullptr;
    uint64_t total = 0;
    uint32_t head = 0;
    const uint32_t held = uint32_t(card_data_writes_get(&ring, &total, &head));
    const uint32_t n = std::min(count, held);
    DebugText t{};
    if (debug_text_open(&t, CARD_DATA_WRITES_TEXT) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%u,\"entries\":[", id,
                      (unsigned long long)total, held, n);
    // Entries go from oldest to newest, so a stop at the text limit leaves out the newest ones;
    // asking for a smaller count brings them back into reach.
    for (uint32_t k = 0; ring && k < n && t.len < CARD_DATA_WRITES_STOP; k++) {
        // head is one past the newest entry, and the wrap works as in cmd_card_txn_dump.
        const CardDataWrite& w = ring[(head + CARD_DATA_WRITES_ENTRIES - n + k) % CARD_DATA_WRITES_ENTRIES];
        debug_text_printf(&t,
                          "%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,"
                          "\"mc_state\":%u,\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
                          k ? "," : "", (unsigned long long)w.seq, (unsigned long long)w.cycle, w.address, w.value,
                          w.width, w.state, w.index, w.slot, w.pc, w.func);
    }
    debug_text_printf(&t, "]}");
    debug_text_send(&t);
}

void cmd_card_data_writes_reset(int id, const char*) {
    card_data_writes_reset();
    debug_reply_ok(id);
}

// Lists the summaries from index 0 up with no ring arithmetic, and takes no count: the text limit
// is the one thing that shortens the list.
void cmd_card_read_summary(int id, const char*) {
    const CardReadSummary* reads = nullptr;
    const int n = card_read_summary_get(&reads);
    DebugText t{};
    if (debug_text_open(&t, CARD_READ_SUMMARY_TEXT) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"count\":%d,\"cap\":%u,\"entries\":[", id, n,
                      static_cast<unsigned>(CARD_READ_SUMMARY_CAP));
    for (int k = 0; reads && k < n && t.len <= CARD_READ_SUMMARY_STOP; k++) {
        const CardReadSummary& r = reads[k];
        // 32 hex digits and the terminator. Each snprintf writes two digits and a terminator that
        // the next one overwrites; the last terminator lands on peek[32]. The first 16 data bytes
        // are shown whatever data_count says.
        char peek[33];
        for (int i = 0; i < 16; i++) std::snprintf(peek + 2 * i, 3, "%02X", r.data[i]);
        debug_text_printf(&t,
                          "%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":"
                          "\"0x%02X\",\"data_idx\":%u,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\","
                          "\"dest_ram\":\"0x%08X\",\"data_peek\":\"%s\"}",
                          k ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.slot, r.command,
                          r.sector, r.checksum, r.data_count, r.func, r.pc, r.dest, peek);
    }
    debug_text_printf(&t, "]}");
    debug_text_send(&t);
}

void cmd_card_read_summary_reset(int id, const char*) {
    card_read_summary_reset();
    debug_reply_ok(id);
}

// Each value comes from a getter call of its own, not from one snapshot, and is matched to its key
// by position alone: a new key needs its argument in the same place. The masks cut values to the
// digits their field prints.
void cmd_sio_state(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\","
        "\"pad_buttons\":\"0x%04X\",\"mc_probes\":%u,\"mc_acks\":%u,\"mc_cmds\":%u,\"mc_reads\":%u,\"mc_read_done\":%u,"
        "\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%u,\"mc_abort_state\":%u,\"mc_abort_ctrl\":\"0x%04X\","
        "\"mc_max_state\":%u,\"tx_writes\":%u,\"tx_gated\":%u,\"last_ctrl_on_tx\":\"0x%04X\"}",
        id, sio_peek_stat() & 0xFFFF, sio_peek_ctrl() & 0xFFFF, sio_peek_rx_data() & 0xFF, sio_get_pad_buttons(),
        sio_get_mc_probe_count(), sio_get_mc_ack_count(), sio_get_mc_cmd_count(), sio_get_mc_read_count(),
        sio_get_mc_read_done(), sio_get_mc_last_caller(), sio_get_mc_abort_count(), sio_get_mc_abort_state(),
        sio_get_mc_abort_ctrl() & 0xFFFF, sio_get_mc_max_state(), sio_get_tx_writes(), sio_get_tx_gated(),
        sio_get_last_ctrl_on_tx() & 0xFFFF);
}

void cmd_sio_arm_audit(int id, const char*) {
    // Three devices with seven values each: card from 0, pad from 7, none from 14, as append_audit
    // is handed them below.
    uint32_t a[21];
    sio_get_card_arm_audit(a);
    DebugText t{};
    if (debug_text_open(&t, 1024) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%d,\"by_device\":{", id,
                      sio_get_card_arm_countdown_after());
    append_audit(&t, "card", a, false);
    append_audit(&t, "pad", a + 7, false);
    append_audit(&t, "none", a + 14, true);
    debug_text_printf(&t, "}}");
    debug_text_send(&t);
}

// The model, shift, acknowledge, bus and counter values come from one snapshot array;
// timing_active is read straight from the global.
void cmd_pace_state(int id, const char*) {
    SioPaceState p{};
    sio_get_pace_state(&p);
    const int64_t* v = p.v;
    // The arguments pick fixed places of v, and v[11] is not reported, so the indexes step from 10
    // to 12. The two cross_device values are constant zeros in the format and take no argument.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%lld,\"timing_active\":%lld,"
        "\"shift_active\":%lld,\"shift_remaining\":%lld,\"tx_buffered\":%lld,\"ack_active\":%lld,"
        "\"ack_remaining\":%lld,\"bus_owner\":\"%s\",\"bus_byte_index\":%lld,\"tx_writes_buffered\":%lld,"
        "\"tx_writes_dropped_busy\":%lld,\"tx_writes_dropped_cross_device\":0,\"tx_buffer_promoted\":%lld,"
        "\"tx_buffer_promoted_during_card\":%lld,\"pad_byte_processed_in_card_data\":%lld,"
        "\"cross_device_pad_during_card\":0}",
        id, v[0] == 1 ? "cycle_paced" : "access_legacy", (long long)v[1], (long long)g_sio_timing_active,
        (long long)v[2], (long long)v[3], (long long)v[4], (long long)v[5], (long long)v[6], bus_owner_name(v[7]),
        (long long)v[8], (long long)v[9], (long long)v[10], (long long)v[12], (long long)v[13], (long long)v[14]);
}
