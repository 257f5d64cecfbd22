// Event ring and memory-card diagnostic rings (see event_ring.h).
//
// The event ring writes record seq at slot seq & (cap - 1); the dumps walk the last
// min(total, cap) slots oldest first. The card read summary appends until it is full and then
// drops until a reset; the data-write watch keeps a wrapping ring of the stores it caught.
#include "base/event_ring.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/cycle_clock.h"
#include "base/diag_hooks.h"
#include "base/exec_state.h"
#include "base/irq_lines.h"
#include "base/text_append.h"
#include "base/user_file.h"

enum : int32_t { EXEC_PHASE_NATIVE = 2 };
// Space that must remain before a record is added: up to 511 characters, a comma, the closing "]}"
// and the terminator.
enum : size_t { EVENT_JSON_RESERVE = 600 };

static EventRecord* s_events;  // EVENT_RING_CAP records, allocated on the first event
// Counts events since the last clear and is also the sequence number of the next one; the slot is
// derived from it.
static uint64_t s_seq;
static uint32_t (*s_inprogress)(void);
static int (*s_interp_active)(void);

static CardReadSummary s_card_reads[CARD_READ_SUMMARY_CAP];
static int32_t s_card_read_n;
static uint64_t s_card_read_seq;

static CardDataWrite s_card_writes[CARD_DATA_WRITES_CAP];
// The next slot to write, which is also the oldest record once the ring has wrapped.
static uint32_t s_card_write_head;
static uint64_t s_card_write_seq;
// A one-shot flag: arming sets it, and the first matching store or a reset clears it.
uint8_t g_card_data_writes_armed;
static uint8_t s_arm_value, s_arm_index, s_arm_slot;
static uint16_t s_arm_state;

/* ------------------------------------------------------------------ event ring */

void event_ring_set_sources(uint32_t (*inprogress)(void), int (*interp_active)(void)) {
    // Either source may be null: the overlay value is then recorded as 0 and the interpreter is
    // taken as inactive.
    s_inprogress = inprogress;
    s_interp_active = interp_active;
}

// The order decides: a nonzero overlay value or the native phase wins before the interpreter is
// asked, and static is what remains.
static uint8_t current_mode(uint32_t ovl) {
    if (ovl != 0 || g_exec_phase == EXEC_PHASE_NATIVE) return EVENT_MODE_NATIVE_OVERLAY;
    if (s_interp_active && s_interp_active()) return EVENT_MODE_INTERP;
    return EVENT_MODE_STATIC;
}

void event_ring_record_aux(uint16_t kind, uint8_t detail, uint32_t aux) {
    if (s_events == nullptr) {
        s_events = static_cast<EventRecord*>(std::calloc(EVENT_RING_CAP, sizeof(EventRecord)));
        // The event is dropped without advancing s_seq, and the next event tries the allocation
        // again.
        if (s_events == nullptr) return;
    }
    // The mask picks a slot correctly only while EVENT_RING_CAP is a power of two.
    EventRecord& e = s_events[s_seq & (EVENT_RING_CAP - 1)];
    e.seq = s_seq;
    e.cycle = psx_get_cycle_count();
    e.pc = g_debug_last_store_pc;
    e.func = g_debug_current_func_addr;
    e.ovl = s_inprogress ? s_inprogress() : 0;
    e.istat = g_i_stat;
    e.imask = g_i_mask;
    e.aux = aux;
    e.type = kind;
    // Uses the overlay value stored just above, so ovl must be filled in before the mode.
    e.mode = current_mode(e.ovl);
    e.detail = detail;
    s_seq++;
}

void event_ring_record(uint16_t kind, uint8_t detail) { event_ring_record_aux(kind, detail, 0); }

// Keeps the allocation for reuse; numbering starts again from 0.
void event_ring_clear(void) {
    s_seq = 0;
    if (s_events) std::memset(s_events, 0, EVENT_RING_CAP * sizeof(EventRecord));
}

uint64_t event_ring_total(void) { return s_seq; }

