// Event ring and memory-card diagnostic rings.
//
// Three recorders for the debug services, none of which the emulation reads back: the event ring
// (interrupts, DMA and device queue events, the newest EVENT_RING_CAP of them, with the guest
// context of the moment), the card read summary (the first CARD_READ_SUMMARY_CAP completed card
// sector reads until a reset) and the card data-write watch (where a byte just read from a memory
// card lands in RAM: armed by the serial port, fired by the first RAM store of that byte).
//
// The event ring's records name the shard function in progress and whether the interpreter runs;
// both live above this folder, so the code cache tells where to ask (event_ring_set_sources).
// The event storage is allocated on the first record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" {

enum : uint16_t {
    EVENT_IRQ_DELIVER = 1,
    EVENT_IRQ_GATE = 2,
    EVENT_ISTAT_RAISE = 3,
    EVENT_ISTAT_CHANGE = 4,
    EVENT_DMA_KICK = 5,
    EVENT_DMA_DONE = 6,
    EVENT_MODE = 7,
    EVENT_DMA_SCHED = 8,
    EVENT_ENQ = 9,
    EVENT_DEQ = 10,
};

enum : uint32_t {
    EVENT_RING_CAP = 65536,
    EVENT_DUMP_DEFAULT = 256,
    CARD_READ_SUMMARY_CAP = 32,
    CARD_DATA_WRITES_CAP = 4096,
};

// Execution modes stamped on events.
enum : uint8_t { EVENT_MODE_STATIC = 1, EVENT_MODE_NATIVE_OVERLAY = 2, EVENT_MODE_INTERP = 3 };

struct EventRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t pc;    // last storing PC
    uint32_t func;  // guest function running
    uint32_t ovl;   // shard function in progress, 0 if none
    uint32_t istat, imask;
    uint32_t aux;
    uint16_t type;
    uint8_t mode;
    uint8_t detail;
};

struct CardReadSummary {
    uint64_t seq;
    uint64_t cycle;
    uint32_t func, pc;
    uint16_t sector;
    uint8_t slot, command, checksum, data_count;
    uint32_t dest;
    uint8_t data[16];
    uint32_t zero;
};

struct CardDataWrite {
    uint64_t seq;
    uint64_t cycle;
    uint32_t address;
    uint32_t pc;
    uint32_t func;
    uint32_t value;
    uint16_t state;
    uint8_t index;
    uint8_t width;
    uint8_t slot;
};

// Appends an event (with an extra value for the _aux form) to the event ring.
void event_ring_record(uint16_t kind, uint8_t detail);
void event_ring_record_aux(uint16_t kind, uint8_t detail, uint32_t aux);
void event_ring_clear(void);
// Events recorded in all.
uint64_t event_ring_total(void);
// The last min(total, cap) events oldest first, as a JSON array, to path (null: "event_ring.json");
// answers the records written or -1 when the file cannot be opened (a pipe, a device or a folder
// at the path is refused) or written.
int event_ring_dump_file(const char* path);
// The same array into an open stream (the debug server opens the client's path); answers the
// records written, or -1 when a write failed.
int event_ring_dump_stream(FILE* file);
// {"total":..,"events":[..]} with the last count events (EVENT_DUMP_DEFAULT when count <= 0),
// oldest first, as many as fit; answers the text length.
int event_ring_dump_json(char* buf, size_t size, int count);
// Where the shard function in progress and the interpreter's activity are read (null: none).
void event_ring_set_sources(uint32_t (*inprogress)(void), int (*interp_active)(void));

// Card read summary (the memory-card protocol reports each completed sector read).
void card_read_summary_record(uint8_t slot, uint8_t command, uint16_t sector, uint8_t checksum, uint8_t data_count,
                              const uint8_t* data16);
void card_read_summary_set_dest(uint32_t dest);
int card_read_summary_get(const CardReadSummary** out);
void card_read_summary_reset(void);

// Card data-write watch: the serial port arms it with the byte the guest just read; every RAM
// store passes the check, which answers 1 when it recorded (and disarmed). The check is inline so
// that a store pays one compare while the watch is not armed.
extern uint8_t g_card_data_writes_armed;
void card_data_writes_arm(uint8_t value, uint16_t state, uint8_t index, uint8_t slot);
int card_data_writes_record(uint32_t physical, uint32_t value, uint32_t width_bytes);
static inline int card_data_writes_check(uint32_t physical, uint32_t value, uint32_t width_bytes) {
    return g_card_data_writes_armed ? card_data_writes_record(physical, value, width_bytes) : 0;
}
int card_data_writes_get(const CardDataWrite** out, uint64_t* seq, uint32_t* head);
void card_data_writes_reset(void);

}  // extern "C"
