// Save slots: folders and names, the request rules, a save at a check point with its thumbnail,
// the deferral without a resume PC and its time-out, a pending save ahead of a pending load, the
// legacy migration, and a whole save and load of a running machine through the check-point hook.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/frame_count.h"
#include "core/bios_backend.h"
#include "core/machine_hooks.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "frontend/host_osd.h"
#include "gpu/gte.h"
#include "state/boot_state.h"
#include "state/savestate.h"
#include "tests/state/state_machine.h"
#include "tests/support/fifo_unblocker.h"
#include "tests/support/temp_dir.h"
#include "tests/test_rom/test_rom_machine.h"

namespace fs = std::filesystem;

namespace {

// The expected texts below spell these values out: kEntry appears as 80010000 in slot names and
// kBios as 1B105C0D in the mismatch message. Changing either constant means changing those
// literals too.
constexpr uint32_t kEntry = STATE_TEST_ENTRY;
constexpr uint32_t kBios = STATE_TEST_BIOS;

// A file that cannot be opened gives an empty vector, not an error, so callers that slice the
// result check its size first.
std::vector<uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates the parent folders first, so a test can place a file in a BIOS folder that does not
// exist yet. The stream is a temporary, closed at the end of its statement, so the bytes are on
// disk before the next call reads them.
void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}

// Builds the start of an old state: magic at byte 0, version at byte 4, checksum at byte 8, and
// the remaining 52 of the 64 bytes zero. The migration test varies the checksum to steer a file to
// one BIOS folder or another.
std::vector<uint8_t> legacy_header(uint32_t checksum) {
    std::vector<uint8_t> bytes(64, 0);
    const uint32_t words[3] = {BOOT_STATE_MAGIC, BOOT_STATE_VERSION, checksum};
    std::memcpy(bytes.data(), words, sizeof words);
    return bytes;
}

// Drains every request and outcome flag a test may have left.
void settle_savestates() {
    savestate_configure(nullptr, kBios, kEntry, nullptr, 0);
    savestate_request_save(-1);
    // Reading an outcome flag also clears it, so calling the take functions and dropping their
    // results is enough to drain them.
    for (int i = 0; i < 3; i++) {
        savestate_take_load_completed();
        savestate_take_load_failed();
        savestate_take_save_failed();
    }
}

// Gives each test a booted machine and a temporary root of its own, so slots written by one test
// are not seen by another. The slot module and the machine are process-wide, which is why TearDown
// has to undo the configuration as well.
class SavestateTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // A failed ASSERT here makes gtest skip the test body, so no test runs on a machine that
        // did not boot. TearDown still runs.
        ASSERT_TRUE(state_machine_boot("state_lockstep", &error)) << error;
        // Running some frames first leaves ctx_.pc inside the running program, which is where
        // usable_pc() starts looking.
        test_rom_run_frames(&ctx_, 4);
        // The token becomes a folder under the root, hence the "openbios" in the paths the tests
        // build by hand.
        savestate_configure(dir_.path().c_str(), kBios, kEntry, "openbios", 0x1234);
    }
    void TearDown() override {
        // The order matters: settling configures a null root, which stands for the current
        // directory, and the reset that follows takes that configuration away again.
        settle_savestates();
        savestate_reset_for_test();  // no folder: a later save of the process must not land in the working directory
        psx_bios_registry_set(nullptr, 0);
    }
    // The first usable PC of the running program: its main loop.
    uint32_t usable_pc() {
        const uint32_t pc = savestate_pick_resume_pc(&ctx_, ctx_.pc);
        // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
        // On failure the caller still gets 0, which a save treats as no resume PC.
        EXPECT_NE(pc, 0u);
        return pc;
    }
    TempDir dir_;
    GuestCpuContext ctx_{};
};

