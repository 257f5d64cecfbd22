// Drives SIO0 through the guest bus the way a pad or card driver does: select a connector,
// write each byte, wait for it to shift and for the device's ACK, read the answer.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/temp_dir.h"

enum : uint32_t {
    SIO_WIRE_DATA = 0x1F801040,
    SIO_WIRE_STAT = 0x1F801044,
    SIO_WIRE_MODE = 0x1F801048,
    SIO_WIRE_CTRL = 0x1F80104A,
    SIO_WIRE_BAUD = 0x1F80104E,
    SIO_WIRE_BYTE_CYCLES = 1088,
    SIO_WIRE_ACK_CYCLES = 170,
    // TX enable, select, acknowledge, ACK interrupt enable; bit 13 picks the connector.
    SIO_WIRE_CTRL_SELECT = 0x1013,
};

struct SioWireByte {
    uint8_t rx;
    bool ack;  // interrupt 7 followed the byte
};

// A fresh machine: bus with a blank BIOS in dir, clock at 0, interrupts and SIO reset.
void sio_wire_boot(const TempDir& dir);
void sio_wire_select(int connector);
void sio_wire_deselect(void);
// One byte within the current selection; interrupt 7 is acknowledged first.
SioWireByte sio_wire_byte(uint8_t byte);
// Select, exchange every byte, deselect.
std::vector<SioWireByte> sio_wire_transfer(int connector, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> sio_wire_rx(const std::vector<SioWireByte>& bytes);
// How many bytes were acknowledged, and whether exactly all but the last were.
bool sio_wire_all_but_last_acked(const std::vector<SioWireByte>& bytes);
