// SPU registers and transfers: volume reads and the current-volume mirror, status, the FIFO and
// DMA channel 4 paths with their wrap at the end of sound RAM, and interrupt 9 from every access
// that checks the IRQ address.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "audio_input/spu.h"
#include "audio_input/spu_shadow.h"
#include "audio_input/spu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"

namespace {

constexpr uint32_t kReg = SPU_REG_BASE;

void reg_write(uint32_t index, uint16_t value) { spu_write(kReg + 2 * index, value); }
uint16_t reg_read(uint32_t index) { return uint16_t(spu_read(kReg + 2 * index)); }

class SpuRegisterTest : public ::testing::Test {
protected:
    void SetUp() override {
        spu_init();
        g_i_stat = 0;
    }
    // Whether interrupt 9 was raised since the last call.
    static bool take_irq9() {
        const bool raised = (g_i_stat & (1u << IRQ_SPU)) != 0;
        g_i_stat &= ~(1u << IRQ_SPU);
        return raised;
    }
};

TEST_F(SpuRegisterTest, VolumeReadsMirrorAndEffectiveValues) {
    struct Case {
        uint16_t written;
        int32_t effective;
        uint16_t mirror;
    } cases[] = {
        {0x3FFF, 0x7FFE, 0x7FFE},
        {0x4000, -32768, 0x8000},
        {0x1234, 0x2468, 0x2468},
        {0x7FFF, -2, 0xFFFE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "0x" << std::hex << c.written);
        reg_write(2 * SPU_VOICE_REGS + SPU_V_VOL_L, c.written);
        EXPECT_EQ(reg_read(2 * SPU_VOICE_REGS + SPU_V_VOL_L), c.written);
        EXPECT_EQ(spu_effective_volume(c.written, g_spu.sweep_voice_env[2][0]), c.effective);
        EXPECT_EQ(spu_read(SPU_VOLUME_MIRROR_BASE + 4 * 2), c.mirror);
        reg_write(SPU_R_MAIN_R, c.written);
        EXPECT_EQ(reg_read(SPU_R_MAIN_R), c.written);
        EXPECT_EQ(reg_read(SPU_R_CUR_MAIN_R), c.mirror);
    }
    // In sweep mode the register and the mirror read the sweep level, which starts from the last
    // fixed level.
    reg_write(2 * SPU_VOICE_REGS + SPU_V_VOL_R, 0x1000);
    reg_write(2 * SPU_VOICE_REGS + SPU_V_VOL_R, 0x8000 | 0x7F);
    EXPECT_EQ(reg_read(2 * SPU_VOICE_REGS + SPU_V_VOL_R), 0x2000);
    EXPECT_EQ(spu_read(SPU_VOLUME_MIRROR_BASE + 4 * 2 + 2), 0x2000u);
    g_spu.sweep_voice_env[2][1].level = 0x1357;
    EXPECT_EQ(reg_read(2 * SPU_VOICE_REGS + SPU_V_VOL_R), 0x1357);
    // Mirror writes are ignored; addresses outside the SPU read 0.
    spu_write(SPU_VOLUME_MIRROR_BASE + 4 * 2, 0x5555);
    EXPECT_EQ(spu_read(SPU_VOLUME_MIRROR_BASE + 4 * 2), 0xFFFEu);
    EXPECT_EQ(spu_read(SPU_VOLUME_MIRROR_BASE + 4 * SPU_VOICE_COUNT), 0u);
    EXPECT_EQ(spu_read(0x1F801BFE), 0u);
}

TEST_F(SpuRegisterTest, StatusMirrorsCtrlAndIrqFlagAndCaptureHalf) {
    reg_write(SPU_R_CTRL, 0xC03F);
    EXPECT_EQ(reg_read(SPU_R_STATUS), 0x003F | 0x0080);
    reg_write(SPU_R_CTRL, 0x8011);
    EXPECT_EQ(reg_read(SPU_R_STATUS), 0x0011);
    g_spu.irq_flag = 1;
    g_spu.capture_pos = 0x200;
    EXPECT_EQ(reg_read(SPU_R_STATUS), 0x0011 | 0x0040 | 0x0800);
    // Status writes are only stored.
    reg_write(SPU_R_STATUS, 0xFFFF);
    EXPECT_EQ(g_spu.spu_regs[SPU_R_STATUS], 0xFFFF);
    EXPECT_EQ(reg_read(SPU_R_STATUS), 0x0011 | 0x0040 | 0x0800);
}

TEST_F(SpuRegisterTest, FifoAndDmaMoveDataAndWrapAtTheEndOfSoundRam) {
    reg_write(SPU_R_TRANSFER_ADDR, 0x1000 / 8);
    reg_write(SPU_R_TRANSFER_FIFO, 0xBEEF);
    reg_write(SPU_R_TRANSFER_FIFO, 0x1234);
    spu_dma_write(0xA1B2C3D4);
    EXPECT_EQ(g_spu.transfer_addr, 0x1008u);
    const uint8_t expected[] = {0xEF, 0xBE, 0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1};
    EXPECT_EQ(0, memcmp(spu_get_ram() + 0x1000, expected, sizeof expected));
    reg_write(SPU_R_TRANSFER_ADDR, 0x1000 / 8);
    EXPECT_EQ(spu_dma_read(), 0x1234BEEFu);
    EXPECT_EQ(spu_dma_read(), 0xA1B2C3D4u);
    EXPECT_EQ(spu_dma_ready(), 1);

    // A FIFO write at 0x7FFFE writes both bytes and wraps to 0.
    reg_write(SPU_R_TRANSFER_ADDR, 0x7FFF8 / 8);
    for (int i = 0; i < 3; i++) reg_write(SPU_R_TRANSFER_FIFO, 0x1111);
    EXPECT_EQ(g_spu.transfer_addr, 0x7FFFEu);
    reg_write(SPU_R_TRANSFER_FIFO, 0xCDAB);
    EXPECT_EQ(spu_get_ram()[0x7FFFE], 0xAB);
    EXPECT_EQ(spu_get_ram()[0x7FFFF], 0xCD);
    EXPECT_EQ(g_spu.transfer_addr, 0u);

    // A DMA word at 0x7FFFE is dropped (a read gives 0) and the address wraps to 2.
    reg_write(SPU_R_TRANSFER_ADDR, 0x7FFF8 / 8);
    for (int i = 0; i < 3; i++) reg_write(SPU_R_TRANSFER_FIFO, 0x2222);
    spu_get_ram()[0] = 0x77;
    spu_dma_write(0xFFFFFFFF);
    EXPECT_EQ(g_spu.transfer_addr, 2u);
    EXPECT_EQ(spu_get_ram()[0x7FFFE], 0xAB);
    EXPECT_EQ(spu_get_ram()[0], 0x77);
    reg_write(SPU_R_TRANSFER_ADDR, 0x7FFF8 / 8);
    for (int i = 0; i < 3; i++) reg_write(SPU_R_TRANSFER_FIFO, 0x2222);
    EXPECT_EQ(spu_dma_read(), 0u);
    EXPECT_EQ(g_spu.transfer_addr, 2u);
    // A DMA word that ends exactly at the last byte still moves.
    reg_write(SPU_R_TRANSFER_ADDR, 0x7FFF8 / 8);
    spu_dma_write(0x01020304);
    spu_dma_write(0x05060708);
    EXPECT_EQ(spu_get_ram()[0x7FFFF], 0x05);
    EXPECT_EQ(g_spu.transfer_addr, 0u);

    // Writes outside the register file are ignored.
    const uint16_t before = g_spu.spu_regs[0];
    spu_write(0x1F801E00, 0x1234);
    spu_write(0x1F801BFE, 0x1234);
    EXPECT_EQ(g_spu.spu_regs[0], before);
}

TEST_F(SpuRegisterTest, IrqFiresOnceUntilBit6IsClearedAndSetAgain) {
    // IRQ address 0x2000 (unit 0x400) lies in the voice's second block.
    reg_write(SPU_R_IRQ_ADDR, 0x2000 / 8);
    reg_write(SPU_R_CTRL, 0x8000 | SPU_CTRL_IRQ_ENABLE);
    EXPECT_FALSE(take_irq9());
    reg_write(0 * SPU_VOICE_REGS + SPU_V_START, 0x1FF0 / 8);
    reg_write(0 * SPU_VOICE_REGS + SPU_V_PITCH, 0x1000);
    reg_write(SPU_R_KON_LO, 1);
    spu_voice_step(0);  // block at 0x1FF0: units 0x3FE, 0x3FF
    EXPECT_FALSE(take_irq9());
    for (int i = 1; i < 28; i++) spu_voice_step(0);
    EXPECT_FALSE(take_irq9());
    spu_voice_step(0);  // block at 0x2000
    EXPECT_TRUE(take_irq9());
    EXPECT_EQ(g_spu.irq_flag, 1);
    EXPECT_EQ(reg_read(SPU_R_STATUS) & 0x40, 0x40);

    // While the flag is set nothing more is raised, even at the same address.
    reg_write(SPU_R_KON_LO, 1);
    for (int i = 0; i < 60; i++) spu_voice_step(0);
    EXPECT_FALSE(take_irq9());
    // Writing ctrl with bit 6 still set does not acknowledge.
    reg_write(SPU_R_CTRL, 0x8000 | SPU_CTRL_IRQ_ENABLE);
    EXPECT_EQ(g_spu.irq_flag, 1);
    // Clear and set bit 6: the next fetch of that block fires again, exactly once.
    reg_write(SPU_R_CTRL, 0x8000);
    EXPECT_EQ(g_spu.irq_flag, 0);
    reg_write(SPU_R_CTRL, 0x8000 | SPU_CTRL_IRQ_ENABLE);
    reg_write(SPU_R_KON_LO, 1);
    int raised = 0;
    for (int i = 0; i < 200; i++) {
        spu_voice_step(0);
        raised += take_irq9();
    }
    EXPECT_EQ(raised, 1);

    // With bit 6 clear nothing is checked at all.
    reg_write(SPU_R_CTRL, 0x8000);
    reg_write(SPU_R_KON_LO, 1);
    for (int i = 0; i < 60; i++) spu_voice_step(0);
    EXPECT_FALSE(take_irq9());
    EXPECT_EQ(g_spu.irq_flag, 0);
}

TEST_F(SpuRegisterTest, TransfersAndRegisterWritesCheckTheIrqAddress) {
    struct Case {
        const char* name;
        void (*access)();
        bool fires;
    } cases[] = {
        {"FIFO write over the unit", [] {
             reg_write(SPU_R_TRANSFER_ADDR, 0x3000 / 8);
             reg_write(SPU_R_TRANSFER_FIFO, 1);
         }, true},
        {"FIFO write just before the unit", [] {
             reg_write(SPU_R_TRANSFER_ADDR, 0x2FF8 / 8);
             for (int i = 0; i < 4; i++) reg_write(SPU_R_TRANSFER_FIFO, 1);
         }, false},
        {"DMA word whose last byte is in the unit", [] {
             g_spu.transfer_addr = 0x2FFE;
             spu_dma_write(0);
         }, true},
        {"DMA read over the unit", [] {
             g_spu.transfer_addr = 0x3004;
             spu_dma_read();
         }, true},
        {"transfer address write onto the unit", [] { reg_write(SPU_R_TRANSFER_ADDR, 0x3000 / 8); }, true},
        {"IRQ address write onto the transfer address", [] {
             g_spu.transfer_addr = 0x3000;
             reg_write(SPU_R_IRQ_ADDR, 0x3000 / 8);
         }, true},
        {"ctrl write with bit 6 at the transfer address", [] {
             g_spu.transfer_addr = 0x3006;
             reg_write(SPU_R_CTRL, 0x8000 | SPU_CTRL_IRQ_ENABLE);
         }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spu_init();
        g_i_stat = 0;
        g_spu.spu_regs[SPU_R_IRQ_ADDR] = 0x3000 / 8;
        g_spu.spu_regs[SPU_R_CTRL] = 0x8000 | SPU_CTRL_IRQ_ENABLE;
        c.access();
        EXPECT_EQ(take_irq9(), c.fires);
        EXPECT_EQ(g_spu.irq_flag, c.fires ? 1 : 0);
    }
}

TEST_F(SpuRegisterTest, ReverbMbaseWriteRestartsTheReverbPosition) {
    g_spu.rev_cur = 0x12344;
    reg_write(SPU_R_REVERB_MBASE, 0xE000);
    EXPECT_EQ(g_spu.rev_cur, 0x70000u);
    EXPECT_EQ(reg_read(SPU_R_REVERB_MBASE), 0xE000);
}

TEST_F(SpuRegisterTest, InitClearsTheDevice) {
    reg_write(SPU_R_CTRL, 0xFFFF);
    reg_write(SPU_R_KON_LO, 0xFFFF);
    spu_get_ram()[0x1234] = 9;
    g_spu.transfer_addr = 0x100;
    g_spu.irq_flag = 1;
    EXPECT_EQ(spu_init(), 0) << "answers whether the float shadow is on";
    EXPECT_EQ(reg_read(SPU_R_CTRL), 0);
    EXPECT_EQ(g_spu.voices[0].active, 0u);
    EXPECT_EQ(spu_get_ram()[0x1234], 0);
    EXPECT_EQ(g_spu.transfer_addr, 0u);
    EXPECT_EQ(g_spu.irq_flag, 0);
    EXPECT_EQ(g_spu.key_on_count, 0u);
    EXPECT_EQ(spu_get_ram_bytes(), 524288u);
    EXPECT_EQ(spu_get_ram_ptr(), spu_get_ram());
    spu_shadow_set_enabled(1);
    EXPECT_EQ(spu_init(), 1);
    spu_shadow_set_enabled(0);
}

}  // namespace
