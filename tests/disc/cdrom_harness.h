// Drives the CD-ROM controller from C++ the way the machine does: register accesses at the current
// cycle, and a service loop that advances the controller and the DMA controller in steps that end
// on the controller's next event (at most 16,384 cycles, as the clock's own service point). Every
// IRQ 2 request is recorded with its cycle.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "audio_input/spu.h"
#include "audio_input/spu_state.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "disc/cdrom.h"
#include "disc/cdrom_state.h"
#include "tests/support/cd_image_writer.h"
#include "tests/support/temp_dir.h"

enum : uint32_t {
    CD_REG0 = 0x1F801800,
    CD_REG1 = 0x1F801801,
    CD_REG2 = 0x1F801802,
    CD_REG3 = 0x1F801803,
};

class CdromHarness : public ::testing::Test {
protected:
    void SetUp() override {
        psx_cycles_reset_for_boot();
        interrupts_init();
        dma_init();
        g_i_stat = 0;
        cdrom_init("");  // no disc
        // The volume latches outlive cdrom_init, as on the console: every test starts from the
        // identity matrix.
        static const uint8_t identity[4] = {0x80, 0x00, 0x00, 0x80};
        std::memcpy(g_cd.cd_pending_vol, identity, 4);
        std::memcpy(g_cd.cd_decode_vol, identity, 4);
    }
    // The image goes with the test's directory: the drive is left empty for the process's next test.
    void TearDown() override { cdrom_init(""); }

    // Mounts an image written into the test's directory.
    void mount(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir_.write_file(name, bytes).string();
        cdrom_init(path.c_str());
        ASSERT_EQ(cdrom_has_disc(), 1);
    }

    uint64_t now() const { return psx_get_cycle_count(); }

    void bank(uint8_t b) { cdrom_write(CD_REG0, b); }
    void command(uint8_t cmd, std::initializer_list<uint8_t> params = {}) {
        bank(0);
        for (uint8_t p : params) cdrom_write(CD_REG2, p);
        cdrom_write(CD_REG1, cmd);
    }
    uint8_t flag() {
        bank(1);
        return uint8_t(cdrom_read(CD_REG3) & 7);
    }
    void ack(uint8_t bits = 0x1F) {
        bank(1);
        cdrom_write(CD_REG3, bits);
    }
    // The unread response bytes.
    std::vector<uint8_t> response() {
        std::vector<uint8_t> bytes;
        while (cdrom_read(CD_REG0) & 0x20) bytes.push_back(uint8_t(cdrom_read(CD_REG1)));
        return bytes;
    }
    void request_data(bool on) {
        bank(0);
        cdrom_write(CD_REG3, on ? 0x80 : 0x00);
    }

    // Runs the service loop for cycles cycles.
    void run(uint64_t cycles) { run_until(now() + cycles); }
    // Runs the service loop up to target, or only until the first IRQ 2 request when
    // stop_at_raise is set; true when a request was seen.
    bool run_until(uint64_t target, bool stop_at_raise = false) {
        const size_t seen = raises_.size();
        while (now() < target) {
            uint32_t step = cdrom_cycles_to_irq(0xFFFFFFFFu);
            const uint32_t dma = dma_cycles_to_internal_event();
            if (dma < step) step = dma;
            if (step > PSX_SERVICE_MAX_AHEAD) step = PSX_SERVICE_MAX_AHEAD;
            if (step == 0) step = 1;
            if (step > target - now()) step = uint32_t(target - now());
            psx_cycle_count += step;
            cdrom_advance(step);
            dma_advance(step);
            note_raise();
            if (stop_at_raise && raises_.size() > seen) return true;
        }
        return raises_.size() > seen;
    }
    // Runs until the next IRQ 2 request (at most limit cycles); its cycle, or 0.
    uint64_t run_to_irq(uint64_t limit = 40000000) {
        const size_t seen = raises_.size();
        return run_until(now() + limit, true) ? raises_[seen] : 0;
    }
    // Runs to the next IRQ 2 request and answers the interrupt code then set, with its bytes.
    uint8_t next_interrupt(std::vector<uint8_t>* bytes = nullptr, uint64_t limit = 40000000) {
        if (run_to_irq(limit) == 0) return 0;
        const uint8_t code = flag();
        if (bytes) *bytes = response();
        return code;
    }

    // Writes a command, runs to its first interrupt and acknowledges it; returns the code.
    uint8_t exchange(uint8_t cmd, std::initializer_list<uint8_t> params = {}) {
        command(cmd, params);
        const uint8_t code = next_interrupt();
        ack();
        return code;
    }

    // What reached the SPU's CD audio input and waits there, oldest frame first.
    static std::vector<int16_t> spu_cd_input() {
        std::vector<int16_t> out;
        uint32_t pos = (g_spu.cd_write_pos + SPU_CD_RING_FRAMES - g_spu.cd_frame_count) % SPU_CD_RING_FRAMES;
        for (uint32_t i = 0; i < g_spu.cd_frame_count; i++, pos = (pos + 1) % SPU_CD_RING_FRAMES) {
            out.push_back(g_spu.cd_ring[pos][0]);
            out.push_back(g_spu.cd_ring[pos][1]);
        }
        return out;
    }

    void note_raise() {
        if (g_i_stat & (1u << IRQ_CDROM)) {
            raises_.push_back(now());
            g_i_stat &= ~(1u << IRQ_CDROM);
        }
    }

    TempDir dir_;
    std::vector<uint64_t> raises_;
};
