// The GP0 and GP1 ports: GPUSTAT and the display state after each GP1 command, information
// queries through GPUREAD, fatal commands, GP0 command collection (also when a command arrives in
// several blocks), polylines, and CPU-to-VRAM and VRAM-to-CPU transfers.
#include <cstdlib>
#include <string>
#include <vector>

#include "core/dirty_ram_interp.h"
#include "gpu/gpu_state.h"
#include "tests/gpu/gpu_test_support.h"
#include "tests/support/scoped_env.h"

namespace {

using Ports = GpuTest;

TEST_F(Ports, AfterInitGpustatIsIdleReadyAndBlanked) {
    // Bits 26 and 28 report ready, for a command word and for a DMA block, and bit 23 says that
    // the display is off.
    EXPECT_EQ(gpu_read_gpustat(), 0x14802000u);  // bit 13: no interlace
    EXPECT_EQ(gpu_read_gpuread(), 0u);
    const GpuDisplayInfo info = display();
    EXPECT_EQ(info.width, 256);  // x1 512, x2 3072, hres1 0: (2560 / 10 + 2) & ~3
    EXPECT_EQ(info.height, 240);
    EXPECT_EQ(info.disabled, 1);
    // the renderer is bound to VRAM and told nothing else
    EXPECT_EQ(recording_backend_calls().size(), 0u);
}

// Each case sends its GP1 words to a freshly initialised GPU and then checks both views of the
// result: the status word the guest reads and the display description the host reads.
TEST_F(Ports, Gp1CommandsSetGpustatAndDisplay) {
    struct Case {
        const char* what;
        // Only the low six bits of the top byte select the command, which is why 0x48 acts as
        // 0x08. Its zero parameter then undoes the mode 1 set just before.
        std::vector<uint32_t> words;
        // Mode bits 0 to 5 appear in bits 17 to 22, mode bit 6 in bit 16 and mode bit 7 in bit 14:
        // 0x3F << 17 gives the 0x7E0000 of the PAL case. The DMA direction sits in bits 29 and 30,
        // and in these cases bit 25 is set for every direction but 0.
        uint32_t gpustat;
        GpuDisplayInfo info;
    };
    // Bit 13 reads 1 whenever vertical interlace is off, and shows the field while it is on.
    const Case cases[] = {
        {"display on", {0x03000000}, 0x14002000, {0, 0, 256, 240, 0, 0}},
        {"display off again", {0x03000000, 0x03000001}, 0x14802000, {0, 0, 256, 240, 0, 1}},
        {"DMA FIFO", {0x04000001}, 0x36802000, {0, 0, 256, 240, 0, 1}},
        {"DMA CPU to GPU", {0x04000002}, 0x56802000, {0, 0, 256, 240, 0, 1}},
        {"DMA GPU to CPU", {0x04000003}, 0x76802000, {0, 0, 256, 240, 0, 1}},
        {"display area", {0x05000000 | 200u << 10 | 320}, 0x14802000, {320, 200, 256, 240, 0, 1}},
        {"display area wraps its fields", {0x05FFFFFF}, 0x14802000, {1023, 511, 256, 240, 0, 1}},
        {"320 x 240 NTSC", {0x06000000 | 0xC60u << 12 | 0x260, 0x07000000 | 256u << 10 | 16, 0x08000001},
         0x14822000, {0, 0, 320, 240, 0, 1}},
        {"368 mode with an empty range", {0x06000000 | 0x100u << 12 | 0x200, 0x08000040}, 0x14812000,
         {0, 0, 368, 240, 0, 1}},
        {"640 x 480 interlaced 24-bit PAL", {0x08000000 | 0x3F, 0x07000000 | 0x140u << 10 | 0x20},
         0x14FE0000, {0, 0, 640, 512, 1, 1}},
        {"empty vertical range with doubled height", {0x07000000 | 100u << 10 | 100, 0x08000004}, 0x14882000,
         {0, 0, 256, 480, 0, 1}},
        {"reverse flag", {0x08000080}, 0x14806000, {0, 0, 256, 240, 0, 1}},
        {"GP1 0x48000000 acts as GP1(08)", {0x08000001, 0x48000000}, 0x14802000, {0, 0, 256, 240, 0, 1}},
        {"reset keeps nothing", {0x08000037, 0x03000000, 0x04000002, 0x05012345, 0x00000000}, 0x14802000,
         {0, 0, 256, 240, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Display settings outlive a command, so without a new start each case would inherit those
        // of the one before.
        gpu_init();
        for (uint32_t w : c.words) gpu_write_gp1(w);
        EXPECT_EQ(gpu_read_gpustat(), c.gpustat);
        const GpuDisplayInfo info = display();
        EXPECT_EQ(info.x, c.info.x);
        EXPECT_EQ(info.y, c.info.y);
        EXPECT_EQ(info.width, c.info.width);
        EXPECT_EQ(info.height, c.info.height);
        EXPECT_EQ(info.depth24, c.info.depth24);
        EXPECT_EQ(info.disabled, c.info.disabled);
    }
}

// The low 11 bits of the E1 word go to the same status bits, but its bit 11, texture disable,
// moves to bit 15. The two mask bits of E6 become bits 11 and 12.
TEST_F(Ports, Gp0EnvironmentShowsInGpustat) {
    gp0({0xE1000FFF, 0xE6000003});
    // texpage x 15, y 1, semi 3, colours 3, dither, draw to display, both masks, texture disable
    EXPECT_EQ(gpu_read_gpustat(), 0x14802000u | 0x7FF | 1u << 11 | 1u << 12 | 1u << 15);
}

TEST_F(Ports, InformationQueriesAnswerThroughGpuread) {
    // Gives every queried register a different value, so an answer taken from the wrong one cannot
    // pass.
    gp0({0xE2012345, 0xE3000000 | 20u << 10 | 10, 0xE4000000 | 239u << 10 | 319, 0xE5000000 | 0x7FFu << 11 | 5});
    // The order matters. The index 0 query must follow one with a known answer to show that it
    // keeps it, and the last query follows an answer of 0, so its 2 has to be fresh.
    const struct {
        uint32_t gp1;
        uint32_t answer;
    } cases[] = {
        {0x10000007, 2},
        {0x10000000, 2},  // index 0 leaves the previous answer
        {0x10000002, 0x12345},
        {0x10000003, 20u << 10 | 10},
        {0x10000004, 239u << 10 | 319},
        {0x10000005, 0x3FF800 | 5},
        {0x10000008, 0},
        {0x1F000017, 2},  // the index is the low four bits of any 10-1F word
    };
    for (const auto& c : cases) {
        gpu_write_gp1(c.gp1);
        EXPECT_EQ(gpu_read_gpuread(), c.answer) << std::hex << c.gp1;
        EXPECT_EQ(gpu_read_gpuread(), c.answer) << "the latch holds";
    }
}

// The GP1 message names the command after masking to six bits, so 0x7F is reported as 0x3F, while
// GP0 reports the full top byte. 0x1F has its own wording, although the word count table lists it
// as a one word command.
TEST_F(Ports, ImpossibleCommandsHaltWithTheirMessage) {
    const struct {
        void (*port)(uint32_t);
        uint32_t word;
        // The pattern is a regular expression, hence the escaped parentheses around the word.
        const char* pattern;
    } cases[] = {
        {gpu_write_gp1, 0x20000000, "reason: GPU GP1 unknown command 0x20 \\(word 0x20000000\\)"},
        {gpu_write_gp1, 0x09000001, "reason: GPU GP1 unknown command 0x09 \\(word 0x09000001\\)"},
        {gpu_write_gp1, 0x7F00ABCD, "reason: GPU GP1 unknown command 0x3F \\(word 0x7F00ABCD\\)"},
        {gpu_write_gp0, 0xF0123456, "reason: GPU GP0 unknown command 0xF0 \\(word 0xF0123456\\)"},
        {gpu_write_gp0, 0xFE000000, "reason: GPU GP0 unknown command 0xFE \\(word 0xFE000000\\)"},
        {gpu_write_gp0, 0x1F00BEEF, "reason: GPU GP0 unimplemented command 0x1F \\(word 0x1F00BEEF\\)"},
    };
    for (const auto& c : cases) expect_gpu_fatal(c.port, c.word, c.pattern);
}

TEST(GpuWordCount, MatchesTheCommandTable) {
    // opcode ranges and their word counts, -1 polyline, 0 no such command
    const struct {
        // Both ends are inclusive.
        uint32_t first, last;
        // The command word itself is counted: a flat triangle is 1 + 3 vertices = 4, and a
        // textured one adds a texture coordinate word per vertex for 7.
        int words;
    } table[] = {
        {0x00, 0x01, 1}, {0x02, 0x02, 3},  {0x03, 0x1F, 1}, {0x20, 0x23, 4}, {0x24, 0x27, 7},  {0x28, 0x2B, 5},
        {0x2C, 0x2F, 9}, {0x30, 0x33, 6},  {0x34, 0x37, 9}, {0x38, 0x3B, 8}, {0x3C, 0x3F, 12}, {0x40, 0x47, 3},
        {0x48, 0x4F, -1}, {0x50, 0x57, 4}, {0x58, 0x5F, -1}, {0x60, 0x63, 3}, {0x64, 0x67, 4},  {0x68, 0x6B, 2},
        {0x6C, 0x6F, 3}, {0x70, 0x73, 2},  {0x74, 0x77, 3}, {0x78, 0x7B, 2}, {0x7C, 0x7F, 3},  {0x80, 0x9F, 4},
        {0xA0, 0xDF, 3}, {0xE0, 0xEF, 1},  {0xF0, 0xFE, 0}, {0xFF, 0xFF, 1},
    };
    int checked = 0;
    for (const auto& row : table)
        for (uint32_t op = row.first; op <= row.last; ++op, ++checked)
            EXPECT_EQ(gp0_command_word_count(op), row.words) << std::hex << op;
    // A gap between ranges would leave opcodes unchecked without failing any comparison above; the
    // total exposes it.
    EXPECT_EQ(checked, 256);
}

/* GP0 collection */

TEST_F(Ports, ParametersCollectUntilTheLastWord) {
    // A flat triangle needs four words. They arrive here in three separate calls, and nothing may
    // be drawn until the last one is in. The colour 0x0000FF reaches the renderer as 31, its red
    // channel cut to five bits.
    gp0({0x200000FF, 0x00000000});
    gp0({0x00000010});
    EXPECT_TRUE(recording_backend_calls_named("draw_flat_triangle").empty());
    EXPECT_EQ(g_gpu.gp0_state, GP0_PARAMETERS);
    gp0({0x00100000});
    EXPECT_EQ(g_gpu.gp0_state, GP0_IDLE);
    ASSERT_EQ(recording_backend_calls_named("draw_flat_triangle").size(), 1u);
    EXPECT_EQ(recording_backend_calls_named("draw_flat_triangle")[0].text(), "draw_flat_triangle(0,0,16,0,0,16,31)");
}

TEST_F(Ports, CommandSplitAcrossBlocksLatchesTheFirstWordsSource) {
    // a DMA block ends after two words of a textured triangle; the next block carries the rest
    const uint32_t count_before = gpu_get_opcode_count(0x24);
    const uint32_t words[7] = {0x24808080, 0x00000000, 0x00000000, 0x00000020, 0x00000000, 0x00200000, 0x00000000};
    for (int i = 0; i < 2; ++i) {
        // The source address is announced before every word, and the second block uses a different
        // base. The command must keep the address of its first word, 0x80100000, even though it
        // completes with words from 0x802000xx.
        gpu_set_gp0_source(0x80100000 + 4 * i);
        gpu_write_gp0(words[i]);
    }
    EXPECT_EQ(gpu_read_gpustat() & (1u << 26), 1u << 26) << "always ready between blocks";
    for (int i = 2; i < 7; ++i) {
        gpu_set_gp0_source(0x80200000 + 4 * i);
        gpu_write_gp0(words[i]);
    }
    EXPECT_EQ(g_gpu.gp0_cmd_source_addr, 0x80100000u);
    EXPECT_EQ(recording_backend_calls_named("draw_textured_triangle").size(), 1u);
    EXPECT_EQ(gpu_get_opcode_count(0x24) - count_before, 1u);
}

TEST_F(Ports, Gp1ResetOfTheCommandBufferDropsAPartialCommand) {
    // Two of the triangle's four words are now pending. Without the GP1 reset, the E1 word would
    // be swallowed as a vertex and the texture page would stay unchanged.
    gp0({0x20FF0000, 0x00000000});
    gpu_write_gp1(0x01000000);
    gp0({0xE1000005});  // taken as a command, not as the triangle's second vertex
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 5u);
    EXPECT_TRUE(recording_backend_calls_named("draw_flat_triangle").empty());
}

// The renderer table holds plain function pointers, so the hook has no object to write to and
// reports through this global. The -1 shows if it was never called.
int32_t g_phase_seen_by_renderer = -1;
void note_phase(int, int, int, int, int, int, uint16_t) { g_phase_seen_by_renderer = g_exec_phase; }

TEST_F(Ports, ExecutionPhaseReadsGp0DuringTheCommandOnly) {
    // Works on a copy, so the shared recording table keeps its own draw_flat_triangle.
    RenderBackend table = *recording_backend_table();
    table.draw_flat_triangle = note_phase;
    gr_set_backend_table(&table);
    // A value other than 0 before the command shows that the earlier phase is put back afterwards,
    // and not merely cleared.
    g_exec_phase = 1;
    gp0({0x20000000, 0, 0x10, 0x100000});
    EXPECT_EQ(g_phase_seen_by_renderer, 4);
    EXPECT_EQ(g_exec_phase, 1);
    // The phase is a global, so it is returned to 0 for the tests that follow.
    g_exec_phase = 0;
}

TEST_F(Ports, MonoPolylineDrawsSegmentsUntilItsEndMarker) {
    gp0({0xE5000000 | 2u << 11 | 1});  // offset (1, 2)
    // Drops whatever the offset command recorded, so the comparison below covers the polyline
    // alone.
    recording_backend_clear();
    // Coordinates are 11-bit signed, so 1040 becomes 1040 - 2048 = -1008. That is 1024 away from
    // the previous x of 16 and one more than may be drawn. The next segment still starts from the
    // skipped vertex, and with the offset its x is -1007.
    gp0({0x4A0000F8, 0x00000000, 0x00100010, 0x00100000 | 1040, 0x00200000 | 1040, 0x55555555});
    EXPECT_EQ(recording_backend_texts(),
              (std::vector<std::string>{
                  "set_semi_transparency(1,0)",
                  "draw_line(1,2,17,18,31)",
                  // the next vertex lies 1024 to the right (after sign extension -1008 vs 16): skipped
                  "draw_line(-1007,18,-1007,34,31)",
              }));
    EXPECT_EQ(g_gpu.gp0_state, GP0_IDLE);
    EXPECT_GE(gpu_get_opcode_count(0x4A), 1u);
}

TEST_F(Ports, PolylineSkipsOverlongSegmentButKeepsTheVertex) {
    // 1023 wide in both directions is drawn
    gp0({0x48000000, 0x00000000, 0x000003FF, 0x00000000, 0x000003FF, 0x50005000});
    const auto lines = recording_backend_calls_named("draw_line");
    ASSERT_EQ(lines.size(), 3u);
    gpu_init();
    recording_backend_clear();
    // x -512 to x 512 is 1024 wide: nothing drawn for that segment, but the vertex is kept
    gp0({0x48000000, 0x00000600, 0x00000200, 0x00000210, 0x55555555});
    EXPECT_EQ(recording_backend_texts(), (std::vector<std::string>{"set_semi_transparency(0,0)",
                                                                   "draw_line(512,0,528,0,0)"}));
}

TEST_F(Ports, PolylineEndingAtOnceDrawsNothing) {
    // The marker stands where the first vertex would be and must still return the port to idle.
    gp0({0x48000000, 0x55555555});
    EXPECT_EQ(g_gpu.gp0_state, GP0_IDLE);
    EXPECT_TRUE(recording_backend_calls_named("draw_line").empty());
}

TEST_F(Ports, ShadedPolylineTakesColourAndVertexInTurn) {
    // After the command's own colour and first vertex, each further point is a colour followed by
    // a vertex. 0x1800 is green 24, which becomes 3 in five bits and 3 << 5 = 96 in the packed
    // colour.
    gp0({0x58000008, 0x00000000, 0x00000010, 0x00100010, 0x00001800, 0x00200000, 0x50005000, 0xE1000007});
    EXPECT_EQ(recording_backend_texts(), (std::vector<std::string>{
                                             "set_semi_transparency(0,0)",
                                             "draw_shaded_line(0,0,1,16,16,2)",
                                             "draw_shaded_line(16,16,2,0,32,96)",
                                         }));
    EXPECT_EQ(g_gpu.gp0_state, GP0_IDLE) << "end marker in a colour position";
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 7u) << "the word after the end is a new command";
}

/* Transfers */

TEST_F(Ports, OneByOneUploadStoresTheLowHalfAndDropsTheHighHalf) {
    gpu_get_vram()[5 * 1024 + 4] = 0x1111;
    gpu_get_vram()[5 * 1024 + 5] = 0x2222;
    gp0({0xA0000000, 0x00050004, 0x00010001});
    // The count is in words, not pixels: a single halfword still takes a whole one.
    EXPECT_EQ(g_gpu.vram_write_remaining, 1);
    gp0({0xBBBBAAAA});
    EXPECT_EQ(gpu_get_vram()[5 * 1024 + 4], 0xAAAA);
    EXPECT_EQ(gpu_get_vram()[5 * 1024 + 5], 0x2222);
    EXPECT_EQ(g_gpu.gp0_state, GP0_IDLE);
    EXPECT_EQ(recording_backend_texts(), (std::vector<std::string>{"vram_transfer_in(4,5,1,1)"}));
    gp0({0xE1000003});
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 3u) << "the next word is a command again";
}

