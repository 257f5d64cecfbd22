// Scripted MDEC and CD-ROM devices installed behind the DMA controller's asynchronous channels.
#include "tests/support/fake_dma_devices.h"

#include "core/dma.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"

static FakeDmaDevices s_fake;

FakeDmaDevices& fake_dma_devices(void) { return s_fake; }

static int mdec_write_ready(void) { return s_fake.mdec_accepts > 0; }
// A word that comes when nothing more is accepted is dropped and not recorded.
static void mdec_write_word(uint32_t word) {
    if (s_fake.mdec_accepts == 0) return;
    s_fake.mdec_accepts--;
    s_fake.mdec_received.push_back(word);
}
// Answers how many words were taken: with mdec_accepts at 3 and a count of 5 it records three,
// leaves mdec_accepts at 0 and returns 3.
static uint32_t mdec_write_words(const uint32_t* words, uint32_t count) {
    uint32_t used = 0;
    while (used < count && s_fake.mdec_accepts > 0) mdec_write_word(words[used++]);
    return used;
}
static int mdec_read_ready(void) { return !s_fake.mdec_output.empty(); }
static uint32_t mdec_read_word(void) {
    if (s_fake.mdec_output.empty()) return 0;
    const uint32_t w = s_fake.mdec_output.front();
    s_fake.mdec_output.pop_front();
    return w;
}
static uint32_t mdec_read_words(uint32_t* words, uint32_t count) {
    uint32_t n = 0;
    while (n < count && !s_fake.mdec_output.empty()) words[n++] = mdec_read_word();
    // Counts the call even when the queue was empty; single reads through mdec_read_word leave the
    // counter alone.
    s_fake.mdec_block_reads++;
    return n;
}
static void mdec_in_start(uint32_t) {}
static void mdec_in_end(uint32_t, uint32_t total) {
    s_fake.mdec_in_end_calls++;
    // Totals add up over calls: ends with 16 and 32 leave 2 calls and a total of 48.
    s_fake.mdec_in_end_total += total;
}
static void mdec_out_start(uint32_t) {}
static void mdec_out_end(uint32_t) {}
static uint32_t cdrom_sector_word_count(void) { return s_fake.cdrom_sector_words; }
static int cdrom_ready(void) { return !s_fake.cdrom_words.empty(); }
static uint32_t cdrom_read(void) {
    // front() on an empty deque is undefined, so an empty buffer answers 0 and removes nothing.
    if (s_fake.cdrom_words.empty()) return 0;
    const uint32_t w = s_fake.cdrom_words.front();
    s_fake.cdrom_words.pop_front();
    return w;
}
static int32_t cdrom_setloc_lba(void) { return s_fake.cdrom_lba; }

// Filled by position, so the order must follow the table's fields; swapping entries of the same
// signature, such as mdec_in_start and mdec_out_start, would still compile.
static const DmaDeviceTable kFake = {
    mdec_write_ready, mdec_write_word, mdec_write_words,        mdec_read_ready, mdec_read_word,
    mdec_read_words,  mdec_in_start,   mdec_in_end,             mdec_out_start,  mdec_out_end,
    cdrom_sector_word_count, cdrom_ready, cdrom_read,           cdrom_setloc_lba,
};

void fake_dma_devices_install(void) {
    // Assigns into the same object, so references from fake_dma_devices() stay valid, but anything
    // scripted before the install is lost.
    s_fake = FakeDmaDevices{};
    dma_set_device_table(&kFake);
}

void fake_dma_devices_uninstall(void) { dma_set_device_table(nullptr); }

// The install at the end resets the script, so a test fills in its words and limits after this
// call.
void fake_dma_machine_bring_up(void) {
    psx_cycles_reset_for_boot();
    interrupts_init();
    gpu_init();
    cdrom_init("");  // an empty drive, whatever disc an earlier test of the process left in it
    dma_init();
    fake_dma_devices_install();
}
