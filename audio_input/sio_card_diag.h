// SIO0 diagnostics beyond the byte and interrupt rings: card transactions with their outcomes,
// the card hand-off ring, the arm audits, the pacing state, card and transmit counters, and the
// advance counts. The debug server's device commands read them; nothing in the emulation does.
//
// Records and rings live for the process (sio_init keeps them). The transaction ring keeps the
// last SIO_TXN_RING_CAP closed transactions (its storage taken at the first close); the hand-off
// ring the last SIO_HANDOFF_CAP events written while the hand-off is armed.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t { SIO_TXN_RING_CAP = 65536, SIO_TXN_MAX_BYTES = 256, SIO_HANDOFF_CAP = 256, SIO_PACE_VALUES = 16 };

enum : uint8_t {
    SIO_TXN_SUCCESS = 1,
    SIO_TXN_ABORT_RESELECT = 2,
    SIO_TXN_ABORT_RESET = 3,
    SIO_TXN_ABORT_SLOT = 4,
    SIO_TXN_ABORT_BAD_CMD = 5,
    SIO_TXN_ABORT_OTHER = 6,
};

enum : uint8_t {
    SIO_HANDOFF_TORN_READ = 1,
    SIO_HANDOFF_IRQ7_UNMASKED = 2,
    SIO_HANDOFF_IRQ7_MASKED = 3,
    SIO_HANDOFF_CARD_BYTE = 4,
    SIO_HANDOFF_ACK_IRQ = 5,
    SIO_HANDOFF_UNSTICK_PULSE = 6,
    SIO_HANDOFF_ACK_EARLY_DESELECT = 7,
    SIO_HANDOFF_ACK_DEFERRED = 8,
    SIO_HANDOFF_FORCED_IRQ = 9,
    SIO_HANDOFF_IMASK_HELD = 10,
};

struct SioCardTxn {
    uint32_t seq;
    int32_t byte_seq_open, byte_seq_last;
    uint32_t func_open, func_close;
    uint8_t slot, command;
    int16_t sector;          // -1 until known
    uint16_t card_starts;    // starts that found a card
    uint8_t state_at_close;
    uint8_t outcome;         // SIO_TXN_, 0 while open
    uint16_t bytes;
    uint8_t sent[SIO_TXN_MAX_BYTES];
    uint8_t received[SIO_TXN_MAX_BYTES];
};

struct SioCardHandoffEntry {
    uint8_t kind, value;
    uint16_t imask;  // I_MASK bits 0..10
    uint32_t store_pc, func;
    uint32_t word_a, word_b, word_c;  // the card driver's words at 0x800A6C10, 0x800B4E30, 0x800B4E38
    uint64_t cycle;
};

// Audit indexes: how writes armed (or failed to arm) an ACK interrupt, by device.
enum : int { SIO_AUDIT_NONE = 0, SIO_AUDIT_PAD = 1, SIO_AUDIT_CARD = 2 };
struct SioArmAudit {
    uint32_t total, armed, no_ack, irq_disabled;
    uint16_t ctrl, stat_before, stat_after;
    int32_t countdown;
};

// Values in order: 1, 64, shift active, shift remaining, byte queued, ACK pending, ACK remaining,
// bus owner, bus byte index, writes queued, writes dropped busy, 0, queued bytes moved into the
// shifter, of those while a card owned the bus, 0x01 bytes completed while the card sent data, 0.
struct SioPaceState {
    int64_t v[SIO_PACE_VALUES];
};

// No burst statistics are kept: the record reads zero.
struct SioBurstStats {
    uint64_t bursts, bytes, longest, last;
};

// Transactions: the ring (null before the first close) and its next position, whether one is
// open; returns the sequence.
uint32_t sio_get_card_txns(const SioCardTxn** ring, uint32_t* index, int* open);
const SioCardTxn* sio_get_card_txn_live(void);
// Hand-off ring; index and total count through the non-null pointers.
const SioCardHandoffEntry* sio_get_card_handoff(uint32_t* index, uint64_t* count);
uint32_t sio_card_handoff_cap(void);
int sio_card_handoff_armed(void);

// Arm audits: card, pad and no-device, each total, armed, no ACK, interrupt disabled, CTRL, STAT
// before and STAT after (21 values).
void sio_get_card_arm_audit(uint32_t out[21]);
int32_t sio_get_card_arm_countdown_after(void);
// Updates one audit (device SIO_AUDIT_CARD or SIO_AUDIT_PAD; anything else the no-device one).
void sio_card_arm_audit_record(int device, uint16_t ctrl, uint16_t stat_before, uint16_t stat_after, int armed,
                               int32_t countdown);

// Card counters.
uint32_t sio_get_mc_probe_count(void);  // 0x81 bytes that started a card exchange, no device active
uint32_t sio_get_mc_ack_count(void);    // starts that found a card
uint32_t sio_get_mc_cmd_count(void);    // card command bytes
uint32_t sio_get_mc_read_count(void);   // read commands accepted
uint32_t sio_get_mc_read_done(void);    // reads completed
uint32_t sio_get_mc_last_caller(void);  // guest function at the last counted start
uint32_t sio_get_mc_abort_count(void);
uint32_t sio_get_mc_abort_state(void);
uint32_t sio_get_mc_abort_ctrl(void);

// Transmit and pacing.
uint32_t sio_get_tx_gated(void);  // data writes dropped because transmit was off
uint32_t sio_get_last_ctrl_on_tx(void);
void sio_get_pace_state(SioPaceState* out);
void sio_get_burst_stats(SioBurstStats* out);
uint64_t sio_get_advance_called(void);    // sio_advance calls with cycles
uint64_t sio_get_advance_with_work(void); // of those, with timing active

// Test entry: empties the transaction and hand-off rings and zeroes every counter and audit.
void sio_card_diag_reset(void);

}  // extern "C"
