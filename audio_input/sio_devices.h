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
