// Byte-by-byte SIO0 exchanges through the guest bus, with the shift and ACK waits a driver makes.
#include "tests/support/sio_wire.h"

#include "audio_input/sio.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"

// Plays the driver's side of SIO0 through register accesses and a clock advanced by hand. Boot
// comes first, then a select, any byte exchanges and a deselect. The control word of the current
// selection lives in this static, which the select sets and each byte exchange writes again.
static uint16_t s_ctrl;

void sio_wire_boot(const TempDir& dir) {
    memory_init(dir.write_file("bios.bin", std::vector<uint8_t>(PSX_BIOS_SIZE)).c_str());
    psx_cycles_reset_for_boot();
    interrupts_init();
    sio_init();
    g_i_stat = 0;
    g_i_mask = 0;
    s_ctrl = 0;
}

void sio_wire_select(int connector) {
    s_ctrl = uint16_t(SIO_WIRE_CTRL_SELECT | (connector ? 0x2000 : 0));
    psx_write_half(SIO_WIRE_CTRL, s_ctrl);
}

void sio_wire_deselect(void) {
    s_ctrl = 0;
    psx_write_half(SIO_WIRE_CTRL, 0);
}

SioWireByte sio_wire_byte(uint8_t byte) {
    // Writing I_STAT clears the bits given as 0, so only interrupt 7 is dropped and other pending
    // ones stay.
    psx_write_word(PSX_IO_I_STAT, ~(1u << IRQ_SIO));
    psx_write_half(SIO_WIRE_CTRL, s_ctrl);
    psx_write_byte(SIO_WIRE_DATA, byte);
    psx_advance_cycles(SIO_WIRE_BYTE_CYCLES);
    // Read after the shift time but before the ACK wait, whose outcome is taken from I_STAT below.
    const uint8_t rx = psx_read_byte(SIO_WIRE_DATA);
    psx_advance_cycles(SIO_WIRE_ACK_CYCLES);
    return {rx, (psx_read_word(PSX_IO_I_STAT) & (1u << IRQ_SIO)) != 0};
}

std::vector<SioWireByte> sio_wire_transfer(int connector, const std::vector<uint8_t>& bytes) {
    std::vector<SioWireByte> out;
    sio_wire_select(connector);
    for (uint8_t b : bytes) out.push_back(sio_wire_byte(b));
    sio_wire_deselect();
    return out;
}

std::vector<uint8_t> sio_wire_rx(const std::vector<SioWireByte>& bytes) {
    std::vector<uint8_t> rx;
    for (const SioWireByte& b : bytes) rx.push_back(b.rx);
    return rx;
}

bool sio_wire_all_but_last_acked(const std::vector<SioWireByte>& bytes) {
    // Three bytes must give the flags true, true, false; an empty exchange fails.
    for (size_t i = 0; i < bytes.size(); i++)
        if (bytes[i].ack != (i + 1 < bytes.size())) return false;
    return !bytes.empty();
}