TEST_F(SavestateTest, FoldersAndSlotNames) {
    char path[512];
    ASSERT_EQ(savestate_slot_path(3, path, sizeof path), 1);
    // The name is built from the entry as eight hex digits and the slot as two decimal digits:
    // entry 0x80010000 and slot 3 give state_80010000_slot03.pst.
    EXPECT_EQ(std::string(path), (dir_.path() / "openbios" / "state_80010000_slot03.pst").string());
    // The folder exists although nothing has been saved yet, so a writer can rely on it once the
    // slot module is configured.
    EXPECT_TRUE(fs::is_directory(dir_.path() / "openbios"));
    EXPECT_STREQ(savestate_bios_token(), "openbios");
    EXPECT_EQ(savestate_openbios_wordsum(), 0x1234u);
    // Slots run from 0 to 11: 12 and -1 are refused here, and 11 is accepted further down.
    EXPECT_EQ(savestate_slot_path(12, path, sizeof path), 0);
    EXPECT_EQ(savestate_slot_path(-1, path, sizeof path), 0);
    // A path that does not fit the buffer is refused rather than cut short, since a cut path would
    // name some other file.
    EXPECT_EQ(savestate_slot_path(0, path, 8), 0) << "does not fit";

    // Root without a token: the root itself; the earlier root and token are kept.
    const fs::path plain = dir_.path() / "plain/";
    // The trailing slash is part of the expected text: with an empty token the root is kept as
    // given, and nothing is appended to it.
    savestate_configure(plain.c_str(), kBios, kEntry, "", 0);
    EXPECT_STREQ(savestate_dir(), plain.c_str());
    EXPECT_STREQ(savestate_bios_token(), "openbios");
    // No root: the current directory.
    savestate_configure(nullptr, kBios, 0x80020000, nullptr, 0);
    // The entry changed as well, so the name shows that slot paths follow the latest
    // configuration. There is no folder in front of it.
    ASSERT_EQ(savestate_slot_path(11, path, sizeof path), 1);
    EXPECT_STREQ(path, "state_80020000_slot11.pst");
    // A root and token too long together: the root alone, trailing separators removed.
    const std::string base = (dir_.path() / std::string(200, 'r') / std::string(200, 's')).string() + "/";
    // Pads the root to exactly 505 characters. It would still fit alone, but "/scph1001" adds 9
    // and makes 514. The subtraction is unsigned, so base must not be longer than 505: the
    // temporary folder's own path has to stay within 102 characters.
    const std::string long_root = base + std::string(505 - base.size(), 't');
    savestate_configure((long_root + "//").c_str(), kBios, kEntry, "scph1001", 0);
    EXPECT_EQ(std::string(savestate_dir()), long_root);
    EXPECT_TRUE(fs::is_directory(savestate_dir()));

    uint32_t checksum = 0, entry = 0;
    // Reports the values of the last configure call, so the entry is kEntry again and not the
    // 0x80020000 used in between.
    savestate_get_integrity(&checksum, &entry);
    EXPECT_EQ(checksum, kBios);
    EXPECT_EQ(entry, kEntry);
}