TEST_F(Ports, UploadExpectsItsWordCount) {
    // Two pixels share a word: 3 x 2 is 6 halfwords, or 3 words. A size of 0 stands for the full
    // extent, so 0 x 0 means 1024 x 512 pixels and 262144 words.
    const struct {
        uint32_t size;
        int32_t words;
    } cases[] = {{0x00010001, 1}, {0x00020003, 3}, {0x00000000, 262144}, {0x00020002, 2}};
    for (const auto& c : cases) {
        // The case before left its upload waiting for data. Unless that is dropped, the next three
        // words would be stored as pixels and not start a new transfer.
        gpu_write_gp1(0x01000000);
        gp0({0xA0000000, 0, c.size});
        EXPECT_EQ(g_gpu.vram_write_remaining, c.words) << std::hex << c.size;
    }
}

TEST_F(Ports, UploadWrapsAndObeysTheMaskBits) {
    // Bit 15 is the mask bit that the check mode looks at.
    gpu_get_vram()[511 * 1024 + 1023] = 0x8001;  // protected
    gp0({0xE6000003});                           // set and check
    // A 2 x 2 block at 1023, 511 covers all four corners of VRAM: its second column wraps to
    // column 0 and its second row to row 0. The pixels 1 to 4 are stored with bit 15 added, except
    // the first, whose target is protected.
    gp0({0xA0000000, 0x01FF03FF, 0x00020002, 0x00020001, 0x00040003});
    uint16_t* v = gpu_get_vram();
    EXPECT_EQ(v[511 * 1024 + 1023], 0x8001) << "kept: its mask bit was set";
    EXPECT_EQ(v[511 * 1024 + 0], 0x8002);
    EXPECT_EQ(v[0 * 1024 + 1023], 0x8003);
    EXPECT_EQ(v[0 * 1024 + 0], 0x8004);
    EXPECT_EQ(recording_backend_calls_named("vram_transfer_in")[0].text(), "vram_transfer_in(1023,511,2,2)");
}

