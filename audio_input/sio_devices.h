// What the port and the devices behind it say to each other. The port owns time and the
// registers; a device sees one completed byte at a time and answers with one byte and whether
// it pulls ACK. Only the SIO units include this header.
#pragma once

#include <cstdint>

struct SioReply {
    uint8_t byte;
    bool ack;
};

/* Pad protocol and multitap (sio_pad.cpp). */

void sio_pad_reset(void);           // every pad to its power-on state, exchange idle
void sio_pad_end_exchange(void);    // exchange back to its first byte
bool sio_pad_exchange_busy(void);   // past the address byte
SioReply sio_pad_step(uint8_t byte, int connector);
// The pads of a netplay session of 2..5 players (the port releases a pad exchange first).
void sio_pad_canonicalize(int players);

/* Memory-card protocol (sio_card.cpp). */

void sio_card_reset(void);          // live state and both slot records idle, FLAGs back to 0x08
bool sio_card_busy(void);           // the live state machine is not idle
int sio_card_state(void);
// A 0x81 starts a transaction on the slot; a new selection first takes the slot's FLAG (and
// drops a transaction of that slot put aside earlier) from its record.
void sio_card_begin(int slot, bool new_selection);
// Before a pad exchange takes the port: a live transaction is put aside in its slot record.
void sio_card_suspend(void);
// A byte that is neither 0x01 nor 0x81 opens the exchange: 1 when the slot's record holds a
// transaction of this slot, which becomes live again.
bool sio_card_resume(int slot);
SioReply sio_card_step(uint8_t byte);
// Port events that end a card exchange.
void sio_card_on_deselect(bool card_was_active);
void sio_card_on_reset(void);
// The guest wrote 0x81 while the port was selected.
void sio_card_arm_handoff(void);
// After each card ACK interrupt.
void sio_card_extend_deferral(void);

/* Snapshot (sio_snapshot.cpp). The SIO section as one record, in section order; the port, the
 * pad unit and the card unit each capture and restore their own fields of it. */

// One card state machine as the section holds it (the live one also stores its slot).
struct SioCardSnap {
    uint32_t state;
    uint8_t cmd;
    uint16_t sector;
    uint8_t msb, lsb;
    uint8_t data[128];
    uint32_t idx;
    uint8_t checksum, flag;
};

struct SioSnap {
    uint8_t tx_data, rx_data;
    uint16_t stat, mode, ctrl, baud;
    uint8_t pad_analog[5];
    uint8_t pad_connected;
    uint32_t pad_state, selected_slot;
    uint8_t pad_response[8];
    uint8_t pad_response_len, pad_response_idx, pad_current_cmd;
    uint8_t pad_in_config[5];
    uint16_t pad_type_req[5];
    SioCardSnap mc;
    uint32_t mc_slot;
    SioCardSnap records[2];
    uint32_t active_device, timing_active, shift_active;
    uint8_t shift_byte;
    uint32_t shift_remaining, tx_buffered;
    uint8_t tx_buffer;
    uint32_t shift_ack_irq_en, tx_buffer_ack_irq_en, pending_ack, ack_remaining, pending_ack_irq_en;
    uint32_t bus_owner, bus_byte_index;
    uint32_t irq_pending, irq_countdown, ack_visible_reads;
    uint8_t irq_source, irq_slot, irq_delay, irq_mc_state;
    uint32_t irq_byte_seq;
    uint8_t rumble_map[5][6];
    uint8_t rumble_small[5], rumble_large[5];
    // The pad tail: what the guest set that the older layouts leave out.
    uint8_t tail_version;
    uint8_t pad_mode_locked[5], pad_config_capable[5];
    uint8_t mtap_addr;
    uint8_t mtap_req_this[2], mtap_returned[2], mtap_next_mode[2];
    uint8_t pad_response_rest[26];  // reply bytes 8..33 (a multitap read-all frame is 34)
};

void sio_port_snap_get(SioSnap* s);
void sio_pad_snap_get(SioSnap* s);
void sio_card_snap_get(SioSnap* s);
// The restore, after the section has been checked; the pad unit derives its logical pad from the
// restored slot and multitap address, with_rumble false gives every pad the power-on actuator map,
// and with_tail false gives the mode locks and the multitap's read-all state their boot values.
void sio_port_snap_set(const SioSnap& s);
void sio_pad_snap_set(const SioSnap& s, bool with_rumble, bool with_tail);
void sio_card_snap_set(const SioSnap& s);
// Card states the machine has (0 idle .. 22), for the section check.
enum : uint32_t { SIO_CARD_STATE_LAST = 22 };
// The pad tail's layout version, and the longest reply the pad unit builds (a read-all frame).
enum : uint32_t { SIO_PAD_TAIL_VERSION = 1, SIO_PAD_REPLY_MAX = 34 };

/* Diagnostics (sio_diag.cpp): the port reports each byte and each interrupt 7. */
void sio_diag_note_byte(const SioTraceEntry& entry);
void sio_diag_note_irq(const SioIrqEntry& entry);
// The card unit's part of a trace entry: the states of the live machine and both slot records,
// and the transactions cut so far.
int sio_card_record_state(int slot);
uint32_t sio_card_abort_count(void);

/* Card diagnostics: the port's hand-off events (recorded only while the hand-off is armed) and
 * the reset of its own counters. */
void sio_card_handoff_note(uint8_t kind, uint8_t value);
void sio_port_diag_reset(void);
// The live card machine's data index and slot (for the data-write watch).
int sio_card_data_index(void);
uint8_t sio_card_slot(void);