TEST_F(SavestateTest, ExistenceReadLimitsAndCompatibility) {
    char path[512];
    savestate_slot_path(2, path, sizeof path);
    write_bytes(path, {});
    EXPECT_EQ(savestate_slot_exists(2), 0) << "an empty file is no state";
    char reason[256];
    EXPECT_EQ(savestate_slot_compatible(2, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "missing");

    // One byte over the limit. The slot counts as existing because it is a file with content, yet
    // reading refuses it, and the compatibility check reports it with the same "missing" as an
    // empty file.
    write_bytes(path, std::vector<uint8_t>(SAVESTATE_FILE_MAX + 1, 0));
    EXPECT_EQ(savestate_slot_exists(2), 1);
    void* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(savestate_read_slot(2, &data, &size), 0) << "above 8 MiB";
    EXPECT_EQ(savestate_slot_compatible(2, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "missing");

    void* blob = nullptr;
    uint64_t blob_size = 0;
    // Saves a state that is sound in itself but made under a BIOS checksum one higher, so the
    // checksum is the one thing that can differ: 1B105C0E against the wanted 1B105C0D.
    ASSERT_EQ(boot_state_save_buffer(&ctx_, kBios + 1, kEntry, &blob, &blob_size), 1);
    EXPECT_EQ(savestate_write_slot(2, blob, blob_size), 1);
    // The buffer belongs to the caller and was allocated for std::free. Writing the slot does not
    // take it over.
    std::free(blob);
    EXPECT_EQ(savestate_slot_compatible(2, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "bios=1B105C0E(want 1B105C0D)");
    // Reading does not depend on compatibility: the slot just reported as a mismatch is still
    // returned whole, in a buffer the caller frees.
    ASSERT_EQ(savestate_read_slot(2, &data, &size), 1);
    EXPECT_EQ(size, blob_size);
    std::free(data);
    time_t mtime = 0;
    EXPECT_EQ(savestate_slot_mtime(2, &mtime), 1);
    EXPECT_GT(mtime, 0);
    // For an absent slot the time is also set to 0, so the value left by the successful call above
    // does not survive.
    EXPECT_EQ(savestate_slot_mtime(5, &mtime), 0);
    EXPECT_EQ(mtime, 0);

    EXPECT_EQ(savestate_write_slot(2, nullptr, 10), 0);
    testing::internal::CaptureStderr();
    // The slot number is checked before any path is opened, and the message names the slot that
    // was asked for.
    EXPECT_EQ(savestate_write_slot(12, "x", 1), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("savestate: write_slot=12 failed (not configured / bad slot)"),
              std::string::npos);
}

// What the save-state menu asks of every slot it lists: a slot or a thumbnail that is a pipe, a
// link to a device or a folder is no state and no picture, answered at once, never waited on.
TEST_F(SavestateTest, SlotsAndThumbnailsThatAreNoFileAreNeitherStatesNorPictures) {
    // The makers are plain function pointers, so the lambdas in the table must not capture
    // anything; the path comes in as an argument.
    struct Case {
        const char* name;
        void (*make)(const fs::path& path);
    };
    const Case cases[] = {
        {"a FIFO", [](const fs::path& p) { mkfifo(p.c_str(), 0644); }},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
    };
    char slot[512], thumb[512];
    ASSERT_EQ(savestate_slot_path(4, slot, sizeof slot), 1);
    // The thumbnail sits beside its state under the same stem: the last four characters, ".pst",
    // are dropped and ".thumb" is added.
    std::snprintf(thumb, sizeof thumb, "%.*s.thumb", int(std::strlen(slot) - 4), slot);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case made. For a symbolic link this removes the link and not
        // the device it points to.
        fs::remove_all(slot);
        fs::remove_all(thumb);
        c.make(slot);
        c.make(thumb);
        // Opening a FIFO for reading normally blocks until a writer opens it. Both helpers are
        // therefore in place before the first query, and finish() tells afterwards whether a
        // reader had been waiting.
        FifoUnblocker slot_writer(slot), thumb_writer(thumb);
        EXPECT_EQ(savestate_slot_exists(4), 0);
        void* data = nullptr;
        size_t size = 0;
        EXPECT_EQ(savestate_read_slot(4, &data, &size), 0);
        static uint32_t pixels[SAVESTATE_THUMB_W * SAVESTATE_THUMB_H];
        EXPECT_EQ(savestate_read_thumb(4, pixels, int(SAVESTATE_THUMB_W), int(SAVESTATE_THUMB_H)), 0);
        testing::internal::CaptureStderr();
        // Goes through the path directly instead of the slot functions, so the loader has to turn
        // the file away by itself and say what kind of thing it found.
        EXPECT_EQ(boot_state_load(slot, kBios, kEntry, &ctx_), 0);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(std::string("boot_state: reject \xE2\x80\x94 ") + slot + ": is "), std::string::npos) << said;
        EXPECT_FALSE(slot_writer.finish()) << "the slot was waited on";
        EXPECT_FALSE(thumb_writer.finish()) << "the thumbnail was waited on";
    }
}

TEST_F(SavestateTest, SaveAtACheckPointWritesTheStateAndItsThumbnailAtomically) {
    const uint32_t pc = usable_pc();
    // The request only marks the slot as pending. The state and its thumbnail are written by the
    // next poll that is given a resume PC.
    ASSERT_EQ(savestate_request_save(3), 1);
    EXPECT_EQ(savestate_pending(), 1);
    testing::internal::CaptureStdout();
    savestate_poll(&ctx_, pc);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(savestate_last_save_pc(), pc);
    EXPECT_EQ(savestate_take_save_failed(), 0);

    const fs::path folder = dir_.path() / "openbios";
    const fs::path state = folder / "state_80010000_slot03.pst", thumb = folder / "state_80010000_slot03.thumb";
    // The lambda turns the PC into the eight upper-case hex digits of the message; the ninth byte
    // of the buffer is for the terminator.
    EXPECT_NE(out.find("savestate: SAVED slot 3 @ pc=0x" + [&] {
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08X", pc);
        return std::string(hex);
    }() + " -> " + state.string()), std::string::npos) << out;
    // The on-screen text counts slots from one, so slot 3 shows as "slot 4". The log line and the
    // status JSON keep the number from zero.
    EXPECT_STREQ(host_osd_last_text(), "Saved slot 4");
    EXPECT_EQ(host_osd_last_ms(), 2000u);

    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        (void)entry;
        files++;
    }
    // The state and the thumbnail account for both files, so a third one would be a temporary that
    // was never renamed or removed.
    EXPECT_EQ(files, 2u) << "no temporary file left behind";

    const std::vector<uint8_t> t = read_bytes(thumb);
    ASSERT_EQ(t.size(), size_t(SAVESTATE_THUMB_BYTES));
    uint32_t header[3];
    std::memcpy(header, t.data(), sizeof header);
    // Stored little-endian, 0x48545350 is the bytes 50 53 54 48, which read "PSTH". Checking the
    // word and the text together fixes the byte order of the file.
    EXPECT_EQ(header[0], 0x48545350u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.data()), 4), "PSTH");
    EXPECT_EQ(header[1], 128u);
    EXPECT_EQ(header[2], 96u);
    std::vector<uint32_t> pixels(128 * 96);
    ASSERT_EQ(savestate_read_thumb(3, pixels.data(), 128, 96), 1);
    // The top byte of each pixel is full, so the picture is opaque whatever the screen held.
    for (uint32_t p : pixels) ASSERT_EQ(p >> 24, 0xFFu);
    // The caller has to ask for the stored size. A 64-wide buffer is refused, not filled with a
    // scaled or cropped picture.
    EXPECT_EQ(savestate_read_thumb(3, pixels.data(), 64, 96), 0);

    // The state restores the saved machine with the resume PC in place of the live one.
    std::vector<uint8_t> blob = read_bytes(state);
    // Loads into a fresh context, so a PC that matches must have come out of the file and not from
    // ctx_.
    GuestCpuContext loaded{};
    ASSERT_EQ(boot_state_load_buffer(blob.data(), blob.size(), kBios, kEntry, &loaded), 1);
    EXPECT_EQ(loaded.pc, pc);

    char json[200];
    savestate_status_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"pending\":0,\"last_ok\":1,\"last_op\":\"save\",\"last_slot\":3"), std::string::npos)
        << json;

    // A thumbnail that cannot be read shows as missing.
    std::vector<uint8_t> broken = t;
    // Byte 4 is the low byte of the width word, so the header now claims a width of 64 instead of
    // 128 while the file keeps its size.
    broken[4] = 64;
    write_bytes(thumb, broken);
    EXPECT_EQ(savestate_read_thumb(3, pixels.data(), 128, 96), 0);
    // Here the header is right but the last four bytes are gone, so the length has to be checked
    // as well as the header.
    write_bytes(thumb, std::vector<uint8_t>(t.begin(), t.end() - 4));
    EXPECT_EQ(savestate_read_thumb(3, pixels.data(), 128, 96), 0);
}