TEST_F(Ports, VramToCpuReadsBackThroughGpuread) {
    gp0({0xA0000000, 0x00100020, 0x00010003, 0x22221111, 0x00003333});
    // Reads back the three pixels just uploaded at 32, 16. They fill one and a half words, so two
    // GPUREAD reads end the transfer, and status bit 27 is set only while data is waiting.
    gp0({0xC0000000, 0x00100020, 0x00010003});
    EXPECT_EQ(gpu_read_gpustat() & (1u << 27), 1u << 27);
    EXPECT_EQ(gpu_read_gpuread(), 0x22221111u);
    EXPECT_EQ(gpu_read_gpuread(), 0x00003333u) << "the missing high half reads 0";
    EXPECT_EQ(gpu_read_gpustat() & (1u << 27), 0u);
    EXPECT_EQ(gpu_read_gpuread(), 0x00003333u) << "afterwards the latch repeats the last word";
    // the pixels were read through the renderer
    EXPECT_EQ(recording_backend_calls_named("vram_read").size(), 3u);
}

TEST_F(Ports, GpuStateResetsEverythingButVramOnGp1Reset) {
    gp0({0xA0000000, 0, 0x00010001, 0x7FFF});
    gp0({0xE3000000 | 5u << 10 | 5});
    gpu_write_gp1(0x00000000);
    // The pixel outlives the GP1 reset while the drawing area returns to 0. The gpu_init call
    // further down is the contrast, since it clears VRAM as well.
    EXPECT_EQ(gpu_get_vram()[0], 0x7FFF);
    EXPECT_EQ(g_gpu.draw_area_left, 0);
    EXPECT_EQ(recording_backend_calls().back().op, "init");
    gpu_init();
    EXPECT_EQ(gpu_get_vram()[0], 0);
}