static const char* event_kind_name(uint16_t kind) {
    // The position in this table is the kind's number, so a new kind's name must go at its
    // matching index. Numbers past the end print as "NONE".
    static const char* const names[] = {"NONE",  "IRQ_DELIVER", "IRQ_GATE", "ISTAT_RAISE", "ISTAT_CHANGE", "DMA_KICK",
                                        "DMA_DONE", "MODE",   "DMA_SCHED", "ENQ",         "DEQ"};
    return kind < sizeof names / sizeof names[0] ? names[kind] : "NONE";
}

static const char* event_mode_name(uint8_t mode) {
    switch (mode) {
    case EVENT_MODE_STATIC: return "STATIC";
    case EVENT_MODE_NATIVE_OVERLAY: return "NATIVE_OVERLAY";
    case EVENT_MODE_INTERP: return "INTERP";
    default: return "UNKNOWN";
    }
}

// One record as JSON (at most 511 characters).
static int event_format(char* out, size_t size, const EventRecord& e) {
    return std::snprintf(out, size,
                         "{\"seq\":%llu,\"cycle\":%llu,\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
                         "\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"detail\":%u,\"aux\":\"0x%08X\"}",
                         (unsigned long long)e.seq, (unsigned long long)e.cycle, event_kind_name(e.type),
                         event_mode_name(e.mode), unsigned(e.pc), unsigned(e.func), unsigned(e.ovl), unsigned(e.istat),
                         unsigned(e.imask), unsigned(e.detail), unsigned(e.aux));
}

// Records held: the newest min(total, cap).
static uint64_t events_held(void) { return s_seq < EVENT_RING_CAP ? s_seq : uint64_t(EVENT_RING_CAP); }

// Returns the number of records written, or -1 if the file cannot be created, written or closed.
int event_ring_dump_file(const char* path) {
    FILE* f = user_file_create(path ? path : "event_ring.json");
    if (f == nullptr) return -1;
    const int n = event_ring_dump_stream(f);
    // Buffered data may reach the disk only at the close, so a failure there counts as a failed
    // dump. The close runs even when the stream already reported an error.
    return std::fclose(f) == 0 ? n : -1;
}

int event_ring_dump_stream(FILE* f) {
    const uint64_t n = s_events ? events_held() : 0;
    std::fputs("[", f);
    char line[512];
    for (uint64_t k = 0; k < n; k++) {
        // s_seq - n is the oldest record still held. With cap + 5 events recorded, n is cap and
        // the walk starts at sequence 5, in slot 5.
        event_format(line, sizeof line, s_events[(s_seq - n + k) & (EVENT_RING_CAP - 1)]);
        std::fputs(k ? ",\n" : "", f);
        std::fputs(line, f);
    }
    std::fputs("]\n", f);
    return std::ferror(f) ? -1 : int(n);
}

// Lists the newest count records, oldest first, with zero or less meaning the default number. The
// "total" field counts every event since the last clear, so it can exceed the number listed.
int event_ring_dump_json(char* buf, size_t size, int count) {
    if (buf == nullptr || size == 0) return 0;
    buf[0] = '\0';
    uint64_t want = count <= 0 ? uint64_t(EVENT_DUMP_DEFAULT) : uint64_t(count);
    const uint64_t held = s_events ? events_held() : 0;
    if (want > held) want = held;
    size_t len = text_appendf(buf, size, 0, "{\"total\":%llu,\"events\":[", (unsigned long long)s_seq);
    char line[512];
    for (uint64_t k = 0; k < want; k++) {
        // Stops before a record could be cut in half, which keeps the JSON well formed. As the
        // walk runs oldest first, a small buffer loses the newest records.
        if (len + EVENT_JSON_RESERVE >= size) break;
        event_format(line, sizeof line, s_events[(s_seq - want + k) & (EVENT_RING_CAP - 1)]);
        len = text_appendf(buf, size, len, "%s%s", k ? "," : "", line);
    }
    // Fits after any record: the length was below size - 600 before it and grew by at most 512,
    // which leaves more than 88 bytes.
    len = text_appendf(buf, size, len, "]}");
    return int(len);
}