// A slot that cannot be loaded says why in its one line; the machine keeps running as it was.
TEST_F(SavestateTest, ALoadThatFailsNamesTheReason) {
    const uint32_t pc = usable_pc();
    ASSERT_EQ(savestate_request_save(3), 1);
    testing::internal::CaptureStdout();
    // A real save supplies the bytes that each case damages, so the one difference from a loadable
    // state is the damage itself.
    savestate_poll(&ctx_, pc);
    testing::internal::GetCapturedStdout();
    const fs::path state = dir_.path() / "openbios" / "state_80010000_slot03.pst";
    const std::vector<uint8_t> good = read_bytes(state);
    // The cases cut at 10 bytes, cut at half the size, and flip 64 bytes from the middle. With
    // more than 4096 bytes all of these positions lie inside the file.
    ASSERT_GT(good.size(), 4096u);
    struct Case {
        const char* name;
        void (*make)(const fs::path& slot, const std::vector<uint8_t>& good);
        const char* reason;  // the start of the text after "<path>: "
    };
    const Case kCases[] = {
        {"truncated", [](const fs::path& p, const std::vector<uint8_t>& g) {
             write_bytes(p, std::vector<uint8_t>(g.begin(), g.begin() + long(g.size() / 2)));
         }, "truncated or damaged: section "},
        {"shorter than a header", [](const fs::path& p, const std::vector<uint8_t>& g) {
             write_bytes(p, std::vector<uint8_t>(g.begin(), g.begin() + 10));
         }, "truncated: 10 bytes"},
        {"byte flipped", [](const fs::path& p, const std::vector<uint8_t>& g) {
             std::vector<uint8_t> b = g;
             // XOR with a non-zero value changes each of the 64 bytes, and the length stays the
             // same. The loader must therefore notice the content, which is why the reason says
             // "damaged" and not "truncated".
             for (size_t i = b.size() / 2; i < b.size() / 2 + 64; i++) b[i] ^= 0x5A;
             write_bytes(p, b);
         }, "damaged: section "},
        {"header flipped", [](const fs::path& p, const std::vector<uint8_t>& g) {
             std::vector<uint8_t> b = g;
             // The magic is the first word of the file, so one changed byte at offset 0 is enough
             // to have the state refused by its header.
             b[0] ^= 0xFF;
             write_bytes(p, b);
         }, "magic="},
        {"a folder", [](const fs::path& p, const std::vector<uint8_t>&) { fs::create_directories(p); },
         "a folder, not a savestate file"},
    };
    for (const Case& c : kCases) {
        // remove_all rather than remove, because a case may leave a folder in the slot's place.
        fs::remove_all(state);
        c.make(state, good);
        // The request is accepted even for a damaged slot. The file is judged at the poll, so the
        // failure shows in the log and the outcome flag, not in this return value.
        ASSERT_EQ(savestate_request_load(3), 1) << c.name;
        const GuestCpuContext before = ctx_;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        savestate_poll(&ctx_, pc);
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string line = "savestate: LOAD FAILED slot 3 " + state.string() + ": " + c.reason;
        EXPECT_NE(err.find(line), std::string::npos) << c.name << "\n" << err;
        EXPECT_EQ(savestate_take_load_failed(), 1) << c.name;
        // Compares the whole register context byte by byte, so a load that fills in some registers
        // before it gives up is caught too.
        EXPECT_EQ(std::memcmp(&before, &ctx_, sizeof before), 0) << c.name << ": the machine changed";
    }

    // A whole state of another moment whose PC the machine cannot resume at: refused before any of
    // it is applied, RAM included.
    fs::remove_all(state);
    GuestCpuContext other = ctx_;
    // The saved state is complete and matches the BIOS and the entry. Its PC of 0 is the one thing
    // wrong with it.
    other.pc = 0;
    uint8_t* ram = memory_get_ram_ptr();
    const uint8_t kept = ram[0x1000];
    // The changed byte goes into the saved state, and the live byte is put back straight after. If
    // kept is 0x00, the file holds 0xA5, so a load that applied RAM before checking the PC would
    // show up as 0xA5 here.
    ram[0x1000] = uint8_t(kept ^ 0xA5);
    ASSERT_EQ(boot_state_save(&other, kBios, kEntry, state.c_str()), 1);
    ram[0x1000] = kept;
    ASSERT_EQ(savestate_request_load(3), 1);
    const GuestCpuContext before = ctx_;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    savestate_poll(&ctx_, pc);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("savestate: LOAD FAILED slot 3 " + state.string() +
                       ": resume pc=0x00000000 cannot be resumed (null/undispatchable)"),
              std::string::npos)
        << err;
    EXPECT_EQ(savestate_take_load_failed(), 1);
    EXPECT_EQ(std::memcmp(&before, &ctx_, sizeof before), 0) << "the machine's registers changed";
    EXPECT_EQ(ram[0x1000], kept) << "the refused state's RAM was applied";
    fs::remove_all(state);
}