TEST_F(Ports, DisplayStartListKeepsTheLastFourDistinctValues) {
    const int32_t saved_n = ws_fb_n;
    ws_fb_n = 0;
    // The second 0 and the second 200 are already listed and add nothing. 0, 320, 640 and 100 fill
    // the four places, then 200 pushes out the oldest entry, 0. The rest stay in order of arrival,
    // not sorted.
    for (uint32_t x : {0u, 320u, 0u, 640u, 100u, 200u, 200u}) gpu_write_gp1(0x05000000 | x);
    ASSERT_EQ(ws_fb_n, 4);
    EXPECT_EQ(std::vector<int32_t>(ws_fb_base, ws_fb_base + 4), (std::vector<int32_t>{320, 640, 100, 200}));
    // ws_fb_n is a global that this test emptied, so the earlier count is put back.
    ws_fb_n = saved_n;
}

TEST_F(Ports, PollHackStaysOffUnlessSwitchedOn) {
    {
        // The variable is set before gpu_init in both halves of the test, and the inner block ends
        // this setting before the second half begins.
        ScopedEnv on("PSX_POLLHACK_VBLANK", "1");
        gpu_init();
        uint32_t stat = 0;
        // Stops one read short of the limit, so the next single read must be the one that sets bit
        // 31 and raises the counter.
        for (int i = 0; i < 999; ++i) stat = gpu_read_gpustat();
        EXPECT_EQ(stat >> 31, 0u);
        EXPECT_EQ(g_pollhack_vblank_count, 0u);
        stat = gpu_read_gpustat();  // the 1000th read in this frame
        EXPECT_EQ(stat >> 31, 1u);
        EXPECT_EQ(g_pollhack_vblank_count, 1u);
    }
    ScopedEnv off("PSX_POLLHACK_VBLANK", nullptr);
    gpu_init();
    // The first half left the counter at 1. It is cleared by hand so that any later change must
    // come from the 2000 reads, twice what was enough with the switch on.
    g_pollhack_vblank_count = 0;
    for (int i = 0; i < 2000; ++i) gpu_read_gpustat();
    EXPECT_EQ(g_pollhack_vblank_count, 0u);
    EXPECT_EQ(gpu_read_gpustat() >> 31, 0u);
}

}  // namespace
