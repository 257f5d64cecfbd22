// The video commands (GPU, GTE and PGXP, widescreen, latency), the frame history, fingerprints,
// display ring, frame recording and screenshot commands over a socket: a server on a free loopback port, polled by this thread as the main loop would, with
// frames recorded by calling the recorder directly.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/frame_count.h"
#include "core/memory.h"
#include "debug/debug_hooks.h"
#include "debug/debug_server.h"
#include "debug/frame_history.h"
#include "debug/freeze_heartbeat.h"
#include "gpu/gpu.h"
#include "gpu/gpu_quads.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/widescreen.h"
#include "gpu/ws_config.h"
#include "gpu/gte.h"
#include "gpu/pgxp.h"
#include "frontend/present_ring.h"
#include "tests/support/background_child.h"
#include "tests/support/debug_client.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/free_port.h"
#include "tests/support/json_value.h"
#include "tests/support/png_picture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_server.h"
#include "tests/debug/video_server_fixture.h"

namespace {

// The history ring is checked by filling it past its size: 40000 frames go in, 36000 stay, so the
// oldest one left is 40000 - 36000 = 4000. The replies are compared as whole strings, so a changed
// key order, a changed error text or a missing newline fails the test too.
TEST_F(VideoServer, HistoryKeepsTheNewest36000FramesAndRangesAreCheckedAsDocumented) {
    ScopedEnv no_ring("PSX_DISPLAY_RING", "0");  // pictures are not what this test looks at
    // An empty history answers with zeros for count, oldest and newest, which alone cannot be told
    // from a history holding frame 0. The get_frame request that follows settles it: frame 0 is
    // refused because nothing was recorded.
    EXPECT_EQ(ask("{\"cmd\":\"history\",\"id\":1}"), "{\"id\":1,\"ok\":true,\"count\":0,\"oldest\":0,\"newest\":0}\n");
    EXPECT_EQ(ask("{\"cmd\":\"get_frame\",\"id\":2,\"frame\":0}"),
              "{\"id\":2,\"ok\":false,\"error\":\"frame not in buffer\"}\n");
    for (uint64_t f = 0; f < 40000; f++) {
        // Gives each frame its own stack pointer, so a record read back later can be tied to the
        // frame it was made for. A slot returned for the wrong frame would show a different value.
        ctx_.gpr[REG_SP] = uint32_t(0x801FFF00u - f);
        ASSERT_EQ(frame_history_record(f), 1);
    }
    // The count is the number of frames recorded so far, not the number still held: it says 40000
    // while the oldest and newest span 36000 frames.
    EXPECT_EQ(ask("{\"cmd\":\"history\",\"id\":3}"),
              "{\"id\":3,\"ok\":true,\"count\":40000,\"oldest\":4000,\"newest\":39999}\n");
    // The requests sit on the edges of the ring and of the number range: 3999 is one below the
    // oldest frame and 40000 one above the newest. A start of 4294967290 or -1 is refused rather
    // than wrapped into an int, and a start after the end gives an empty list, not an error. A
    // frame that is no longer held is a null in a time series.
    struct Case {
        std::string request, reply;
    } cases[] = {
        {"{\"cmd\":\"get_frame\",\"id\":4,\"frame\":3999}", "{\"id\":4,\"ok\":false,\"error\":\"frame not in buffer\"}\n"},
        {"{\"cmd\":\"get_frame\",\"id\":5}", "{\"id\":5,\"ok\":false,\"error\":\"missing frame\"}\n"},
        {"{\"cmd\":\"get_frame\",\"id\":5,\"frame\":40000}", "{\"id\":5,\"ok\":false,\"error\":\"frame not in buffer\"}\n"},
        {"{\"cmd\":\"frame_range\",\"id\":6,\"start\":10,\"end\":209}",
         "{\"id\":6,\"ok\":false,\"error\":\"max 200 frames per request\"}\n"},
        {"{\"cmd\":\"frame_range\",\"id\":7,\"start\":10}", "{\"id\":7,\"ok\":false,\"error\":\"missing end\"}\n"},
        {"{\"cmd\":\"frame_range\",\"id\":7,\"start\":4294967290,\"end\":4294967295}",
         "{\"id\":7,\"ok\":false,\"error\":\"start 4294967290 is outside 0..2147483647\"}\n"},
        {"{\"cmd\":\"frame_timeseries\",\"id\":7,\"start\":-1,\"end\":3}",
         "{\"id\":7,\"ok\":false,\"error\":\"start -1 is outside 0..2147483647\"}\n"},
        {"{\"cmd\":\"frame_range\",\"id\":8,\"start\":5,\"end\":4}", "{\"id\":8,\"ok\":true,\"frames\":[]}\n"},
        {"{\"cmd\":\"frame_timeseries\",\"id\":9,\"start\":3999,\"end\":3999}", "{\"id\":9,\"ok\":true,\"ts\":[null]}\n"},
        {"{\"cmd\":\"first_failure\",\"id\":10}",
         "{\"id\":10,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}\n"},
        {"{\"cmd\":\"set_snapshot\",\"id\":11,\"slot\":4,\"addr\":\"0x80000100\"}",
         "{\"id\":11,\"ok\":false,\"error\":\"invalid slot (0-3)\"}\n"},
        {"{\"cmd\":\"set_snapshot\",\"id\":12,\"slot\":-1,\"addr\":\"0x80000100\"}",
         "{\"id\":12,\"ok\":false,\"error\":\"invalid slot (0-3)\"}\n"},
        {"{\"cmd\":\"set_snapshot\",\"id\":13,\"slot\":1}", "{\"id\":13,\"ok\":false,\"error\":\"missing addr\"}\n"},
        {"{\"cmd\":\"frame\",\"id\":14}", "{\"id\":14,\"ok\":true,\"frame\":0}\n"},
        // A window ending at the largest int is walked to its end and answered.
        {"{\"cmd\":\"frame_range\",\"id\":19,\"start\":2147483646,\"end\":2147483647}",
         "{\"id\":19,\"ok\":true,\"frames\":[{\"frame\":2147483646,\"available\":false},{\"frame\":2147483647,"
         "\"available\":false}]}\n"},
        {"{\"cmd\":\"frame_timeseries\",\"id\":20,\"start\":2147483645,\"end\":2147483647}",
         "{\"id\":20,\"ok\":true,\"ts\":[null,null,null]}\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(ask(c.request), c.reply) << c.request;
    // Another window that ends at the largest int, this time a longer one: 2147483647 - 2147483600
    // + 1 = 48 entries must come back. A loop that steps an int past its end bound would overflow
    // here.
    JsonValue top = ask_json("{\"cmd\":\"frame_range\",\"id\":21,\"start\":2147483600,\"end\":2147483647}");
    // get() gives a null pointer for a missing key, so the list is asserted before it is followed.
    // With EXPECT the test would go on and crash on an error reply.
    ASSERT_NE(top.get("frames"), nullptr);
    EXPECT_EQ(top.get("frames")->items.size(), 48u);

    // Frame 4000 is the oldest one left, so this reads the slot next in line to be overwritten.
    JsonValue frame = ask_json("{\"cmd\":\"get_frame\",\"id\":15,\"frame\":4000}");
    ASSERT_NE(frame.get("ok"), nullptr);
    EXPECT_TRUE(frame.get("ok")->boolean);
    EXPECT_EQ(frame.get("frame")->text, "4000");
    EXPECT_EQ(frame.get("verify_pass")->text, "-1");
    EXPECT_EQ(frame.get("last_func")->text, "(no tracking)");
    ASSERT_EQ(frame.get("gpr")->items.size(), 32u);
    EXPECT_EQ(frame.get("gpr")->items[REG_SP].text, "0x801FEF60");  // 0x801FFF00 - 4000

    // The window straddles the oldest frame. It spans 4098 - 3900 + 1 = 199 frames, where the
    // refused request from 10 to 209 spans 200. Item i is frame 3900 + i, so item 99 is 3999,
    // already overwritten, and item 100 is 4000. The key "available" is present on missing frames
    // and absent on real records, which is why the checks look for the key and not its value.
    JsonValue range = ask_json("{\"cmd\":\"frame_range\",\"id\":16,\"start\":3900,\"end\":4098}");
    ASSERT_EQ(range.get("frames")->items.size(), 199u);
    EXPECT_NE(range.get("frames")->items[99].get("available"), nullptr);  // 3999
    EXPECT_EQ(range.get("frames")->items[100].get("available"), nullptr);  // 4000
    EXPECT_EQ(range.get("frames")->items[100].get("frame")->text, "4000");

    // Fingerprints: the ring holds the newest 32,768, and with no bounds the oldest are listed.
    const uint64_t total = fingerprint_total();
    // Two entries are asked for without bounds, and the listing starts at the oldest. The expected
    // number is total - 32768 + 1, so a total of 40000 would give 7233. The total is read from the
    // recorder and not written as a constant.
    JsonValue fp = ask_json("{\"cmd\":\"frame_fingerprint\",\"id\":17,\"count\":2}");
    EXPECT_EQ(fp.get("available")->text, "32768");
    ASSERT_EQ(fp.get("entries")->items.size(), 2u);
    EXPECT_EQ(fp.get("entries")->items[0].get("frame")->text, std::to_string(total - 32768 + 1));
    EXPECT_EQ(fp.get("entries")->items[0].get("wr")->text, "0x14650fb0739d0383");
    // Both bounds count: 39990 to 39992 is three entries, the last one being 39992 itself.
    JsonValue fp_lo = ask_json("{\"cmd\":\"frame_fingerprint\",\"id\":18,\"frame_lo\":39990,\"frame_hi\":39992}");
    ASSERT_EQ(fp_lo.get("entries")->items.size(), 3u);
    EXPECT_EQ(fp_lo.get("entries")->items[2].get("frame")->text, "39992");
}

// The freeze dump's frame-history section: the newest cap frames, oldest first, only records
// written under their own number.
TEST_F(VideoServer, FreezeDumpExportsTheNewestHistoryRecords) {
    ScopedEnv no_ring("PSX_DISPLAY_RING", "0");
    // The dump writes to a FILE, so the helper gives it a temporary one, takes the write position
    // as the length, rewinds and reads the text back. The length must be taken before the rewind,
    // which sets the position to 0. The temporary file goes away when it is closed.
    auto exported = [](unsigned cap) {
        FILE* file = std::tmpfile();
        debug_server_freeze_dump_frame_history_json(file, cap);
        std::string text(size_t(std::ftell(file)), '\0');
        std::rewind(file);
        EXPECT_EQ(std::fread(text.data(), 1, text.size(), file), text.size());
        std::fclose(file);
        return text;
    };
    // With nothing recorded the section is still valid JSON, an empty array, so the dump around it
    // stays parseable.
    EXPECT_EQ(exported(3), "[]");
    // The status register is set before the frames are recorded because a record copies the
    // registers at that moment. The value is looked for in the oldest record further down.
    ctx_.cop0[COP0_SR] = 0x40000401;
    for (uint64_t f = 0; f < 5; f++) frame_history_record(f);
    frame_history_record(7);  // frame 6 was never recorded: its slot holds no record of its own
    JsonValue v;
    std::string error;
    ASSERT_TRUE(json_parse(exported(3), &v, &error)) << error;
    ASSERT_EQ(v.items.size(), 1u);  // of frames 5, 6 and 7 only 7 was recorded
    EXPECT_EQ(v.items[0].get("frame")->text, "7");
    // A cap larger than the history is no error. The frames from 0 to 7 are looked through, and 0
    // to 4 and 7 have records of their own, which makes six.
    ASSERT_TRUE(json_parse(exported(100), &v, &error)) << error;
    ASSERT_EQ(v.items.size(), 6u);
    EXPECT_EQ(v.items[0].get("frame")->text, "0");
    EXPECT_EQ(v.items[4].get("frame")->text, "4");
    // The comparison covers the names, their order and the absence of extra ones. A field added to
    // the dump has to be added here as well.
    EXPECT_EQ(v.items[0].keys(), (std::vector<std::string>{"frame", "verify", "sr", "cause", "epc", "i_stat", "i_mask",
                                                          "pad", "sio_stat", "sio_ctrl", "dispatch_count",
                                                          "total_dispatches", "disp", "last_func"}));
    EXPECT_EQ(v.items[0].get("sr")->text, "0x40000401");
    EXPECT_EQ(v.items[0].get("verify")->text, "-1");
    EXPECT_EQ(v.items[0].get("disp")->keys(), (std::vector<std::string>{"x", "y", "w", "h", "off"}));
}

// A snapshot slot names an address, and recording a frame copies the bytes found there into that
// frame's record. The test changes one byte between two records and reads both frames back, which
// shows that the copy belongs to the frame and is not a view of live memory.
TEST_F(VideoServer, SnapshotsKeepTheBytesOfTheirFrame) {
    ScopedEnv no_ring("PSX_DISPLAY_RING", "0");
    // The address is sent without its 0x and is still read as hexadecimal. The reply shows it in
    // the full form, which is how it appears in the slot list as well.
    EXPECT_EQ(ask("{\"cmd\":\"set_snapshot\",\"id\":1,\"slot\":2,\"addr\":\"80000100\"}"),
              "{\"id\":1,\"ok\":true,\"slot\":2,\"addr\":\"0x80000100\"}\n");
    // Each byte holds its own offset, so the expected hex can be read off the address: 0x80000178
    // is offset 0x78, and the eight bytes from there are 78 to 7f.
    for (uint32_t i = 0; i < 128; i++) psx_write_byte(0x80000100u + i, i);
    frame_history_record(7);
    psx_write_byte(0x80000178u, 0xEE);  // after the record: frame 7 keeps the old byte
    frame_history_record(8);
    // The reply lists the four slots whether they are set or not, so slot 2 is found at index 2
    // and the unused slot 0 shows active 0.
    JsonValue snaps = ask_json("{\"cmd\":\"get_snapshots\",\"id\":2}");
    ASSERT_EQ(snaps.get("snapshots")->items.size(), 4u);
    EXPECT_EQ(snaps.get("snapshots")->items[2].get("addr")->text, "0x80000100");
    EXPECT_EQ(snaps.get("snapshots")->items[2].get("active")->text, "1");
    EXPECT_EQ(snaps.get("snapshots")->items[0].get("active")->text, "0");
    // The lengths probe the end of the copied region. Offset 0x78 is 120, so 8 bytes end exactly
    // at 128 and are served, while 16 bytes would end at 136 and the whole request is refused
    // instead of being cut short. Frames 7 and 8 give different bytes for the same address, 78 and
    // ee.
    struct Case {
        std::string request, reply;
    } cases[] = {
        {"{\"cmd\":\"read_frame_ram\",\"id\":3,\"frame\":7,\"addr\":\"0x80000178\",\"len\":8}",
         "{\"id\":3,\"ok\":true,\"frame\":7,\"addr\":\"0x80000178\",\"len\":8,\"hex\":\"78797a7b7c7d7e7f\"}\n"},
        {"{\"cmd\":\"read_frame_ram\",\"id\":4,\"frame\":8,\"addr\":\"0x80000178\",\"len\":1}",
         "{\"id\":4,\"ok\":true,\"frame\":8,\"addr\":\"0x80000178\",\"len\":1,\"hex\":\"ee\"}\n"},
        {"{\"cmd\":\"read_frame_ram\",\"id\":5,\"frame\":7,\"addr\":\"0x80000178\",\"len\":16}",
         "{\"id\":5,\"ok\":false,\"error\":\"address not in any snapshot region for this frame\"}\n"},
        {"{\"cmd\":\"read_frame_ram\",\"id\":6,\"frame\":9,\"addr\":\"0x80000100\"}",
         "{\"id\":6,\"ok\":false,\"error\":\"frame not in buffer\"}\n"},
        {"{\"cmd\":\"read_frame_ram\",\"id\":7,\"frame\":7}", "{\"id\":7,\"ok\":false,\"error\":\"missing addr\"}\n"},
        {"{\"cmd\":\"read_frame_ram\",\"id\":8,\"addr\":\"0x80000100\"}",
         "{\"id\":8,\"ok\":false,\"error\":\"missing frame\"}\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(ask(c.request), c.reply) << c.request;
}

// The ring is overfilled with 70 frames to show which 64 remain, and its pictures are then checked
// against the VRAM pattern they were taken from. The display is 480 rows high, but the stored
// picture is cut to 256, which is why the reply gives a height of 256.
TEST_F(VideoServer, DisplayRingKeeps64FramesOfAtMost256RowsAndTheirVram) {
    // Other tests in this class pass "0" here to keep the ring off. A null value is used instead
    // because this test needs the ring running with no setting from the environment.
    ScopedEnv ring("PSX_DISPLAY_RING", nullptr);
    ScopedWorkingDir cwd(dir_.path());
    // A link out of the working folder is refused; a write that fails inside it (past a file size
    // limit) fails the command with its reason.
    std::filesystem::create_symlink("/dev/full", dir_.path() / "dev_full.png");
    // Asked before a frame has been recorded, so the ring has nothing behind it yet. This has an
    // error of its own, different from the one for a frame that has left the ring.
    EXPECT_EQ(ask("{\"cmd\":\"display_ring_get\",\"id\":1,\"frame\":0,\"path\":\"x.png\"}"),
              "{\"id\":1,\"ok\":false,\"error\":\"display ring not started\"}\n");
    display_640x480();
    uint16_t* vram = gpu_get_vram();
    // The frame number is added to each word, so neighbouring frames differ everywhere and a
    // picture from the wrong slot cannot pass. The VRAM has to be filled before the record call,
    // which is when the picture is taken.
    for (uint32_t f = 0; f < 70; f++) {
        for (uint32_t i = 0; i < 1024 * 512; i++) vram[i] = uint16_t(i * 7 + f);
        frame_history_record(f);
    }
    // With 70 frames in 64 slots, frames 0 to 5 are gone: 70 - 64 = 6 is the oldest and 69 the
    // newest.
    EXPECT_EQ(ask("{\"cmd\":\"display_ring_stats\",\"id\":2}"),
              "{\"id\":2,\"ok\":true,\"capacity\":64,\"valid\":64,\"oldest_frame\":6,\"newest_frame\":69}\n");
    const std::string png = "f69.png", aux = "f69.vram";
    // The last two requests write the files that the checks below open, so they must stay in the
    // table and succeed. The ones before them cover a frame pushed out of the ring, missing keys
    // and a folder that does not exist.
    struct Case {
        std::string request, reply;
    } cases[] = {
        {"{\"cmd\":\"display_ring_get\",\"id\":3,\"frame\":5,\"path\":\"x.png\"}",
         "{\"id\":3,\"ok\":false,\"error\":\"frame not in display ring\"}\n"},
        {"{\"cmd\":\"display_ring_get\",\"id\":4,\"path\":\"x.png\"}", "{\"id\":4,\"ok\":false,\"error\":\"missing frame\"}\n"},
        {"{\"cmd\":\"display_ring_aux\",\"id\":5,\"frame\":69}", "{\"id\":5,\"ok\":false,\"error\":\"missing path\"}\n"},
        {"{\"cmd\":\"display_ring_get\",\"id\":6,\"frame\":69,\"path\":\"no/such/dir.png\"}",
         "{\"id\":6,\"ok\":false,\"error\":\"cannot open file: no/such/dir.png: no such file\"}\n"},
        {"{\"cmd\":\"display_ring_get\",\"id\":7,\"frame\":69,\"path\":\"" + png + "\"}",
         "{\"id\":7,\"ok\":true,\"frame\":69,\"path\":\"" + png + "\",\"width\":640,\"height\":256}\n"},
        {"{\"cmd\":\"display_ring_aux\",\"id\":8,\"frame\":69,\"path\":\"" + aux + "\"}",
         "{\"id\":8,\"ok\":true,\"frame\":69,\"path\":\"" + aux + "\",\"vram_words\":524288}\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(ask(c.request), c.reply) << c.request;
    Picture picture;
    ASSERT_TRUE(load_png(png, &picture));
    // The sampled points include the corners of the stored picture: row 255 is the last of the 256
    // kept and column 639 the last of the width.
    for (int y : {0, 100, 255})
        for (int x : {0, 333, 639}) {
            // Rebuilds the word that was written at this spot for frame 69 and widens it by hand.
            // Red is in the low five bits, then green, then blue, and each is shifted left by 3
            // with the low bits left zero. At 0,0 the word is 69, or 0x45: red 5 gives 0x28, green
            // 2 gives 0x10, blue is 0, so the pixel is 0x281000.
            const uint16_t p = uint16_t(uint32_t(y * 1024 + x) * 7 + 69);
            EXPECT_EQ(picture.at(x, y), uint32_t((p & 31) << 3) << 16 | uint32_t(((p >> 5) & 31) << 3) << 8 |
                                            uint32_t(((p >> 10) & 31) << 3))
                << x << "," << y;
        }
    // The aux file is the raw VRAM of the frame: 1024 * 512 = 524288 words of two bytes each,
    // 1048576 bytes, not cut to 256 rows like the picture.
    ASSERT_EQ(std::filesystem::file_size(aux), 1048576u);
    EXPECT_EQ(ask("{\"cmd\":\"display_ring_aux\",\"id\":12,\"frame\":69,\"path\":\"dev_full.png\"}"),
              "{\"id\":12,\"ok\":false,\"error\":\"unsafe path: dev_full.png: leads outside the folder\"}\n");
    {
        // The limit applies inside this block alone, so that later writes are not affected. 64 KiB
        // is less than either output needs, so the file opens and the failure comes while writing,
        // a different path from the open error tested above.
        FileSizeLimit limit(64 * 1024);
        EXPECT_EQ(ask("{\"cmd\":\"display_ring_get\",\"id\":10,\"frame\":69,\"path\":\"full.png\"}"),
                  "{\"id\":10,\"ok\":false,\"error\":\"png encode failed: full.png: writing failed: File too large\"}\n");
        EXPECT_EQ(ask("{\"cmd\":\"display_ring_aux\",\"id\":11,\"frame\":69,\"path\":\"full.png\"}"),
                  "{\"id\":11,\"ok\":false,\"error\":\"cannot write file: full.png: writing failed: File too large\"}\n");
    }
    // A disabled display leaves its frame's slot invalid.
    gpu_write_gp1(0x03000001);
    // The display has to be switched off before the record call. The frame number is accepted, but
    // the ring answers as if frame 70 had not been kept.
    frame_history_record(70);
    EXPECT_EQ(ask("{\"cmd\":\"display_ring_get\",\"id\":9,\"frame\":70,\"path\":\"x.png\"}"),
              "{\"id\":9,\"ok\":false,\"error\":\"frame not in display ring\"}\n");
}

// The recorder notes memory accesses for one armed frame and one address range. The test arms it
// for frame 0, which is the current frame, feeds it reads directly, pages through the result and
// finally checks what arming over the socket changes.
TEST_F(VideoServer, FrameRecordingArmsDisarmsAndListsItsRecords) {
    // Without a frame the command arms nothing, and -1 is the value that stands for disarmed.
    EXPECT_EQ(ask("{\"cmd\":\"record_frame\",\"id\":1}"), "{\"id\":1,\"ok\":true,\"armed_frame\":-1,\"cur_frame\":0}\n");
    // The range is 0x1000 to 0x2000. Of the three reads that follow, 0x1004 and 0x1008 are inside
    // it and 0x3000 is not, so the total must be 2.
    debug_server_record_arm(0, 0x1000, 0x2000);
    debug_server_trace_ram_read_watch(0x1004, 0xCAFEF00D);
    debug_server_trace_ram_read_watch(0x3000, 1);  // outside the range
    debug_server_trace_ram_read_watch(0x1008, 2);
    // The count limits the entries sent, not the total, so a client can see there is more to
    // fetch. The cycle stamp is read back from the record because its value is not fixed, and the
    // rest of the text is compared exactly.
    EXPECT_EQ(ask("{\"cmd\":\"record_frame_dump\",\"id\":2,\"count\":1}"),
              "{\"id\":2,\"ok\":true,\"frame\":0,\"total\":2,\"overflow\":0,\"offset\":0,\"entries\":[{\"i\":0,\"kind\":"
              "\"ramr\",\"addr\":\"0x00001004\",\"val\":\"0xCAFEF00D\",\"pc\":\"0x00000000\",\"ra\":\"0x00000000\","
              "\"cyc\":" +
                  std::to_string(debug_server_record_get(0)->cycle) + "}]}\n\n");
    // An offset equal to the total is the normal end of paging: an empty list and ok, not an
    // error.
    EXPECT_EQ(ask("{\"cmd\":\"record_frame_dump\",\"id\":3,\"offset\":2}"),
              "{\"id\":3,\"ok\":true,\"frame\":0,\"total\":2,\"overflow\":0,\"offset\":2,\"entries\":[]}\n\n");
    // Filtering by a kind that no record has empties the entries but leaves the total at 2, since
    // the total counts records before the filter.
    EXPECT_EQ(ask("{\"cmd\":\"record_frame_dump\",\"id\":4,\"kind\":1}"),
              "{\"id\":4,\"ok\":true,\"frame\":0,\"total\":2,\"overflow\":0,\"offset\":0,\"entries\":[]}\n\n");
    EXPECT_EQ(ask("{\"cmd\":\"record_reads_dump\",\"id\":5}"),
              "{\"id\":5,\"ok\":true,\"frame\":0,\"total\":2,\"offset\":0,\"entries\":[]}\n\n");
    // Re-arming keeps the range and empties the records.
    EXPECT_EQ(ask("{\"cmd\":\"record_frame\",\"id\":6,\"frame\":3}"),
              "{\"id\":6,\"ok\":true,\"armed_frame\":3,\"cur_frame\":0}\n");
    uint32_t lo = 0, hi = 0;
    // The range comes from the direct call above, as the command gave none. The two variables
    // start at 0, so a call that wrote nothing would be caught.
    debug_server_record_range(&lo, &hi);
    EXPECT_EQ(lo, 0x1000u);
    EXPECT_EQ(hi, 0x2000u);
    EXPECT_EQ(debug_server_record_count(), 0u);
    // Disarms the recorder and clears its range, so that it does not stay armed for frame 3 when
    // this test is done.
    debug_server_record_arm(-1, 0, 0);
}

// The picture commands are checked against the GPU's own readout, then against the ways they can
// fail. The display is switched off last, because the successful captures before it need a live
// picture.
TEST_F(VideoServer, ScreenshotEqualsTheDisplayReadoutAndADisabledDisplayIsRefused) {
    display_640x480();
    uint16_t* vram = gpu_get_vram();
    // The pattern multiplies by 13 and adds 5, so neighbouring pixels differ and a picture shifted
    // by a column or a row is noticed.
    for (uint32_t i = 0; i < 1024 * 512; i++) vram[i] = uint16_t(i * 13 + 5);
    ScopedWorkingDir cwd(dir_.path());
    // A link out of the working folder is refused; a write that fails inside it (past a file size
    // limit) fails the command with its reason.
    std::filesystem::create_symlink("/dev/full", dir_.path() / "dev_full.png");
    const std::string path = "shot.png";
    EXPECT_EQ(ask("{\"cmd\":\"screenshot_file\",\"id\":1,\"path\":\"" + path + "\"}"),
              "{\"id\":1,\"ok\":true,\"path\":\"" + path + "\",\"width\":640,\"height\":480}\n");
    // Three bytes per pixel, 640 * 480 * 3 = 921600. The readout returns the number of pixels, not
    // bytes, hence the comparison with 640 * 480.
    std::vector<uint8_t> readout(640 * 480 * 3);
    ASSERT_EQ(gpu_display_read_rgb(readout.data(), int(readout.size()), nullptr), 640 * 480);
    Picture picture;
    ASSERT_TRUE(load_png(path, &picture));
    EXPECT_TRUE(picture.rgb == readout);
    // Without native-wide presentation screenshot is screenshot_file.
    const std::string plain = "plain.png";
    EXPECT_EQ(ask("{\"cmd\":\"screenshot\",\"id\":2,\"path\":\"" + plain + "\"}"),
              "{\"id\":2,\"ok\":true,\"path\":\"" + plain + "\",\"width\":640,\"height\":480}\n");
    const std::string hires = "hires.png";
    // The software renderer has no larger picture to offer, so the high resolution command gives
    // the normal size and reports a scale of 1.
    EXPECT_EQ(ask("{\"cmd\":\"screenshot_hires\",\"id\":3,\"path\":\"" + hires + "\"}"),
              "{\"id\":3,\"ok\":true,\"path\":\"" + hires + "\",\"width\":640,\"height\":480,\"scale\":1}\n");
    const std::string buffer = "buffer.png";
    // The dump starts at row 400 and is 240 rows high, which runs past the 512 rows of VRAM. This
    // makes it wrap to the top: picture row 112 is VRAM row (400 + 112) & 511 = 0.
    EXPECT_EQ(ask("{\"cmd\":\"dump_buffer\",\"id\":4,\"y\":400,\"path\":\"" + buffer + "\"}"),
              "{\"id\":4,\"ok\":true,\"path\":\"" + buffer + "\",\"y\":400}\n");
    ASSERT_TRUE(load_png(buffer, &picture));
    ASSERT_EQ(picture.w, 512);
    ASSERT_EQ(picture.h, 240);
    for (int y : {0, 111, 112, 239}) {  // rows 400..511, then 0..127
        const uint16_t p = uint16_t(uint32_t(((400 + y) & 511) * 1024 + 3) * 13 + 5);
        // One channel is enough to tell the rows apart here, so the shift by 16 keeps red, taken
        // from the low five bits of the word.
        EXPECT_EQ(picture.at(3, y) >> 16, uint32_t((p & 31) << 3)) << y;
    }
    // The software renderer has wide surfaces, but native-wide presentation is off.
    EXPECT_EQ(ask("{\"cmd\":\"wide_shot\",\"id\":5}"),
              "{\"id\":5,\"ok\":false,\"error\":\"native-wide not engaged (extra=0; need a wide game frame)\"}\n");
    EXPECT_EQ(ask("{\"cmd\":\"wide_full\",\"id\":6}"),
              "{\"id\":6,\"ok\":false,\"error\":\"no wide surface (SW backend? native-wide engaged?)\"}\n");
    EXPECT_EQ(ask("{\"cmd\":\"screenshot_file\",\"id\":7,\"path\":\"no/dir.png\"}"),
              "{\"id\":7,\"ok\":false,\"error\":\"cannot open file: no/dir.png: no such file\"}\n");
    EXPECT_EQ(ask("{\"cmd\":\"screenshot_file\",\"id\":12,\"path\":\"dev_full.png\"}"),
              "{\"id\":12,\"ok\":false,\"error\":\"unsafe path: dev_full.png: leads outside the folder\"}\n");
    // A write that fails (past a file size limit): the picture is not reported as written.
    {
        FileSizeLimit limit(64 * 1024);
        EXPECT_EQ(ask("{\"cmd\":\"screenshot_file\",\"id\":10,\"path\":\"full.png\"}"),
                  "{\"id\":10,\"ok\":false,\"error\":\"png encode failed: full.png: writing failed: File too large\"}\n");
        EXPECT_EQ(ask("{\"cmd\":\"dump_buffer\",\"id\":11,\"path\":\"full.png\"}"),
                  "{\"id\":11,\"ok\":false,\"error\":\"png encode failed: full.png: writing failed: File too large\"}\n");
    }
    // From here on the display is off. Both commands are refused without a path being given, so
    // the state of the display is what decides the reply.
    gpu_write_gp1(0x03000001);
    EXPECT_EQ(ask("{\"cmd\":\"screenshot_file\",\"id\":8}"), "{\"id\":8,\"ok\":false,\"error\":\"display disabled\"}\n");
    EXPECT_EQ(ask("{\"cmd\":\"screenshot_hires\",\"id\":9}"), "{\"id\":9,\"ok\":false,\"error\":\"display disabled\"}\n");
}

// Every command that writes a file at a client's path keeps to the working directory: an absolute
// path or one through ".." is refused before anything is opened, whatever else the request holds.
TEST_F(VideoServer, EveryCommandThatTakesAPathRefusesOnesOutsideTheWorkingDirectory) {
    display_640x480();
    // The working directory is a folder inside the temporary one, so that a path through ".."
    // lands in a place this test owns and can look through afterwards.
    const std::filesystem::path work = dir_.path() / "work";
    std::filesystem::create_directory(work);
    ScopedWorkingDir cwd(work);
    struct Case {
        const char* command;
        const char* key;
        const char* rest;  // the other keys the command needs to get as far as writing
    } const cases[] = {
        {"screenshot", "path", ""},
        {"screenshot_file", "path", ""},
        {"screenshot_hires", "path", ""},
        {"wide_shot", "path", ""},
        {"wide_full", "path", ""},
        {"dump_buffer", "path", ""},
        {"display_ring_get", "path", ",\"frame\":0"},
        {"display_ring_aux", "path", ",\"frame\":0"},
        {"ws_census", "out", ",\"start\":0,\"end\":10"},
        {"event_ring_dump", "path", ""},
        {"dirty_insn_dump_file", "path", ""},
        {"dirty_block_dump_file", "path", ""},
        {"overlay_dump", "dir", ",\"lo\":\"0x80000000\""},
        {"overlay_fp_dump", "path", ""},
        {"audio_wav", "path", ",\"count\":4"},
    };
    int id = 0;
    for (const Case& c : cases) {
        const std::string absolute = (dir_.path() / (std::string(c.command) + ".out")).string();
        // Three ways out are tried: an absolute path, a leading "..", and a path that enters a
        // folder and then climbs twice. In the last one "a" and the first ".." cancel out and the
        // second ".." leaves the folder, so looking at the start of the path alone would miss it.
        for (const std::string& path : {absolute, "../" + std::string(c.command) + ".up", std::string("a/../../x.out")}) {
            const std::string request = "{\"cmd\":\"" + std::string(c.command) + "\",\"id\":" + std::to_string(++id) +
                                        c.rest + ",\"" + c.key + "\":\"" + path + "\"}";
            const std::string reply = ask(request);
            // Both the failure and its reason are checked. A command could also fail for something
            // else, such as a missing frame, and that would not show that its path was looked at.
            EXPECT_NE(reply.find("\"ok\":false"), std::string::npos) << request << " -> " << reply;
            EXPECT_NE(reply.find("\"unsafe path: " + path + ": leads outside the folder\""), std::string::npos)
                << request << " -> " << reply;
        }
    }
    // Nothing was written beside the working directory.
    std::vector<std::string> written;
    // The refused paths point into this outer folder, so a file that got written would show up
    // here. The working directory itself is the one entry expected.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        if (entry.path() != work) written.push_back(entry.path().filename().string());
    // The message after << is evaluated only when the check fails, that is when the list has an
    // entry, so front() is not called on an empty list.
    EXPECT_TRUE(written.empty()) << written.front();
}

// A renderer whose readouts are a known picture (pixel i is 0x00RRGGBB of i, with blue never
// equal to red or green), so that every converted byte can be checked.
int s_readout_scale = 2;
// A step of 0x010307 moves all three channels at once: pixel 0 is 0x20A0F1 and pixel 1 is
// 0x21A3F8. Swapped channels or a picture that starts one pixel late therefore show up at once.
// The mask keeps the top byte zero.
uint32_t readout_pixel(size_t i) { return uint32_t((i * 0x010307u + 0x20A0F1u) & 0xFFFFFFu); }
// The stride is in bytes and the pixels are 32 bits wide, so dividing by 4 gives the step between
// rows. The pixel number counts by w and not by the stride, so it matches a tightly packed picture
// even if the rows in the buffer are padded.
void fill_readout(uint32_t* dst, int stride_bytes, int w, int h) {
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            dst[size_t(y) * size_t(stride_bytes / 4) + size_t(x)] = readout_pixel(size_t(y) * size_t(w) + size_t(x));
}
int readout_scale(void) { return s_readout_scale; }
// The size arrives in display pixels and the buffer is filled at the scaled size, so 640x480
// becomes 1280x960 at scale 2. The position arguments are ignored, and 1 reports success.
int readout_hires(uint32_t* dst, int stride_bytes, int, int, int w, int h) {
    fill_readout(dst, stride_bytes, w * s_readout_scale, h * s_readout_scale);
    return 1;
}
// This entry gets no width, so it is taken from the stride: bytes per row divided by 4. It relies
// on the caller passing a buffer whose rows have no padding.
int readout_wide(uint32_t* dst, int stride_bytes, int, int, int h) {
    fill_readout(dst, stride_bytes, stride_bytes / 4, h * s_readout_scale);
    return 1;
}
// The size is chosen here, not by the caller. It is stored before the capacity check, so the
// caller has it even when 0 is returned for a buffer that is too small. The capacity is in pixels:
// 700 * 300 = 210000 are needed.
int readout_wide_full(uint32_t* dst, int capacity, int* w, int* h, int) {
    *w = 700;
    *h = 300;
    if (*w * *h > capacity) return 0;
    fill_readout(dst, 4 * *w, *w, *h);
    return 1;
}

// Compares a picture file with the known readout and leaves the reason in why when it returns
// false. The size is checked first, since the pixel loop would otherwise read a smaller picture
// outside its bounds.
bool picture_is_the_readout(const std::string& path, int w, int h, std::string* why) {
    Picture picture;
    if (!load_png(path, &picture)) {
        *why = "no picture at " + path;
        return false;
    }
    if (picture.w != w || picture.h != h) {
        *why = path + " is " + std::to_string(picture.w) + "x" + std::to_string(picture.h);
        return false;
    }
    // Walks the picture in reading order, so i is the same pixel number that fill_readout used: i
    // % w is the column and i / w the row. It stops at the first difference, which is the most
    // telling one.
    for (size_t i = 0; i < size_t(w) * size_t(h); i++)
        if (picture.at(int(i % size_t(w)), int(i / size_t(w))) != readout_pixel(i)) {
            char text[160];
            std::snprintf(text, sizeof text, "%s: pixel %zu is %06X, the renderer gave %06X", path.c_str(), i,
                          picture.at(int(i % size_t(w)), int(i / size_t(w))), readout_pixel(i));
            *why = text;
            return false;
        }
    return true;
}

// The 32-bit readouts become pictures byte for byte, the first pixels included.
TEST_F(VideoServer, RendererReadoutsAreWrittenAsTheyWereRead) {
    display_640x480();
    // Starts from a copy of the software table, so the entries that are not replaced still work
    // and the shared table is left alone. The table is a local, which is why the renderer is set
    // back to null before the test ends.
    RenderBackend table = SW_BACKEND;
    table.scale = readout_scale;
    table.render_display_hires = readout_hires;
    table.render_wide_display = readout_wide;
    table.wide_dump_full = readout_wide_full;
    gr_set_backend_table(&table);
    ScopedWorkingDir cwd(dir_.path());
    std::string why;
    // The doubled size and the scale in the reply come from the replaced functions: 2 * 640 by 2 *
    // 480.
    EXPECT_EQ(ask("{\"cmd\":\"screenshot_hires\",\"id\":1,\"path\":\"hires.png\"}"),
              "{\"id\":1,\"ok\":true,\"path\":\"hires.png\",\"width\":1280,\"height\":960,\"scale\":2}\n");
    EXPECT_TRUE(picture_is_the_readout(in_dir("hires.png"), 1280, 960, &why)) << why;
    EXPECT_EQ(ask("{\"cmd\":\"wide_full\",\"id\":2,\"path\":\"full.png\"}"),
              "{\"id\":2,\"ok\":true,\"path\":\"full.png\",\"width\":700,\"height\":300}\n");
    EXPECT_TRUE(picture_is_the_readout(in_dir("full.png"), 700, 300, &why)) << why;
    // Native-wide presentation of a 16:9 picture, every frame counted as gameplay.
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    // The extra columns are asked for, not written as a number, because they follow from the
    // aspect ratio. They must be above 0 or the wide commands would refuse, as they do in the
    // screenshot test.
    const int extra = ws_nw_extra();
    EXPECT_GT(extra, 0);
    JsonValue wide = ask_json("{\"cmd\":\"wide_shot\",\"id\":4,\"path\":\"wide.png\"}");
    ASSERT_NE(wide.get("width"), nullptr) << (wide.get("error") ? wide.get("error")->text : "");
    // The wide picture is the display width plus the extra columns, both scaled: 2 * (640 + extra)
    // by 2 * 480 = 960.
    EXPECT_EQ(wide.get("width")->text, std::to_string(2 * (640 + extra)));
    EXPECT_TRUE(picture_is_the_readout(in_dir("wide.png"), 2 * (640 + extra), 960, &why)) << why;
    // Puts the full 2D switch, the 4:3 aspect and the default renderer back, as these settings lie
    // outside the fixture object and would carry over into the next test.
    gpu_ws_set_full_2d(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gr_set_backend_table(nullptr);
}

TEST_F(VideoServer, RecordingRunsOnlyWhileTheServerListens) {
    ScopedEnv no_ring("PSX_DISPLAY_RING", "0");
    // The count follows the highest frame number and not the number of calls: recording frame 10
    // alone gives 11.
    s_frame_count = 10;
    debug_frame_history_host_frame();
    EXPECT_EQ(frame_history_count(), 11u);
    // After the shutdown the same per-frame hook must do nothing. The frame number is moved on to
    // 11 first, since recording frame 10 again would leave the count at 11 and prove nothing.
    debug_server_shutdown();
    s_frame_count = 11;
    debug_frame_history_host_frame();
    EXPECT_EQ(frame_history_count(), 11u);
    // The host's own per-frame entry records and advances the frame counter itself.
    debug_server_record_frame();
    // Frame 11 is now recorded although the server is shut down, which brings the history to 12,
    // and the frame counter goes from 11 to 12 in the same call.
    EXPECT_EQ(frame_history_count(), 12u);
    EXPECT_EQ(s_frame_count, 12u);
}

// One request after another is sent to the same server, and several replies depend on what an
// earlier request left behind, so the order of the table matters. The later parts check switches
// and registers through the functions the commands act on.
TEST_F(VideoServer, VideoCommandsClampEchoAndFailAsDocumented) {
    s_frame_count = 10;
    // Starts from a tolerance that differs from the values the table sets, so 0.250 in a reply can
    // only come from the command.
    pgxp_set_tolerance(0.5f);
    // Some cases work as pairs. Freezing at frame 0 reports frozen 0 and at 0x0A reports 1, and
    // the request without a frame then shows the kept state. The tolerance is accepted as a string
    // and as .75, but +0.5 is ignored and leaves 0.250. Out of range values are either clamped,
    // like an offset of -5 to 0, or refused, like a margin of -2, and any tag_rects above 0 is
    // meant to read back as 1, as 7 does.
    struct Case {
        std::string request, reply;
    } cases[] = {
        {"{\"cmd\":\"capture_freeze\",\"id\":1,\"frame\":0}",
         "{\"id\":1,\"ok\":true,\"freeze_frame\":0,\"cur_frame\":10,\"frozen\":0}\n"},
        {"{\"cmd\":\"capture_freeze\",\"id\":2,\"frame\":\"0x0A\"}",
         "{\"id\":2,\"ok\":true,\"freeze_frame\":10,\"cur_frame\":10,\"frozen\":1}\n"},
        {"{\"cmd\":\"capture_freeze\",\"id\":3}", "{\"id\":3,\"ok\":true,\"freeze_frame\":10,\"cur_frame\":10,\"frozen\":1}\n"},
        {"{\"cmd\":\"gte_ring_dump\",\"id\":4,\"count\":0}",
         "{\"id\":4,\"ok\":true,\"total\":0,\"emitted\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"gte_intpl_dump\",\"id\":5,\"offset\":-5}",
         "{\"id\":5,\"ok\":true,\"total\":0,\"emitted\":0,\"offset\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"gte_frame_stats\",\"id\":6,\"frames\":9999}", "{\"id\":6,\"ok\":true,\"emitted\":0,\"frames\":[]}\n"},
        {"{\"cmd\":\"gte_latch_dump\",\"id\":7}", "{\"id\":7,\"ok\":true,\"latch_total\":0,\"emitted\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"pgxp\",\"id\":8,\"tolerance\":\"0.25\"}",
         "{\"id\":8,\"ok\":true,\"enabled\":0,\"cpu_mode\":0,\"tolerance\":0.250,\"suppress\":0,\"active\":0}\n"},
        {"{\"cmd\":\"pgxp\",\"id\":9,\"tolerance\":+0.5}",
         "{\"id\":9,\"ok\":true,\"enabled\":0,\"cpu_mode\":0,\"tolerance\":0.250,\"suppress\":0,\"active\":0}\n"},
        {"{\"cmd\":\"pgxp\",\"id\":10,\"tolerance\":.75}",
         "{\"id\":10,\"ok\":true,\"enabled\":0,\"cpu_mode\":0,\"tolerance\":0.750,\"suppress\":0,\"active\":0}\n"},
        {"{\"cmd\":\"ws_aspect\",\"id\":11,\"num\":4,\"den\":3}", "{\"id\":11,\"ok\":true,\"num\":4,\"den\":3}\n"},
        {"{\"cmd\":\"ws_aspect\",\"id\":12,\"num\":16}",
         "{\"id\":12,\"ok\":false,\"error\":\"need num>0 den>0 (4 3 = squash off)\"}\n"},
        {"{\"cmd\":\"ws_margin\",\"id\":13,\"value\":-2}",
         "{\"id\":13,\"ok\":false,\"error\":\"missing value (>=0 to force, -1 to clear)\"}\n"},
        {"{\"cmd\":\"ws_hud_mode\",\"id\":14}", "{\"id\":14,\"ok\":false,\"error\":\"missing tag_rects (0|1)\"}\n"},
        {"{\"cmd\":\"ws_hud_mode\",\"id\":15,\"tag_rects\":7}", "{\"id\":15,\"ok\":true,\"tag_rects\":1}\n"},
        {"{\"cmd\":\"ws_dome\",\"id\":16}", "{\"id\":16,\"ok\":true,\"on\":1,\"num\":16,\"den\":9}\n"},
        {"{\"cmd\":\"ws_dome_probe\",\"id\":17,\"on\":1}", "{\"id\":17,\"ok\":true,\"n\":0,\"funcs\":[]}\n"},
        {"{\"cmd\":\"gte_state\",\"id\":18}", ""},  // answered below, with the context removed
    };
    // An empty expected reply marks the one request that is left out here. It is asked at the end
    // of the test, where there is no CPU context.
    for (const Case& c : cases) {
        if (!c.reply.empty()) {
            EXPECT_EQ(ask(c.request), c.reply) << c.request;
        }
    }
    // -1 clears the forced margin and is valid, while -2 in the table was refused. Only the start
    // of the reply is looked for, as more fields follow the override.
    EXPECT_NE(ask("{\"cmd\":\"ws_margin\",\"id\":19,\"value\":-1}").find("\"ok\":true,\"override\":-1,"), std::string::npos);
    // Reading the SZ statistics resets them: a second read reports none.
    ask("{\"cmd\":\"ws_far_threshold\",\"id\":20}");
    // The request before this one is there to empty the statistics, and its reply is not looked
    // at. This one sets a threshold and must find no samples and a minimum of 0.
    JsonValue far = ask_json("{\"cmd\":\"ws_far_threshold\",\"id\":21,\"t\":4000}");
    EXPECT_EQ(far.get("threshold")->text, "4000");
    EXPECT_EQ(far.get("sz_n")->text, "0");
    EXPECT_EQ(far.get("sz_min")->text, "0");

    // Texture correction alone: geometry correction keeps its state.
    gpu_texture_correction_set(1);
    ask("{\"cmd\":\"pgxp\",\"id\":22,\"texture\":0}");
    EXPECT_EQ(gpu_texture_correction_enabled(), 0);
    // The same pattern the other way round: geometry is forced off, the command turns it on, and
    // texture must stay at the 0 set just before.
    gte_geometry_correction_set(0);
    ask("{\"cmd\":\"pgxp\",\"id\":23,\"geometry\":1}");
    EXPECT_EQ(gte_geometry_correction_enabled(), 1);
    EXPECT_EQ(gpu_texture_correction_enabled(), 0);
    JsonValue geom = ask_json("{\"cmd\":\"geom_correction\",\"id\":24}");
    EXPECT_EQ(geom.get("geometry_correction")->text, "1");
    // 0.750 is the last tolerance accepted in the table above, so this also shows that the later
    // requests, which gave no tolerance, left it alone.
    EXPECT_EQ(geom.get("pgxp")->get("tolerance")->text, "0.750");
    ask("{\"cmd\":\"pgxp\",\"id\":25,\"geometry\":0}");

    // Writes the last control register and the first data register in the context the server reads
    // from. The reply shows 32 bits as eight digits, so 0xCAFE comes back as 0x0000CAFE.
    ctx_.gte_ctrl[31] = 0x12345678;
    ctx_.gte_data[0] = 0xCAFE;
    JsonValue gte = ask_json("{\"cmd\":\"gte_state\",\"id\":26}");
    ASSERT_EQ(gte.get("gte_ctrl")->items.size(), 32u);
    EXPECT_EQ(gte.get("gte_ctrl")->items[31].text, "0x12345678");
    EXPECT_EQ(gte.get("gte_data")->items[0].text, "0x0000CAFE");
    // Takes the context away from the server. This has to be the last step, because the register
    // checks before it need the context.
    debug_server_set_cpu(nullptr);
    EXPECT_EQ(ask("{\"cmd\":\"gte_state\",\"id\":27}"), "{\"id\":27,\"ok\":false,\"error\":\"no cpu\"}\n");
}

// The position is echoed as it was given while the size is brought into range, and words outside
// the 1024 by 512 area read as zero instead of reaching other memory.
TEST_F(VideoServer, VramPeekClampsItsSizeAndReadsZeroOutsideVram) {
    uint16_t* vram = gpu_get_vram();
    vram[1022] = 0xABCD;
    vram[1023] = 0x1234;
    // Four words from column 1022 are two real ones and two past the right edge. Each word is
    // printed with its high digit first, so the reply is abcd, 1234 and two times 0000. The height
    // was not given and counts as 1.
    EXPECT_EQ(ask("{\"cmd\":\"vram_peek\",\"id\":1,\"x\":1022,\"y\":0,\"w\":4}"),
              "{\"id\":1,\"ok\":true,\"x\":1022,\"y\":0,\"w\":4,\"h\":1,\"hex\":\"abcd123400000000\"}\n");
    // A position outside VRAM on both axes, with a size of 0 that is raised to 1, gives a single
    // zero word.
    EXPECT_EQ(ask("{\"cmd\":\"vram_peek\",\"id\":2,\"x\":-1,\"y\":600,\"w\":0,\"h\":0}"),
              "{\"id\":2,\"ok\":true,\"x\":-1,\"y\":600,\"w\":1,\"h\":1,\"hex\":\"0000\"}\n");
    // A width of 500 is cut to 128. With two rows and four digits a word that makes 128 * 2 * 4 =
    // 1024 digits, so the hex must match the reported width, not the requested one.
    JsonValue wide = ask_json("{\"cmd\":\"vram_peek\",\"id\":3,\"w\":500,\"h\":2}");
    EXPECT_EQ(wide.get("w")->text, "128");
    EXPECT_EQ(wide.get("hex")->text.size(), 128u * 2u * 4u);
}

TEST_F(VideoServer, GpuStateAndOpcodeCountsDescribeTheGpu) {
    // The counts live for the process: earlier tests may have drawn, so they are compared with
    // what they were before these three words.
    const JsonValue before = ask_json("{\"cmd\":\"gpu_opcodes\",\"id\":0}");
    // Taken before the display is set up. The state further down must show exactly three more, so
    // setting up the display must not write to GP0.
    const uint64_t writes_before = gpu_get_gp0_count();
    // An opcode missing from the reply counts as 0, so a count can be compared even if the word
    // had not been seen before. The lookup is also guarded for a reply without the opcodes object.
    auto count_of = [](const JsonValue& reply, const char* opcode) -> uint64_t {
        const JsonValue* n = reply.get("opcodes") ? reply.get("opcodes")->get(opcode) : nullptr;
        return n ? std::stoull(n->text) : 0;
    };
    display_640x480();
    // Two draw mode words and one no-op. 0xE1 must grow by 2, an opcode that was not sent, 0x01,
    // must stay the same, and the write counter includes the no-op, which gives 3.
    gpu_write_gp0(0xE1000400);
    gpu_write_gp0(0xE1000400);
    gpu_write_gp0(0x00000000);
    const std::string opcodes = ask("{\"cmd\":\"gpu_opcodes\",\"id\":1}");
    JsonValue after;
    std::string error;
    ASSERT_TRUE(json_parse(opcodes, &after, &error)) << error << opcodes;
    EXPECT_EQ(count_of(after, "0xE1"), count_of(before, "0xE1") + 2) << opcodes;
    EXPECT_EQ(count_of(after, "0x01"), count_of(before, "0x01")) << opcodes;
    JsonValue state = ask_json("{\"cmd\":\"gpu_state\",\"id\":2}");
    const std::vector<std::string> keys = state.keys();
    // The names are listed in the order of the reply, so a field that is added, dropped or moved
    // in gpu_state shows up here.
    const std::vector<std::string> want = {"id",        "ok",         "display_x",  "display_y",     "width",
                                           "height",    "depth",      "depth24",    "disabled",      "h_display",
                                           "v_display", "hres1",      "hres2",      "gpustat",       "gp0_writes",
                                           "gp0_nop",   "gp0_fill",   "gp0_draw",   "gp0_env",       "gp0_copy",
                                           "draw_area", "draw_offset", "vertical_split", "ws"};
    EXPECT_EQ(keys, want);
    EXPECT_EQ(state.get("width")->text, "640");
    EXPECT_EQ(state.get("height")->text, "480");
    EXPECT_EQ(state.get("depth")->text, "15");
    EXPECT_EQ(state.get("gp0_writes")->text, std::to_string(writes_before + 3));
    ASSERT_NE(state.get("ws")->get("aspect_cone"), nullptr);
    EXPECT_EQ(state.get("ws")->get("terrain_angle")->keys().size(), 4u);
    // The raw flag adds the list of single frames to the summary. The last line asks without it
    // and must not get the list.
    JsonValue latency = ask_json("{\"cmd\":\"latency\",\"id\":3,\"raw\":1}");
    ASSERT_NE(latency.get("summary"), nullptr);
    EXPECT_NE(latency.get("summary")->get("frame_period"), nullptr);
    EXPECT_NE(latency.get("frames"), nullptr);
    EXPECT_EQ(ask_json("{\"cmd\":\"latency\",\"id\":4}").get("frames"), nullptr);
}

// The presentation's rings and switches, reached through the hooks the runtime's wiring installs.
TEST_F(VideoServer, PresentRingListsTheLastPresentsOldestFirst) {
    // Presents made earlier in the process would shift the sequence numbers, so the ring is
    // emptied first and once more when the checks are done.
    present_ring_reset();
    EXPECT_EQ(ask("{\"cmd\":\"present_ring\",\"id\":1}"), "{\"id\":1,\"ok\":true,\"total\":0,\"events\":[]}\n");
    s_frame_count = 40;
    // The last argument, the presented width, goes up by one with each present, so it identifies
    // the entry: 320 for the first and 324 for the fifth.
    for (int i = 0; i < 5; i++) present_ring_commit(PRESENT_PATH_NATIVE43, 320, 240, uint16_t(320 + i));
    JsonValue ring = ask_json("{\"cmd\":\"present_ring\",\"id\":2,\"n\":3}");
    EXPECT_EQ(ring.get("total")->text, "5");
    // A reference into the parsed reply, valid as long as ring lives. Binding it to a temporary
    // reply would leave it dangling. Of the sequence numbers 0 to 4 the newest three are 2, 3 and
    // 4, and the first one listed is 2 with a width of 320 + 2 = 322.
    const auto& events = ring.get("events")->items;
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].items[0].text, "2");  // seq
    EXPECT_EQ(events[0].items[1].text, "40");
    EXPECT_EQ(events[0].items[2].text, "native43");
    EXPECT_EQ(events[0].items[3].text, "322");  // presented width
    EXPECT_EQ(events[0].items[4].text, "320");
    EXPECT_EQ(events[0].items[5].text, "240");
    EXPECT_EQ(events[2].items[0].text, "4");
    // An event is an array without names, so its length is part of the format, and a client finds
    // a value by its position.
    EXPECT_EQ(events[0].items.size(), 13u);
    present_ring_reset();
    // No Vulkan frame was timed in this process.
    EXPECT_EQ(ask("{\"cmd\":\"vk_perf\",\"id\":4,\"count\":-1}"), "{\"id\":4,\"ok\":true,\"vk_perf\":[]}\n");
    // Set, read and clear: the middle request gives no value and must report what the first one
    // set.
    EXPECT_EQ(ask("{\"cmd\":\"gl_wide_fast\",\"id\":5,\"on\":1}"), "{\"id\":5,\"ok\":true,\"on\":1}\n");
    EXPECT_EQ(ask("{\"cmd\":\"gl_wide_fast\",\"id\":6}"), "{\"id\":6,\"ok\":true,\"on\":1}\n");
    EXPECT_EQ(ask("{\"cmd\":\"gl_wide_fast\",\"id\":7,\"on\":0}"), "{\"id\":7,\"ok\":true,\"on\":0}\n");
    JsonValue nw = ask_json("{\"cmd\":\"ws_nw\",\"id\":3}");
    EXPECT_EQ(nw.keys(), (std::vector<std::string>{"id", "ok", "native_wide", "mode", "nw_extra"}));
}

// The backdrop margin is a global variable, so it is saved here and put back as soon as the table
// of requests is done.
TEST_F(VideoServer, WidescreenTablesParseTheirArgumentsAsDocumented) {
    const int saved_margin = g_ws_bd_margin;
    ScopedWorkingDir cwd(dir_.path());
    const std::string csv = "census.csv";
    // The margin cases depend on their order. -123456789 is brought up to -2, the whole-row mode,
    // then 6 selects widening by columns, and the request without m reads that 6 back. The census
    // action is matched by case, so "ON" is not an action and the reply asks for a start and an
    // end.
    struct Case {
        std::string request, reply;
    } cases[] = {
        {"{\"cmd\":\"ws_aspect_cone_site\",\"id\":1}", "{\"id\":1,\"ok\":false,\"error\":\"missing address\"}\n"},
        {"{\"cmd\":\"ws_aspect_cone_site\",\"id\":2,\"address\":\"0x80012340\"}",
         "{\"id\":2,\"ok\":false,\"error\":\"aspect-cone site not configured\"}\n"},
        {"{\"cmd\":\"ws_backdrop_margin\",\"id\":3,\"m\":0}", "{\"id\":3,\"ok\":true,\"margin\":0,\"mode\":\"off\"}\n"},
        {"{\"cmd\":\"ws_backdrop_margin\",\"id\":4,\"m\":-2}",
         "{\"id\":4,\"ok\":true,\"margin\":-2,\"mode\":\"whole-row\"}\n"},
        {"{\"cmd\":\"ws_backdrop_margin\",\"id\":5,\"m\":-123456789}",
         "{\"id\":5,\"ok\":true,\"margin\":-2,\"mode\":\"whole-row\"}\n"},
        {"{\"cmd\":\"ws_backdrop_margin\",\"id\":6,\"m\":6}", "{\"id\":6,\"ok\":true,\"margin\":6,\"mode\":\"widen-cols\"}\n"},
        {"{\"cmd\":\"ws_backdrop_margin\",\"id\":7}", "{\"id\":7,\"ok\":true,\"margin\":6,\"mode\":\"widen-cols\"}\n"},
        {"{\"cmd\":\"ws_census\",\"id\":8,\"action\":\"ON\"}",
         "{\"id\":8,\"ok\":false,\"error\":\"missing start/end (or action on|off)\"}\n"},
        {"{\"cmd\":\"ws_census\",\"id\":9,\"start\":0}",
         "{\"id\":9,\"ok\":false,\"error\":\"missing start/end (or action on|off)\"}\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(ask(c.request), c.reply) << c.request;
    g_ws_bd_margin = saved_margin;
    JsonValue on = ask_json("{\"cmd\":\"ws_census\",\"id\":10,\"action\":\"on\"}");
    EXPECT_EQ(on.get("on")->text, "1");
    // Frames no test draws in (earlier tests of the process may have drawn in the first ones).
    JsonValue dump = ask_json("{\"cmd\":\"ws_census\",\"id\":11,\"start\":2000000000,\"end\":2000000100,\"out\":\"" +
                              csv + "\"}");
    // The reply must be right about both things it claims: no rows, and a file at the path that
    // was given. The file itself is opened next.
    EXPECT_EQ(dump.get("rows")->text, "0");
    EXPECT_EQ(dump.get("path")->text, csv);
    // No rows is still a census: the file it names holds the header alone.
    std::ifstream written(dir_.path() / csv);
    // The second string is expected to stay empty. If a line follows the header, it is printed
    // with the failure.
    std::string header, more;
    EXPECT_TRUE(std::getline(written, header)) << "no file behind an ok:true census";
    EXPECT_EQ(header, "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged");
    EXPECT_FALSE(std::getline(written, more)) << more;
    // The census was switched on above and is switched off here, so it does not go on collecting
    // in later tests.
    EXPECT_EQ(ask_json("{\"cmd\":\"ws_census\",\"id\":12,\"action\":\"off\"}").get("on")->text, "0");
    JsonValue ring = ask_json("{\"cmd\":\"ws_backdrop_ring\",\"id\":13}");
    EXPECT_EQ(ring.keys(), (std::vector<std::string>{"id", "ok", "seq", "n", "ents"}));
}

// A real run: psx-runtime-testrom plays the sample in a window on the test's own Xvfb (paced, so
// the five seconds of the sample leave time to ask) with the server started. The sample draws
// right after each VBlank and then waits for the next, so a screenshot taken while it waits is
// the picture the display ring keeps for the next recorded frame.
JsonValue parse(const std::string& reply) {
    JsonValue v;
    std::string error;
    // A reply that does not parse fails the test but still returns a value. The callers therefore
    // check a key for null before they use it.
    EXPECT_TRUE(json_parse(reply, &v, &error)) << reply << error;
    return v;
}

uint64_t history_count(int port) {
    // A reply without a count is taken as 0 frames, so a waiting caller simply asks again.
    const JsonValue v = parse(debug_client_exchange(port, "{\"cmd\":\"history\",\"id\":1}\n"));
    return v.get("count") ? std::stoull(v.get("count")->text) : 0;
}

// Polls the history until it holds at least count frames (a frame count, not a clock, with a
// generous ceiling of requests).
bool wait_history(int port, uint64_t count) {
    // The ceiling is 20000 requests with a pause of 2 ms between them, which is at least 40
    // seconds, so a slow machine is given time. A false return means the frames did not come.
    for (int i = 0; i < 20000; i++) {
        if (history_count(port) >= count) return true;
        usleep(2000);
    }
    return false;
}

// Takes a screenshot from the running program, then fetches the ring pictures of the frames around
// it and looks for one that is identical. The two commands take their pictures by different
// routes, so a match checks one against the other.
TEST(TestromScreenshot, EqualsTheDisplayRingPictureOfItsFramePixelForPixel) {
    XvfbServer xvfb(640, 480);
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    TempDir dir;
    const int port = free_loopback_tcp_port();
    const std::string runtime =
        child_program_in(dir.path() / "bin", std::string(PSX_TOOLS_DIR) + "/../psx-runtime-testrom");
    const std::string game = std::string(PSX_TOOLS_DIR) + "/../examples/bouncing_square/game.toml";
    // env sets the child's working folder, which is where the relative picture paths end up, and
    // removes variables that would hide the window or turn the display ring off. The port, the
    // display and the software renderer are given explicitly, so the run does not depend on the
    // caller's settings.
    BackgroundChild run({"env", "-C", dir.path().string(), "-u", "PSX_HEADLESS", "-u", "SDL_VIDEODRIVER",
                         "-u", "PSX_DISPLAY_RING", "PSX_NO_LAUNCHER=1", window_child_leak_check_off(),
                         "DISPLAY=" + xvfb.display(), runtime, "--debug-port", std::to_string(port), "--renderer",
                         "software", "--game", game, "--memcard-dir", dir.path().string()});
    ASSERT_TRUE(run.started());
    // The port must not be used before this line is printed, since a connection made earlier would
    // be refused. The wait after it lets ten frames pass, so the ring already holds pictures.
    ASSERT_TRUE(run.wait_for_output("LISTENING on 127.0.0.1:" + std::to_string(port), CHILD_EVENT_CEILING_MS))
        << run.out() << run.err();
    ASSERT_TRUE(wait_history(port, 10)) << run.out() << run.err();

    bool matched = false;
    // The program goes on running between two requests, so a single try could miss the matching
    // frame. Up to three are made, and the loop ends with the first match.
    for (int attempt = 0; attempt < 3 && !matched; attempt++) {
        // Both pictures land in the runtime's working directory.
        const std::string shot = (dir.path() / "shot.png").string();
        const uint64_t before = history_count(port);
        const JsonValue reply =
            parse(debug_client_exchange(port, "{\"cmd\":\"screenshot_file\",\"id\":2,\"path\":\"shot.png\"}\n"));
        ASSERT_NE(reply.get("ok"), nullptr);
        ASSERT_TRUE(reply.get("ok")->boolean) << run.out();
        EXPECT_EQ(reply.get("width")->text, "320");
        EXPECT_EQ(reply.get("height")->text, "240");
        Picture screenshot;
        ASSERT_TRUE(load_png(shot, &screenshot));
        // The count is one more than the newest frame, so a count of before + 4 means that frame
        // before + 3, the last one searched, has been recorded.
        ASSERT_TRUE(wait_history(port, before + 4));
        // Searches from two frames before the count to three after it: with a count of 10 these
        // are frames 8 to 13. The numbers are unsigned, so the start is held at 0 when the count
        // is 2 or less, where the subtraction could wrap.
        for (uint64_t f = before > 2 ? before - 2 : 0; f < before + 4 && !matched; f++) {
            const std::string name = "ring" + std::to_string(f) + ".png";
            const std::string ring = (dir.path() / name).string();
            // A frame the ring does not have is no failure here. The reply is then not ok and the
            // search moves on to the next number.
            const JsonValue got = parse(debug_client_exchange(
                port, "{\"cmd\":\"display_ring_get\",\"id\":3,\"frame\":" + std::to_string(f) + ",\"path\":\"" +
                          name + "\"}\n"));
            Picture picture;
            if (got.get("ok") && got.get("ok")->boolean && load_png(ring, &picture))
                matched = picture.w == screenshot.w && picture.h == screenshot.h && picture.rgb == screenshot.rgb;
        }
        if (matched) {
            // The sample's picture, not a blank one: the navy background and the white square.
            bool navy = false, white = false;
            for (int x = 0; x < screenshot.w; x++) {
                navy = navy || screenshot.at(x, 5) == screenshot.at(0, 5);
                // 0xF8F8F8 is full white as the display gives it: five bits of 31 shifted left by
                // 3 are 0xF8 in each channel.
                white = white || screenshot.at(x, 220) == 0xF8F8F8;
            }
            EXPECT_TRUE(navy && white);
            EXPECT_NE(screenshot.at(0, 5), 0u);
        }
    }
    EXPECT_TRUE(matched) << "no recorded frame around the screenshot shows the same picture";
    // The program is ended through its own command, and the exit code must be 0, so a crash on the
    // way out fails the test as well.
    EXPECT_EQ(debug_client_exchange(port, "{\"cmd\":\"quit\",\"id\":9}\n"), "{\"id\":9,\"ok\":true}\n");
    EXPECT_EQ(run.wait_exit(CHILD_EVENT_CEILING_MS), 0) << run.out() << run.err();
}

}  // namespace