TEST_F(SavestateTest, SaveWithoutAResumePcDefersThenFailsAndHoldsBackAPendingLoad) {
    ASSERT_EQ(savestate_request_save(1), 1);
    // Slot 7 was never written, so its load must fail. That failure line marks the moment the load
    // was finally tried.
    ASSERT_EQ(savestate_request_load(7), 1);
    const uint32_t pc = usable_pc();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    savestate_poll(&ctx_, 0);  // a check point without a resume PC never saves
    savestate_poll(&ctx_, 0);
    EXPECT_EQ(savestate_pending(), 1);
    const auto start = std::chrono::steady_clock::now();
    // Polls every 50 ms until the save gives up. The four-second cap turns a time-out that never
    // comes into a failed check instead of a test that hangs.
    while (savestate_pending() && std::chrono::steady_clock::now() - start < std::chrono::seconds(4)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        savestate_poll(&ctx_, 0);
    }
    const double waited = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // The clock starts after two polls have already run, so the measured wait can be a little
    // shorter than the real one; the bound leaves room for that.
    EXPECT_GE(waited, 1900.0);
    EXPECT_EQ(savestate_pending(), 0);
    const std::string deferring = "savestate: deferring slot 1 \xE2\x80\x94 no safe resume PC (hint=0x00000000)\n";
    // The first and the last occurrence are the same when the line was printed once. They are also
    // equal when it is absent, so the next check has to confirm that it is there.
    EXPECT_EQ(out.find(deferring), out.rfind(deferring)) << "printed once per request";
    EXPECT_NE(out.find(deferring), std::string::npos) << out;
    EXPECT_NE(err.find("savestate: SAVE FAILED slot 1 \xE2\x80\x94 no safe resume PC (hint=0x00000000)\n"), std::string::npos);
    const size_t failed_at = err.find("SAVE FAILED");
    const size_t load_at = err.find("savestate: LOAD FAILED slot 7");
    EXPECT_NE(load_at, std::string::npos) << "the load ran once the save had failed";
    EXPECT_LT(failed_at, load_at);
    // The first call returns the flag and clears it, so the second one sees 0.
    EXPECT_EQ(savestate_take_save_failed(), 1);
    EXPECT_EQ(savestate_take_save_failed(), 0);
    EXPECT_EQ(savestate_take_load_failed(), 1);
    // A save that failed leaves no PC behind. The frame hook further down relies on this: it takes
    // a non-zero value as proof that a save was made.
    EXPECT_EQ(savestate_last_save_pc(), 0u);
    // The load ran last, so its text has replaced the one from the failed save. Slot 7 is shown as
    // 8.
    EXPECT_STREQ(host_osd_last_text(), "Load failed slot 8");
    EXPECT_FALSE(fs::exists(dir_.path() / "openbios" / "state_80010000_slot01.pst"));
    (void)pc;
}