/* ------------------------------------------------------------------ card read summary */

void card_read_summary_record(uint8_t slot, uint8_t command, uint16_t sector, uint8_t checksum, uint8_t data_count,
                              const uint8_t* data16) {
    // Once full, the earliest reads are kept and later ones ignored until a reset.
    if (s_card_read_n >= int32_t(CARD_READ_SUMMARY_CAP)) return;
    CardReadSummary& r = s_card_reads[s_card_read_n++];
    // Clears the whole entry so that dest is zero until card_read_summary_set_dest supplies it,
    // and the data is zero when none is passed.
    r = CardReadSummary{};
    r.seq = s_card_read_seq++;
    r.cycle = psx_get_cycle_count();
    r.func = g_debug_current_func_addr;
    r.pc = g_debug_last_store_pc;
    r.sector = sector;
    r.slot = slot;
    r.command = command;
    r.checksum = checksum;
    r.data_count = data_count;
    // Copies the full size of the data field whatever data_count says, so a non-null data16 must
    // point to at least that many bytes.
    if (data16) std::memcpy(r.data, data16, sizeof r.data);
}

// Completes the most recently stored entry, so it belongs after the matching record call; with no
// entries it does nothing.
void card_read_summary_set_dest(uint32_t dest) {
    if (s_card_read_n > 0) s_card_reads[s_card_read_n - 1].dest = dest;
}

// Hands out the live array, not a snapshot: later records and a reset show through the pointer.
int card_read_summary_get(const CardReadSummary** out) {
    if (out) *out = s_card_reads;
    return s_card_read_n;
}

void card_read_summary_reset(void) {
    s_card_read_n = 0;
    s_card_read_seq = 0;
    std::memset(s_card_reads, 0, sizeof s_card_reads);
}

/* ------------------------------------------------------------------ card data-write watch */

void card_data_writes_arm(uint8_t value, uint16_t state, uint8_t index, uint8_t slot) {
    g_card_data_writes_armed = 1;
    s_arm_value = value;
    s_arm_state = state;
    s_arm_index = index;
    s_arm_slot = slot;
}

int card_data_writes_record(uint32_t physical, uint32_t value, uint32_t width_bytes) {
    // Compares just the low byte, whatever the store's width: a word 0x12345678 matches an armed
    // 0x78. A store that does not match leaves the watch armed.
    if (!g_card_data_writes_armed || uint8_t(value) != s_arm_value) return 0;
    CardDataWrite& w = s_card_writes[s_card_write_head];
    w.seq = s_card_write_seq++;
    w.cycle = psx_get_cycle_count();
    w.address = physical;
    w.pc = g_debug_last_store_pc;
    w.func = g_debug_current_func_addr;
    w.value = value;
    w.state = s_arm_state;
    w.index = s_arm_index;
    w.width = uint8_t(width_bytes);
    w.slot = s_arm_slot;
    s_card_write_head = (s_card_write_head + 1) % CARD_DATA_WRITES_CAP;
    // One capture per arming, so later stores of the same byte are ignored until the watch is
    // armed again.
    g_card_data_writes_armed = 0;
    return 1;
}

// Returns how many slots hold records. While seq is below the cap the oldest is slot 0; after that
// it is the slot at head, and reading wraps round from there.
int card_data_writes_get(const CardDataWrite** out, uint64_t* seq, uint32_t* head) {
    if (out) *out = s_card_writes;
    if (seq) *seq = s_card_write_seq;
    if (head) *head = s_card_write_head;
    return int(s_card_write_seq < CARD_DATA_WRITES_CAP ? s_card_write_seq : uint64_t(CARD_DATA_WRITES_CAP));
}

void card_data_writes_reset(void) {
    std::memset(s_card_writes, 0, sizeof s_card_writes);
    s_card_write_seq = 0;
    s_card_write_head = 0;
    // Also cancels a pending watch, so a store after the reset is not recorded until the next
    // arming.
    g_card_data_writes_armed = 0;
}
