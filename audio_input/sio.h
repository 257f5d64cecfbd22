// Serial port 0 (pads and memory cards) at 0x1F801040..0x1F80105F.
//
// One shifter serves both connectors. The guest selects a connector through CTRL and writes
// bytes to the data register; each byte takes 1,088 cycles to shift, the answering device (a
// pad, the multitap or a memory card) replies with one byte, and a device that wants the next
// byte pulls ACK 170 cycles later, which raises interrupt 7 when CTRL asked for it.
#pragma once

#include <cstdint>

extern "C" {

// Set while a byte is shifting or an ACK is on its way; the service loop may skip the port at 0.
extern int32_t g_sio_timing_active;
// Legacy configuration-mode answers for games that probe pads loosely (off by default).
extern int32_t g_pad_legacy_cfg;

/* Port. */

// Resets the port, the pads and both card state machines; keeps the multitap settings, the
// legacy switch and the card images.
void sio_init(void);
uint32_t sio_read(uint32_t address);
void sio_write(uint32_t address, uint32_t value);
// With 0: raise a due SIO interrupt and refresh the status (the bus calls it before I_STAT reads).
void sio_tick(int cycles);
// Walks the byte engine by 64 cycles (for callers without a clock of their own).
void sio_tick_quantum(void);
uint32_t sio_cycles_to_irq(uint32_t irq_mask);
void sio_advance(uint32_t cycles);
// Whether the next advance does work whatever its length (an ACK or a shift whose countdown has
// run out), which cycles-to-interrupt does not count as an event.
int sio_advance_work_waiting(void);
// Changes whenever the port exchanges data: progress of a memory-card exchange.
uint32_t sio_get_seq(void);

/* Snapshot: the port, pad and card state as one little-endian section of the machine state. */

enum : uint32_t {
    SIO_SNAPSHOT_BYTES = 637,
    SIO_SNAPSHOT_NO_TAIL_BYTES = 593,  // the older layout, without the pad tail
    SIO_SNAPSHOT_LEGACY_BYTES = 553,   // the oldest, without the rumble block either
};
// Where the blocks of the section end, for the netplay digest: registers, pads, cards, pacing,
// the whole section (the interrupt block, the rumble block and the pad tail after it have no
// entry of their own).
struct SioSnapshotEnds {
    uint32_t registers, pads, cards, pacing, total;
};
uint32_t sio_snapshot_bytes(void);
// Writes sio_snapshot_bytes() bytes; nothing with a null buffer.
void sio_snapshot_write(void* buffer);
// 1 restored; 0, with nothing changed, for a null buffer, a length other than 637, 593 or 553, or
// a field the port could not hold (the refusal names it). The layouts without the pad tail give
// mode locks and the multitap's read-all state their boot values and keep each pad's
// configuration capability as the host set it; the 553-byte one gives every pad the power-on
// actuator map and stopped motors as well.
int sio_snapshot_read(const void* buffer, uint32_t length);
void sio_snapshot_section_ends(SioSnapshotEnds* out);

/* Diagnostics: rings that live for the process (sio_init keeps them), written at every byte the
 * devices handle and every interrupt 7 the port raises; the entry after the last one written is
 * at the returned index. None of this changes what the guest sees. */

enum : uint32_t { SIO_TRACE_ENTRIES = 1u << 20, SIO_IRQ_ENTRIES = 1u << 20 };

struct SioTraceEntry {
    int32_t byte_seq;
    uint8_t sent, received;
    uint8_t card_state_before, card_state_after;
    uint8_t device_before, device_after;
    uint16_t ctrl;
    uint32_t func;         // guest function
    uint8_t aborted;       // a card transaction was cut during the byte
    uint8_t countdown;     // legacy countdown, clamped to 255
    uint8_t in_exception;  // a guest exception handler runs
    uint8_t guest_7514;    // the guest byte at 0x7514
    uint32_t sr;           // COP0 status
    uint8_t record_state[2];
};

struct SioIrqEntry {
    uint32_t irq_seq, byte_seq;
    uint32_t i_stat_before, i_stat_after;
    uint32_t card_state, device, ctrl, func, guest_7514;
    uint8_t source;  // 0 ACK, 1 legacy countdown
    uint8_t slot, delay;
};

// The byte trace and its next position; returns the byte sequence. Either pointer may be null.
uint32_t sio_get_trace(SioTraceEntry** ring, uint32_t* index);
// The interrupt ring and its next position; returns the interrupt sequence.
uint32_t sio_get_irq_ring(SioIrqEntry** ring, uint32_t* index);
// STAT, CTRL and the received byte without the side effects of a register read.
uint32_t sio_peek_stat(void);
uint32_t sio_peek_ctrl(void);
uint32_t sio_peek_rx_data(void);
// Legacy countdown flag and value, STAT, CTRL and whether a card state is busy, each through a
// non-null pointer (the fatal freeze dump reads these).
void sio_get_freeze_diag(int* pending, int* countdown, uint32_t* stat, uint32_t* ctrl, int* card_busy);
// The highest memory-card state met when a byte arrived; data-register writes.
uint32_t sio_get_mc_max_state(void);
uint32_t sio_get_tx_writes(void);

/* Memory-card hand-off. */

// Nonzero while a memory-card exchange is in progress on either slot.
int sio_card_protocol_active(void);
// Once per VBlank and every 256th full check point: runs a pending card unstick pulse.
void sio_owx_card_unstick_pump(void);
// Memory-card hand-off workaround: whether I_MASK bit 7 must stay set, and the bit-7 history.
int sio_card_should_hold_imask_bit7(void);
void sio_card_handoff_on_imask(uint32_t previous_mask, uint32_t new_mask);
// Whether a guest thread switch should wait for the card exchange to settle.
int sio_should_defer_thread_switch(void);
// Whether the GPU should hold presentation while a card exchange makes progress.
int sio_hold_present_for_card(void);

/* Pads: five logical pads 0..4; an index above 4 is ignored (getters return the neutral value).
 * Buttons are active low in the console's bit order; sticks are left X, left Y, right X, right Y. */

enum : uint32_t { SIO_PAD_COUNT = 5 };

void sio_set_pad_state(uint16_t buttons);
void sio_set_pad_state_slot(int pad, uint16_t buttons);
uint16_t sio_get_pad_buttons(void);
int sio_get_pad_buttons_slot(int pad);  // -1 out of range
void sio_set_pad_sticks(int pad, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_get_pad_sticks(int pad, uint8_t out[4]);
// Analog mode and sticks when the pad may be analog, else digital and centred.
void sio_set_pad_analog(int pad, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
// Mode change applied at the pad's next exchange, unless the guest holds the pad's mode.
void sio_request_pad_type(int pad, int analog);
int sio_get_pad_analog(int pad);
void sio_set_pad_connected(int pad, int on);
void sio_connect_pad(int pad);
int sio_get_pad_connected(int pad);
void sio_set_pad_config_capable(int pad, int on);
// Motor values the guest last sent to a connected pad, 0 and 0 otherwise.
void sio_get_pad_rumble(int pad, uint8_t* small_motor, uint8_t* large_motor);

void sio_set_multitap(int on);
int sio_get_multitap(void);
// Connector 1 when port is 1, else connector 0.
void sio_set_multitap_port(int port);
int sio_get_multitap_port(void);
void sio_set_multitap_analog(int on);
int sio_get_multitap_analog(void);
int sio_pad_on_multitap(int pad);
void sio_set_legacy_cfg(int on);
int sio_get_legacy_cfg(void);
// The pad set of a netplay session of 2..5 players (values outside are clamped).
void sio_netplay_canonicalize_session_pads(int players);

}  // extern "C"