// A state that cannot be written says which step failed and why, through both ways of writing a
// slot (a received state, and a save at a check point); the slot keeps what it held.
TEST_F(SavestateTest, WriteFailuresNameTheStepThatFailed) {
    char path_text[512];
    ASSERT_EQ(savestate_slot_path(5, path_text, sizeof path_text), 1);
    const fs::path path = path_text;
    // The size comes back in the expected message as "0/4096": none of the 4096 bytes were
    // written.
    const std::string blob(4096, 's');
    struct Case {
        const char* name;
        void (*make)(const fs::path& slot);
        const char* received;  // savestate_write_slot's line, after "savestate: write_slot "
        const char* saved;     // the check-point save's reason
    };
    // The two cases stop at different steps. /dev/full can be opened but fails each write with "No
    // space left on device"; a folder already fails at the open with "Is a directory".
    const Case cases[] = {
        {"a full device", [](const fs::path& p) { fs::create_symlink("/dev/full", p); },
         "fwrite('%s') 0/4096 failed: No space left on device", "write failed: No space left on device"},
        {"a folder in the slot's place", [](const fs::path& p) { fs::create_directories(p / "kept"); },
         "fopen('%s') failed: Is a directory", "open failed: Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path);
        c.make(path);
        char want[1024];
        // The received text is itself a format with one %s, filled here with the slot path. A new
        // case must keep exactly one.
        std::snprintf(want, sizeof want, c.received, path.c_str());
        testing::internal::CaptureStderr();
        EXPECT_EQ(savestate_write_slot(5, blob.data(), blob.size()), 0);
        // The whole of stderr is compared, so a second message about the same failure would break
        // the test.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "savestate: write_slot " + std::string(want) + "\n");

        ASSERT_EQ(savestate_request_save(5), 1);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        savestate_poll(&ctx_, usable_pc());
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("savestate: SAVE FAILED slot 5 @ pc=0x"), std::string::npos) << err;
        EXPECT_NE(err.find(" -> " + path.string() + " (" + c.saved + ")\n"), std::string::npos) << err;
        EXPECT_EQ(savestate_take_save_failed(), 1);
        // is_regular_file follows links, and neither /dev/full nor a folder is a regular file. It
        // would be true if a failed save had put a file of its own in the slot's place.
        EXPECT_FALSE(fs::is_regular_file(path));
    }
    fs::remove_all(path);
}

TEST_F(SavestateTest, RequestRules) {
    EXPECT_EQ(savestate_request_save(12), 0);
    EXPECT_EQ(savestate_request_load(-1), 0);
    // A blob needs both a pointer and a size above zero. Either one missing is refused at once and
    // leaves nothing pending.
    EXPECT_EQ(savestate_request_load_blob_protocol(nullptr, 10), 0);
    EXPECT_EQ(savestate_request_load_blob_protocol("x", 0), 0);
    EXPECT_EQ(savestate_pending(), 0);

    // A staged blob is pending as slot 0 and fails as a blob.
    ASSERT_EQ(savestate_request_load_blob_protocol("not a state", 11), 1);
    EXPECT_EQ(savestate_pending(), 1);
    testing::internal::CaptureStderr();
    // A load does not need a resume PC from the check point. With 0 it is still tried at once,
    // whereas a save would be deferred.
    savestate_poll(&ctx_, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("savestate: LOAD FAILED blob (11 bytes, entry=80010000)"), std::string::npos) << err;
    EXPECT_EQ(savestate_take_load_failed(), 1);
    EXPECT_STREQ(host_osd_last_text(), "Load failed slot 1");

    // The last request of a kind wins.
    ASSERT_EQ(savestate_request_save(2), 1);
    // Replaces the request for slot 2 instead of queueing behind it, so the single poll below
    // writes slot 5 and nothing else.
    ASSERT_EQ(savestate_request_save(5), 1);
    savestate_poll(&ctx_, usable_pc());
    EXPECT_TRUE(fs::exists(dir_.path() / "openbios" / "state_80010000_slot05.pst"));
    EXPECT_FALSE(fs::exists(dir_.path() / "openbios" / "state_80010000_slot02.pst"));

    // Unconfigured: every request is refused with its message, and nothing is pending.
    savestate_reset_for_test();
    // The request type takes no arguments, so that calls with different parameters fit in one
    // table; each lambda holds its own.
    struct Refusal {
        const char* name;
        int (*request)(void);
        const char* message;
    };
    const Refusal refusals[] = {
        {"save", [] { return savestate_request_save(2); }, "savestate: not configured\n"},
        {"load", [] { return savestate_request_load(2); }, "savestate: not configured\n"},
        {"protocol save", [] { return savestate_request_save_protocol(2); }, "savestate: not configured\n"},
        {"protocol load", [] { return savestate_request_load_protocol(2); }, "savestate: not configured\n"},
        {"blob load", [] { return savestate_request_load_blob_protocol("x", 1); },
         "savestate: load_blob \xE2\x80\x94 not configured\n"},
        {"slot write", [] { return savestate_write_slot(2, "x", 1); },
         "savestate: write_slot=2 failed (not configured / bad slot) dir='' configured=0\n"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        testing::internal::CaptureStderr();
        EXPECT_EQ(r.request(), 0);
        // An exact match, so a refusal prints its one line and nothing more.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message);
        EXPECT_EQ(savestate_pending(), 0);
    }
    char path[512];
    EXPECT_EQ(savestate_slot_path(2, path, sizeof path), 0);
    savestate_request_save(-1);
    char json[200];
    savestate_status_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"generation\":"), std::string::npos);
    // A null buffer with a non-zero size must be tolerated. The check is simply that the call
    // returns.
    savestate_status_json(nullptr, 10);
}

