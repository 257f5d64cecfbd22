// Scripted devices behind the DMA controller's asynchronous channels (MDEC in/out, CD-ROM), for
// tests of the controller itself. Install with fake_dma_devices_install(); uninstall restores the
// real devices.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

struct FakeDmaDevices {
    // CD-ROM: words the data buffer offers, the sector size it reports, the LBA being read.
    std::deque<uint32_t> cdrom_words;
    uint32_t cdrom_sector_words = 0;
    int32_t cdrom_lba = -1;
    // MDEC: how many more input words it accepts, what it received, the output it offers.
    uint32_t mdec_accepts = 0;
    std::vector<uint32_t> mdec_received;
    std::deque<uint32_t> mdec_output;
    uint32_t mdec_in_end_calls = 0;
    uint32_t mdec_in_end_total = 0;
    uint32_t mdec_block_reads = 0;  // calls that took output words as a block
};

// The scripted state the installed devices use (reset by install).
FakeDmaDevices& fake_dma_devices(void);
void fake_dma_devices_install(void);
void fake_dma_devices_uninstall(void);
// The machine a DMA test runs on (memory already initialised): cycle clock, interrupts, GPU,
// CD-ROM (an empty drive) and DMA brought up, then the scripted devices installed.
void fake_dma_machine_bring_up(void);