// A plain TEST, since the migration needs files and no booted machine. There is no TearDown to
// rely on, so the body settles the slot module itself at the end.
TEST(SavestateMigration, LegacyFilesSortedByBiosWordSumOnce) {
    TempDir dir;
    const fs::path root = dir.path();
    // The checksum equals the word sum passed to configure below, which is what sends this file to
    // the "openbios" folder.
    write_bytes(root / "state_80010000_slot00.pst", legacy_header(0xABCD0001));  // the built-in BIOS
    // One hex digit is enough for the entry part. The checksum matches nothing known, so the file
    // goes to scph1001.
    write_bytes(root / "state_1_slot07.pst", legacy_header(0x11111111));
    write_bytes(root / "state_80010000_slot01.pst", {1, 2, 3});                  // too short: scph1001
    // The three names that do not fit the pattern are left alone without being counted: the report
    // says one skipped, and that is the slot01 file whose target was taken.
    write_bytes(root / "state_800100000_slot00.pst", legacy_header(0xABCD0001));  // nine digits
    write_bytes(root / "state_80010000_slot1.pst", legacy_header(0xABCD0001));    // one-digit slot
    write_bytes(root / "state_80010000_slot02.pst.bak", legacy_header(0xABCD0001));
    write_bytes(root / "scph1001" / "state_80010000_slot01.pst", {9});           // already there: skipped
    testing::internal::CaptureStdout();
    // The migration runs inside configure, so the files have to be in place before this call.
    savestate_configure(root.c_str(), kBios, kEntry, "openbios", 0xABCD0001);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "krovaneth: savestate BIOS isolate \xE2\x80\x94 migrated 2 legacy .pst (skipped 1) under " +
                       root.string() + "\n");
    EXPECT_TRUE(fs::exists(root / "openbios" / "state_80010000_slot00.pst"));
    EXPECT_TRUE(fs::exists(root / "scph1001" / "state_1_slot07.pst"));
    EXPECT_TRUE(fs::exists(root / "state_80010000_slot01.pst")) << "skipped files stay";
    for (const char* left : {"state_800100000_slot00.pst", "state_80010000_slot1.pst", "state_80010000_slot02.pst.bak"})
        EXPECT_TRUE(fs::exists(root / left)) << left;
    std::ifstream marker(root / ".pst_bios_isolated");
    const std::string text((std::istreambuf_iterator<char>(marker)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "krovaneth-pst-bios-isolated-v1\nmoved=2\nskipped=1\n");

    // Once per root: a new legacy file stays where it is.
    write_bytes(root / "state_80010000_slot04.pst", legacy_header(0xABCD0001));
    testing::internal::CaptureStdout();
    savestate_configure(root.c_str(), kBios, kEntry, "openbios", 0xABCD0001);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(fs::exists(root / "state_80010000_slot04.pst"));
    settle_savestates();
}

// The product's path through the check-point hook, inside the run loop: a save requested at frame
// 10 is taken at the next check point with a resume PC, a load requested at frame 20 resumes the
// guest there, and the guest's own frame counter goes back to where the save was.
constexpr uint32_t kFrameCounter = 0x80110000;
// The frame hook is a bare function with no argument to carry data, so the run's state is kept in
// globals.
GuestCpuContext s_run_ctx;
uint32_t s_counter_at_save, s_counter_after_load;
// The step the hook has reached: 0 waits for frame 10, 1 for the save to be made, 2 for frame 20,
// 3 for the load to complete, and 4 is done.
int s_stage;

// The mask turns the guest address into an offset into the 2 MiB of RAM: 0x80110000 & 0x1FFFFF is
// 0x110000.
uint32_t guest_frame_counter() {
    uint32_t v;
    std::memcpy(&v, memory_get_ram_ptr() + (kFrameCounter & 0x1FFFFF), 4);
    return v;
}

// Moves on at most one stage per call. The save and the load are carried out by polls between
// calls, so each request is followed by a stage that waits for its result.
void run_frame_hook(void) {
    switch (s_stage) {
        case 0:
            if (s_frame_count == 10) {
                savestate_request_save(0);
                s_stage = 1;
            }
            break;
        case 1:
            // Non-zero once a save has been made. A value left by an earlier save would end this
            // stage at once, so the slot module must come in freshly reset.
            if (savestate_last_save_pc() != 0) {
                s_counter_at_save = guest_frame_counter();
                s_stage = 2;
            }
            break;
        case 2:
            // At or after frame 20, not exactly 20, because the save may have had to wait for a
            // check point with a resume PC.
            if (s_frame_count >= 20) {
                savestate_request_load(0);
                s_stage = 3;
            }
            break;
        case 3:
            // The counter is read in the first hook call that sees the load completed, before the
            // guest has run on for long.
            if (savestate_take_load_completed()) {
                s_counter_after_load = guest_frame_counter();
                s_stage = 4;
                psx_request_return_to_lobby();
            }
            break;
        default: break;
    }
    // Ends the run if a stage never finishes. s_stage then stays below 4, and the test fails on
    // that instead of running all 1000 frames.
    if (s_frame_count >= 60) psx_request_return_to_lobby();
}

TEST_F(SavestateTest, SaveAndLoadThroughTheCheckPointHookInTheRunLoop) {
    std::string error;
    // Boots again because SetUp has already run frames on ctx_, while this run starts from its own
    // zeroed context.
    ASSERT_TRUE(state_machine_boot("state_lockstep", &error)) << error;
    // Starts from a copy of the neutral table, so the save-state poll is the one hook that differs
    // from it.
    MachineHookTable hooks = *machine_hooks_neutral();
    hooks.savestate_poll = savestate_poll;
    machine_hooks_install(&hooks);
    test_rom_set_frame_hook(run_frame_hook);
    s_stage = 0;
    s_run_ctx = GuestCpuContext{};
    testing::internal::CaptureStdout();
    test_rom_run_frames(&s_run_ctx, 1000);
    const std::string out = testing::internal::GetCapturedStdout();
    // Both hooks come out before the first ASSERT that follows the run. A failing ASSERT returns
    // from the function, and the hook table is a local that must not stay installed after that.
    test_rom_set_frame_hook(nullptr);
    machine_hooks_install(nullptr);
    ASSERT_EQ(s_stage, 4) << out;
    EXPECT_NE(out.find("savestate: LOADED slot 0 -> resuming pc=0x"), std::string::npos) << out;
    EXPECT_STREQ(host_osd_last_text(), "Loaded slot 1");
    // The save is requested at frame 10, and the guest's own counter may lag one behind.
    EXPECT_GE(s_counter_at_save, 9u);
    EXPECT_LE(s_counter_after_load, s_counter_at_save + 1) << "the guest went back to the saved frame";
    // Tells a real restore from none: a save at 10 gives at most 11 after the load, and 11 + 5 is
    // below 20. Had the guest simply run on, the counter would be near 20 and fail.
    EXPECT_LT(s_counter_after_load + 5, 20u);
}

}  // namespace

// A slot save stopped before its rename leaves a whole state under a temporary name; the next
// start removes what no live writer holds, and nothing else.
TEST_F(SavestateTest, TheNextStartRemovesWhatAStoppedSlotSaveLeft) {
    const fs::path folder = dir_.path() / "openbios";
    const std::vector<uint8_t> state(4096, 0x5A);
    // The leftover pattern is a slot's file name followed by a dot and six characters.
    write_bytes(folder / "state_80010000_slot03.pst.Ab12Cd", state);          // the earlier writer's
    write_bytes(folder / "state_80010000_slot03.thumb.Xy98Zw", state);
    // The second pattern has a leading dot and ".part-" before the six characters, and the cleanup
    // has to know both.
    write_bytes(folder / ".state_80010000_slot04.pst.part-Qw12Er", state);    // the one way out's
    write_bytes(folder / "state_80010000_slot05.pst", state);                 // a slot
    write_bytes(folder / "notes.pst.backup", state);                          // the user's own
    write_bytes(folder / "state_80010000_slot06.pst.kept", state);            // not six characters
    testing::internal::CaptureStdout();
    // Repeats the call SetUp made, with the same root and token. The cleanup therefore runs on
    // each configure and not just on the first one for a root.
    savestate_configure(dir_.path().c_str(), kBios, kEntry, "openbios", 0x1234);
    const std::string out = testing::internal::GetCapturedStdout();
    // The three are the two leftovers of slot 3 and the hidden one of slot 4. The slot, the user's
    // file and the name with a four-character ending are not counted.
    EXPECT_NE(out.find("krovaneth: savestate: removed 3 unfinished slot files a stopped save left in " + folder.string()),
              std::string::npos)
        << out;
    EXPECT_FALSE(fs::exists(folder / "state_80010000_slot03.pst.Ab12Cd"));
    EXPECT_FALSE(fs::exists(folder / "state_80010000_slot03.thumb.Xy98Zw"));
    EXPECT_FALSE(fs::exists(folder / ".state_80010000_slot04.pst.part-Qw12Er"));
    EXPECT_TRUE(fs::exists(folder / "state_80010000_slot05.pst"));
    EXPECT_TRUE(fs::exists(folder / "notes.pst.backup"));
    EXPECT_TRUE(fs::exists(folder / "state_80010000_slot06.pst.kept"));
}
