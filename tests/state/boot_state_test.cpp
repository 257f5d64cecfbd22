// The machine state format on a running machine: compressed, raw and file writes load back to the
// same machine; header rejections; a blob that fails after its header changes nothing; optional
// and unknown sections; VRAM taken incrementally from the dirty rows.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "audio_input/spu.h"
#include "audio_input/spu_state.h"
#include "core/bios_backend.h"
#include "core/dma_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "disc/cdrom_state.h"
#include "disc/mdec_state.h"
#include "gpu/gpu.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_vram_dirty.h"
#include "gpu/gte.h"
#include "state/boot_state.h"
#include "tests/state/state_machine.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/test_rom/test_rom_machine.h"

namespace {

// Takes ownership of the buffer a save call handed out: the bytes are copied first, then the
// buffer is freed, so the caller's pointer is dead once this returns.
std::vector<uint8_t> take(void* blob, uint64_t size) {
    std::vector<uint8_t> bytes(static_cast<uint8_t*>(blob), static_cast<uint8_t*>(blob) + size);
    std::free(blob);
    return bytes;
}

// Each test starts from a machine that has already run 20 frames, so its saves hold live device
// state. The save and load helpers pass the same BIOS and entry constants, so a load returning 0
// in these tests comes from what the test did to the blob and not from a mismatched identity.
class BootStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(state_machine_boot("state_lockstep", &error)) << error;
        test_rom_run_frames(&ctx_, 20);
    }
    // Row tracking, the VRAM mirror and the BIOS registry live outside the fixture object and
    // would outlast it. Left set, they would let one test's mirror make the next test's first raw
    // write incremental.
    void TearDown() override {
        gpu_vram_dirty_set_tracking(0);
        boot_state_vram_mirror_reset();
        psx_bios_registry_set(nullptr, 0);
    }
    // On failure this records a non-fatal error and returns an empty vector without touching the
    // blob pointer. Callers that go on to parse the result should assert on the parse, since the
    // test itself keeps running.
    std::vector<uint8_t> save(bool raw) {
        void* blob = nullptr;
        uint64_t size = 0;
        const int ok = raw ? boot_state_save_buffer_raw(&ctx_, STATE_TEST_BIOS, STATE_TEST_ENTRY, &blob, &size)
                           : boot_state_save_buffer(&ctx_, STATE_TEST_BIOS, STATE_TEST_ENTRY, &blob, &size);
        EXPECT_EQ(ok, 1);
        return ok ? take(blob, size) : std::vector<uint8_t>{};
    }
    int load(const std::vector<uint8_t>& blob) {
        return boot_state_load_buffer(blob.data(), blob.size(), STATE_TEST_BIOS, STATE_TEST_ENTRY, &ctx_);
    }
    // The CPU context is cleared along with the devices. Otherwise the registers would still hold
    // the saved values, and a load that skipped them would pass. The ASSERT only leaves this
    // helper, not the calling test.
    void reset_machine() {
        std::string error;
        ASSERT_TRUE(state_machine_reset(&error)) << error;
        ctx_ = GuestCpuContext{};
    }
    GuestCpuContext ctx_{};
};

TEST_F(BootStateTest, CompressedRawAndFileWritesLoadBackToTheSameMachine) {
    TempDir dir;
    const std::string path = (dir.path() / "machine.pst").string();
    const std::vector<uint8_t> packed = save(false);
    const std::vector<uint8_t> raw = save(true);
    ASSERT_EQ(boot_state_save(&ctx_, STATE_TEST_BIOS, STATE_TEST_ENTRY, path.c_str()), 1);
    gte_canonicalize_cpu_state(&ctx_);  // a load gives the GTE registers their canonical form
    const MachineDigests saved = machine_digests(&ctx_);
    // Copied after the canonicalization above, so the digest and the register words describe the
    // same form that a load produces.
    const GuestCpuContext saved_ctx = ctx_;
    EXPECT_LT(packed.size(), raw.size() / 2) << "RAM, VRAM and sound RAM deflate";

    for (const char* form : {"compressed", "raw", "file"}) {
        SCOPED_TRACE(form);
        reset_machine();
        // Without this check a load that did nothing could pass, because the machine might already
        // equal the saved one.
        ASSERT_NE(machine_digests(&ctx_), saved) << "the reset machine differs";
        // Only "file" goes through the path. The other two forms share the in-memory load, and
        // "compressed" is the fallback choice, so a new form name added to the list would silently
        // test the packed blob unless it gets its own branch.
        const int ok = std::strcmp(form, "file") == 0 ? boot_state_load(path.c_str(), STATE_TEST_BIOS, STATE_TEST_ENTRY, &ctx_)
                                                      : load(std::strcmp(form, "raw") == 0 ? raw : packed);
        ASSERT_EQ(ok, 1);
        EXPECT_EQ(machine_digests(&ctx_), saved) << describe(machine_digests(&ctx_)) << "\n" << describe(saved);
        // Compared word by word so that a failure gives the index of the wrong register. Only the
        // first GUEST_CPU_STATE_WORDS words are covered.
        const uint32_t* loaded_words = reinterpret_cast<const uint32_t*>(&ctx_);
        const uint32_t* saved_words = reinterpret_cast<const uint32_t*>(&saved_ctx);
        for (uint32_t w = 0; w < GUEST_CPU_STATE_WORDS; w++)
            EXPECT_EQ(loaded_words[w], saved_words[w]) << "CPU word " << w;
    }
}

TEST_F(BootStateTest, SectionsComeInWriterOrderAndOnlyLargeOnesAreDeflated) {
    // The order is not ascending: section 14 is written last, after 16. A new section changes this
    // list and both counts of 16 below.
    const uint32_t order[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14};
    for (bool raw : {false, true}) {
        ParsedBlob parsed;
        ASSERT_TRUE(blob_parse(save(raw), &parsed));
        ASSERT_EQ(parsed.sections.size(), 16u);
        for (size_t i = 0; i < 16; i++) {
            const BlobSection& s = parsed.sections[i];
            EXPECT_EQ(s.id, order[i]);
            if (raw) {
                EXPECT_EQ(s.compressed, 0u) << s.id;
                continue;
            }
            // The size rule applies to the length before deflating. A deflated payload starts with
            // that length as a 4-byte word, so it is read from there; an undeflated one is its own
            // length. The CPU section, for example, has 524 bytes, which is at least 256, so its
            // flag must be 1 however small its deflated form is.
            uint32_t length = uint32_t(s.payload.size());
            if (s.compressed) std::memcpy(&length, s.payload.data(), 4);
            EXPECT_EQ(s.compressed, length >= 256 ? 1u : 0u) << "section " << s.id << " of " << length << " bytes";
        }
        if (!raw) {
            // The loop above works out the expected flag from the blob itself. Naming sections
            // here pins both outcomes, so the test still fails if a section's size drifts across
            // the 256-byte limit.
            for (uint32_t id : {4u, 5u, 6u, 14u}) EXPECT_EQ(blob_find(&parsed, id)->compressed, 0u) << id;
            EXPECT_EQ(blob_find(&parsed, 1)->compressed, 1u) << "the 524-byte CPU section";
        }
    }
}

struct HeaderCase {
    const char* name;
    uint32_t offset;  // header word to change (0xFF: none)
    uint32_t value;
    const char* reason;
};

TEST_F(BootStateTest, HeaderCheckNamesEveryMismatchInFieldOrder) {
    const std::vector<uint8_t> good = save(true);
    // The offsets run from 0 to 24 in steps of 4, one 32-bit header word per row, in the order the
    // check reports them. The text in brackets comes from the writer's own constants, so raising a
    // format, ABI or codegen version means updating these strings.
    const HeaderCase cases[] = {
        {"magic", 0, 0x11223344, "magic=11223344(want 50535842)"},
        {"version", 4, 4, "version=4(want 5..5)"},
        {"bios", 8, 0xCAFEF00D, "bios=CAFEF00D(want 1B105C0D)"},
        {"entry", 12, 0x80020000, "entry=80020000(want 80010000)"},
        {"codegen hash", 16, 1, "codegen_hash=00000001(want C5974900)"},
        {"abi", 20, 20, "abi_tag=20(want 21)"},
        {"codegen version", 24, 9, "codegen_ver=9(want 10)"},
    };
    char reason[256];
    for (const HeaderCase& c : cases) {
        // A fresh copy for each row keeps the mismatches from piling up. As the whole reason is
        // compared, a second field reported by mistake would also fail.
        std::vector<uint8_t> blob = good;
        std::memcpy(blob.data() + c.offset, &c.value, 4);
        EXPECT_EQ(boot_state_check_buffer(blob.data(), blob.size(), STATE_TEST_BIOS, STATE_TEST_ENTRY, reason,
                                          sizeof reason), 0) << c.name;
        EXPECT_STREQ(reason, c.reason) << c.name;
    }
    // The buffer still holds the text of the last bad row, so an empty string here shows that an
    // accepted header clears the reason.
    EXPECT_EQ(boot_state_check_buffer(good.data(), good.size(), STATE_TEST_BIOS, STATE_TEST_ENTRY, reason, sizeof reason), 1);
    EXPECT_STREQ(reason, "");

    std::vector<uint8_t> three = good;
    // Overwrites the first three header words in one go and leaves the entry word good. The
    // reasons must then be joined by commas in header order, with nothing said about the fields
    // that match.
    const uint32_t bad[3] = {0x11223344, 4, 0xCAFEF00D};
    std::memcpy(three.data(), bad, sizeof bad);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load(three), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "boot_state: reject \xE2\x80\x94 magic=11223344(want 50535842),version=4(want 5..5),bios=CAFEF00D(want 1B105C0D)\n");

    // The data is a good blob and only the stated size is short, so the size alone must cause the
    // refusal.
    EXPECT_EQ(boot_state_check_buffer(good.data(), 35, STATE_TEST_BIOS, STATE_TEST_ENTRY, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "missing_or_truncated");
    EXPECT_EQ(boot_state_check_buffer(nullptr, 100, STATE_TEST_BIOS, STATE_TEST_ENTRY, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "missing_or_truncated");
    // The vector holds far fewer bytes than the size claimed here, so the limit has to be tested
    // before anything reads towards that end.
    EXPECT_EQ(boot_state_check_buffer(good.data(), uint64_t(BOOT_STATE_MAX_BYTES) + 1, STATE_TEST_BIOS,
                                      STATE_TEST_ENTRY, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "too_large");
    // Eight bytes leave room for seven characters and the terminator, which is exactly "magic=1".
    char tiny[8];
    boot_state_check_buffer(three.data(), three.size(), STATE_TEST_BIOS, STATE_TEST_ENTRY, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "magic=1") << "cut to the caller's buffer";
}

TEST_F(BootStateTest, FileLoadRejectsMissingAndBadlySizedFiles) {
    TempDir dir;
    const std::string missing = (dir.path() / "none.pst").string();
    const std::string small = dir.write_file("small.pst", std::vector<uint8_t>(35, 0)).string();
    // One capture spans all three loads, so the comparison also fixes the order of the messages
    // and allows just one line per refusal. The null path has to be reported as text, not
    // followed.
    testing::internal::CaptureStderr();
    EXPECT_EQ(boot_state_load(missing.c_str(), STATE_TEST_BIOS, STATE_TEST_ENTRY, &ctx_), 0);
    EXPECT_EQ(boot_state_load(small.c_str(), STATE_TEST_BIOS, STATE_TEST_ENTRY, &ctx_), 0);
    EXPECT_EQ(boot_state_load(nullptr, STATE_TEST_BIOS, STATE_TEST_ENTRY, &ctx_), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "boot_state: reject \xE2\x80\x94 missing " + missing + "\n" +
              "boot_state: reject \xE2\x80\x94 bad size 35 for " + small + "\n" +
              "boot_state: reject \xE2\x80\x94 missing (null)\n");
}

// Each mutation breaks a blob of an earlier machine somewhere after its header. The load must
// fail without touching the machine: the devices that accepted their blobs before the failure
// are put back too.
TEST_F(BootStateTest, BlobThatFailsAfterTheHeaderLeavesTheMachineUnchanged) {
    ParsedBlob earlier_raw, earlier_packed;
    ASSERT_TRUE(blob_parse(save(true), &earlier_raw));
    ASSERT_TRUE(blob_parse(save(false), &earlier_packed));
    // Moves the machine on from the saved moment, so any part of a broken blob that did get
    // applied would show up in the digest.
    test_rom_run_frames(&ctx_, 5);
    gte_canonicalize_cpu_state(&ctx_);
    const MachineDigests now = machine_digests(&ctx_);
    const GuestCpuContext now_ctx = ctx_;

    // The packed form is needed for rows that damage a deflated stream or its length prefix, which
    // raw sections do not have. Truncation is a flag of its own because it acts on the built
    // bytes, not on the parsed sections.
    struct Mutation {
        const char* name;
        bool packed;  // mutate the compressed blob, else the raw one
        void (*apply)(ParsedBlob*);
        bool truncate;  // cut the built blob inside its last record instead
    };
    // The rows fail at different depths: some in a device's own loader, some in the size checks of
    // core sections, some while the records are walked or inflated. In the zlib row, payload byte
    // 8 lies past the 4-byte length and the two-byte zlib header, so the damage is in the stream's
    // body.
    const Mutation mutations[] = {
        {"SIO refuses a short blob", false, [](ParsedBlob* p) { blob_find(p, BOOT_STATE_SIO)->payload.resize(100); }, false},
        {"MDEC refuses a cut blob", false, [](ParsedBlob* p) { blob_find(p, BOOT_STATE_MDEC)->payload.resize(10); }, false},
        {"GPU refuses a long blob", false, [](ParsedBlob* p) { blob_find(p, BOOT_STATE_GPU)->payload.push_back(0); }, false},
        {"scratchpad missing", false, [](ParsedBlob* p) { blob_remove(p, BOOT_STATE_SCRATCHPAD); }, false},
        {"half of RAM", false, [](ParsedBlob* p) { blob_find(p, BOOT_STATE_RAM)->payload.resize(PSX_RAM_SIZE / 2); }, false},
        {"short irq section", false, [](ParsedBlob* p) { blob_find(p, BOOT_STATE_IRQ)->payload.resize(4); }, false},
        {"dirty map not whole words", false, [](ParsedBlob* p) { blob_find(p, BOOT_STATE_DIRTY_RAM)->payload.resize(7); }, false},
        {"compressed flag 2", false, [](ParsedBlob* p) { blob_find(p, BOOT_STATE_TIMERS)->compressed = 2; }, false},
        {"truncated last record", false, [](ParsedBlob*) {}, true},
        {"broken zlib stream", true, [](ParsedBlob* p) { blob_find(p, BOOT_STATE_VRAM)->payload[8] ^= 0xFF; }, false},
        {"wrong stored length", true,
         [](ParsedBlob* p) {
             // The prefix now promises half of RAM while the stream still inflates to the whole of
             // it, so the two disagree.
             const uint32_t length = PSX_RAM_SIZE / 2;
             std::memcpy(blob_find(p, BOOT_STATE_RAM)->payload.data(), &length, 4);
         }, false},
        {"oversized stored length", true,
         [](ParsedBlob* p) {
             // One byte over the limit, so the stored length must be refused as a size in itself.
             const uint32_t length = BOOT_STATE_MAX_BYTES + 1;
             std::memcpy(blob_find(p, BOOT_STATE_SPU_RAM)->payload.data(), &length, 4);
         }, false},
    };
    for (const Mutation& m : mutations) {
        SCOPED_TRACE(m.name);
        ParsedBlob broken = m.packed ? earlier_packed : earlier_raw;
        m.apply(&broken);
        std::vector<uint8_t> blob = blob_build(broken);
        // The cut comes after building, so the last record still states its full length while ten
        // of its bytes are gone.
        if (m.truncate) blob.resize(blob.size() - 10);
        EXPECT_EQ(load(blob), 0);
        EXPECT_EQ(machine_digests(&ctx_), now) << describe(machine_digests(&ctx_));
        EXPECT_EQ(std::memcmp(&ctx_, &now_ctx, sizeof ctx_), 0);
    }
    // Two controls: the blob underneath the mutations is good, and loading it does change the
    // machine. Together they show that the unchanged digests above mean something.
    EXPECT_EQ(load(blob_build(earlier_raw)), 1) << "the unbroken blob still loads";
    EXPECT_NE(machine_digests(&ctx_), now);
}

// Every section's fields against what a running machine holds: a value outside is refused in one
// reason naming the section and the field, and nothing of the blob is applied (the devices before
// it in the blob included). Core sections are damaged in the blob; device fields are set on the
// live device for the save and put back before the load.
TEST_F(BootStateTest, FieldsOutsideWhatTheMachineHoldsAreRefusedByName) {
    ParsedBlob earlier;
    ASSERT_TRUE(blob_parse(save(true), &earlier));
    test_rom_run_frames(&ctx_, 3);
    // Overwrites one 32-bit word at a byte offset in a section's payload. The section must be
    // present and hold at least offset + 4 bytes.
    const auto put32 = [](ParsedBlob* p, uint32_t id, size_t at, uint32_t value) {
        std::memcpy(blob_find(p, id)->payload.data() + at, &value, 4);
    };
    // A row sets either damage or device and leaves the other null. The loop tests device first,
    // so a row that set both would have its damage ignored.
    struct Row {
        const char* name;
        std::function<void(ParsedBlob*)> damage;  // the core section in the blob
        std::function<void(bool)> device;         // true: the bad value on the live device, false: back
        const char* reason;
    };
    // The device lambdas hold references to these, so the values must outlive the table. Each is
    // filled by the call with true and written back by the call with false, so the calls must come
    // in that order.
    uint8_t kept_index = 0, kept_pending = 0, kept_depth = 0;
    int32_t kept_texpage = 0;
    int32_t kept_sample = 0;
    // Most bad values sit just outside the rule. Status 0x801 sets bits 0 and 11, and with the
    // mask 7FF only bit 11 offends; 17 words is one over 16; pc 80010002 is a halfword address but
    // not a word address. The offsets used for the timers and irq rows follow the section layout,
    // so a layout change must move them too.
    const Row rows[] = {
        {"timers fraction past the system clock's divider",
         [&](ParsedBlob* p) { put32(p, BOOT_STATE_TIMERS, 44, 200000000); }, nullptr,
         "damaged: timers section: counter 2 frac 200000000 is over 0"},
        {"timers toggle phase", [&](ParsedBlob* p) { put32(p, BOOT_STATE_TIMERS, 28, 2); }, nullptr,
         "damaged: timers section: counter 1 toggle 2 is over 1"},
        {"interrupt status beyond line 10", [&](ParsedBlob* p) { put32(p, BOOT_STATE_IRQ, 0, 0x801); }, nullptr,
         "damaged: irq section: i_stat 00000801 has bits outside 7FF"},
        {"interrupt mask beyond line 10", [&](ParsedBlob* p) { put32(p, BOOT_STATE_IRQ, 4, 0xFFFFFFFF); }, nullptr,
         "damaged: irq section: i_mask FFFFFFFF has bits outside 7FF"},
        {"VBlank clock far past its period", [&](ParsedBlob* p) { put32(p, BOOT_STATE_IRQ, 8, 0xFFFFFFFF); }, nullptr,
         "damaged: irq section: cycles_since_vblank 4294967295 is over 14676480"},
        {"dirty RAM map of 17 words",
         [&](ParsedBlob* p) { blob_find(p, BOOT_STATE_DIRTY_RAM)->payload.assign(17 * 4, 0); }, nullptr,
         "damaged: dirty_ram section: 17 words is over 16"},
        {"program counter off a word", [&](ParsedBlob* p) { put32(p, BOOT_STATE_CPU, offsetof(GuestCpuContext, pc), 0x80010002); },
         nullptr, "damaged: cpu section: pc 80010002 is not word-aligned"},
        {"GPU texture page", nullptr,
         [&](bool bad) {
             // The good value is saved before it is overwritten. 16 is the first number past the
             // range 0..15.
             if (bad) kept_texpage = uint8_t(g_gpu.texpage_x);
             g_gpu.texpage_x = bad ? 16 : kept_texpage;
         },
         "damaged: gpu section: texpage_x 16 is outside 0..15"},
        {"SPU voice position", nullptr,
         [&](bool bad) {
             if (bad) kept_sample = g_spu.voices[3].sample_idx;
             g_spu.voices[3].sample_idx = bad ? 99 : kept_sample;
         },
         "damaged: spu section: voice 3 sample_idx 99 is outside 0..28"},
        {"CD-ROM register index", nullptr,
         [&](bool bad) {
             if (bad) kept_index = g_cd.index_reg;
             g_cd.index_reg = bad ? 4 : kept_index;
         },
         "damaged: cdrom section: index_reg 4 is outside 0..3"},
        {"MDEC output depth", nullptr,
         [&](bool bad) {
             if (bad) kept_depth = g_mdec.output_depth;
             g_mdec.output_depth = bad ? 7 : kept_depth;
         },
         "damaged: mdec section: output_depth 7 is over 3"},
        {"DMA completion flag", nullptr,
         [&](bool bad) {
             if (bad) kept_pending = g_dma.delayed[2].pending;
             g_dma.delayed[2].pending = bad ? 2 : kept_pending;
         },
         "damaged: dma section: channel 2 pending 2 is over 1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ParsedBlob broken = earlier;
        if (row.device) {
            // The bad value is live only while the save runs. It is put back before the digest
            // below is taken, so the machine that meets the load is good and only the blob carries
            // the damage.
            row.device(true);
            ASSERT_TRUE(blob_parse(save(true), &broken));
            row.device(false);
        } else {
            row.damage(&broken);
        }
        gte_canonicalize_cpu_state(&ctx_);
        const MachineDigests now = machine_digests(&ctx_);
        const GuestCpuContext now_ctx = ctx_;
        EXPECT_EQ(load(blob_build(broken)), 0);
        // The whole text is compared, so the message must name the section, the field, the value
        // and the limit.
        EXPECT_STREQ(boot_state_last_load_reject(), row.reason);
        EXPECT_EQ(machine_digests(&ctx_), now) << describe(machine_digests(&ctx_));
        EXPECT_EQ(std::memcmp(&ctx_, &now_ctx, sizeof ctx_), 0);
    }
    EXPECT_EQ(load(blob_build(earlier)), 1) << "the undamaged blob still loads";
}

// CD and XA audio waiting in the SPU's CD input belongs to the moment before the load: a restored
// state starts with the input empty; a refused load leaves it as it was.
TEST_F(BootStateTest, LoadEmptiesTheCdAudioInputOnlyWhenItRestores) {
    const std::vector<uint8_t> blob = save(true);
    ParsedBlob broken;
    ASSERT_TRUE(blob_parse(blob, &broken));
    blob_find(&broken, BOOT_STATE_SIO)->payload.resize(100);
    // 1000 samples make 500 stereo frames, two samples to a frame.
    const std::vector<int16_t> frames(2 * 500, 1234);
    struct Case {
        const char* name;
        std::vector<uint8_t> blob;
        int loaded;
        uint32_t fill;
    };
    const Case cases[] = {{"refused", blob_build(broken), 0, 500}, {"restored", blob, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting each case from a reset input puts the counters at zero, so after one push the
        // frame count, the pushed total and the write position all equal 500. That is why a single
        // expected fill serves all three checks: 500 when refused, 0 when restored.
        spu_cd_audio_reset();
        spu_cd_audio_push(frames.data(), 500);
        ASSERT_EQ(g_spu.cd_frame_count, 500u);
        EXPECT_EQ(load(c.blob), c.loaded);
        EXPECT_EQ(g_spu.cd_frame_count, c.fill);
        EXPECT_EQ(g_spu.cd_push_frames, uint64_t(c.fill));
        EXPECT_EQ(g_spu.cd_read_pos, 0u);
        EXPECT_EQ(g_spu.cd_write_pos, c.fill);
    }
}

TEST_F(BootStateTest, OptionalUnknownAndShortFormSections) {
    ParsedBlob parsed;
    ASSERT_TRUE(blob_parse(save(true), &parsed));
    gte_canonicalize_cpu_state(&ctx_);
    const MachineDigests saved = machine_digests(&ctx_);

    ParsedBlob without_icache = parsed;
    blob_remove(&without_icache, BOOT_STATE_ICACHE);
    test_rom_run_frames(&ctx_, 2);
    EXPECT_EQ(load(blob_build(without_icache)), 1) << "the i-cache section is optional";

    ParsedBlob extra = parsed;
    // The added ids come after the known sections, out of ascending order, and one has no payload
    // at all. The digest below then shows that their bytes reached no device.
    extra.sections.push_back({40, 0, std::vector<uint8_t>(7, 0xEE)});
    extra.sections.push_back({20, 0, std::vector<uint8_t>(3, 0xEE)});
    extra.sections.push_back({0, 0, {}});
    test_rom_run_frames(&ctx_, 2);
    EXPECT_EQ(load(blob_build(extra)), 1) << "ids 40, 20 and 0 are passed over";
    EXPECT_EQ(machine_digests(&ctx_), saved);

    ParsedBlob short_irq = parsed;
    // Eight bytes keep the status and mask words and drop the VBlank clock at offset 8. This short
    // form is accepted, unlike the 4-byte one in the mutation test. The clock is set to 1234
    // first, so that the 0 read back must come from the load.
    blob_find(&short_irq, BOOT_STATE_IRQ)->payload.resize(8);
    interrupts_set_cycles_since_vblank(1234);
    EXPECT_EQ(load(blob_build(short_irq)), 1);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);

    for (uint32_t id = 1; id <= 15; id++) {
        ParsedBlob missing = parsed;
        blob_remove(&missing, id);
        EXPECT_EQ(load(blob_build(missing)), 0) << "section " << id << " is required";
    }
}

TEST_F(BootStateTest, RawWritesTakeOnlyTheDirtyVramRows) {
    gpu_vram_dirty_set_tracking(1);
    // Dropping the mirror forces the first raw write to take all 512 rows; later raw writes can
    // build on it.
    boot_state_vram_mirror_reset();
    save(true);
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
    EXPECT_EQ(boot_state_last_vram_incremental(), 0);

    save(true);
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 0u) << "nothing drawn since";
    EXPECT_EQ(boot_state_last_vram_incremental(), 1);

    // The program's first VBlank fills a 16 x 8 rectangle: those rows, and only those, are taken.
    test_rom_run_frames(&ctx_, 2);
    // Read before the save, because a raw write uses up the dirty rows and the count would be gone
    // afterwards.
    const uint32_t rows = gpu_vram_dirty_row_count();
    EXPECT_GE(rows, 8u);
    EXPECT_LT(rows, 512u);
    ParsedBlob parsed;
    ASSERT_TRUE(blob_parse(save(true), &parsed));
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), rows);
    EXPECT_EQ(boot_state_last_vram_incremental(), 1);
    EXPECT_EQ(std::memcmp(blob_find(&parsed, BOOT_STATE_VRAM)->payload.data(), gpu_get_vram(), BOOT_STATE_VRAM_BYTES), 0)
        << "the mirror holds all of VRAM";

    // A compressed write reads VRAM whole and leaves the dirty rows for the next raw write.
    test_rom_run_frames(&ctx_, 1);
    // The compressed write must report 512 rows and not incremental, yet leave this count alone.
    // If it cleared the rows, the next raw write would miss them and its mirror would go stale.
    const uint32_t pending = gpu_vram_dirty_row_count();
    save(false);
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
    EXPECT_EQ(boot_state_last_vram_incremental(), 0);
    EXPECT_EQ(gpu_vram_dirty_row_count(), pending);
    save(true);
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), pending);

    // A load with tracking on makes the mirror current.
    const std::vector<uint8_t> blob = save(true);
    // Runs a frame past the save, so the load has to bring both VRAM and the mirror back before
    // the next raw write can find nothing to take.
    test_rom_run_frames(&ctx_, 1);
    ASSERT_EQ(load(blob), 1);
    save(true);
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 0u);
    EXPECT_EQ(boot_state_last_vram_incremental(), 1);
}

// A VRAM change the dirty rows missed: with the check switched on, a raw write notices that its
// mirror differs from VRAM and takes VRAM whole; without it the stale row stays in the mirror.
TEST_F(BootStateTest, VerifyFallsBackToAFullVramMirror) {
    // The cast gives both list entries the type const char*; a bare nullptr beside a string
    // literal would leave the list's element type undeducible.
    for (const char* verify : {"1", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(verify ? "verify on" : "verify off");
        ScopedEnv env("PSX_NET_VRAM_DIRTY_VERIFY", verify);
        gpu_vram_dirty_set_tracking(1);
        boot_state_vram_mirror_reset();
        save(true);
        gpu_vram_dirty_clear();
        uint16_t* vram = gpu_get_vram();
        // Row 300, column 700, which is index 307900 in a VRAM 1024 pixels wide.
        const size_t pixel = 300 * 1024 + 700;
        // Flipping the low 15 bits changes the pixel whatever it held, and the same XOR at the end
        // of the pass restores it for the next one.
        vram[pixel] ^= 0x7FFF;  // behind the tracking's back
        ASSERT_EQ(gpu_vram_dirty_row_count(), 0u);
        testing::internal::CaptureStderr();
        ParsedBlob parsed;
        ASSERT_TRUE(blob_parse(save(true), &parsed));
        const std::string err = testing::internal::GetCapturedStderr();
        const uint16_t* saved = reinterpret_cast<const uint16_t*>(blob_find(&parsed, BOOT_STATE_VRAM)->payload.data());
        if (verify) {
            // The message gives the figures of the incremental attempt, 0 rows, while the getters
            // below describe the full copy that replaced it, 512 rows.
            EXPECT_NE(err.find("krovaneth: VRAM dirty VERIFY FAIL dirty_rows=0 incr=1"), std::string::npos) << err;
            EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
            EXPECT_EQ(boot_state_last_vram_incremental(), 0);
            EXPECT_EQ(saved[pixel], vram[pixel]) << "the mirror was taken whole";
        } else {
            EXPECT_EQ(err.find("VERIFY FAIL"), std::string::npos) << err;
            EXPECT_EQ(boot_state_last_vram_incremental(), 1);
            EXPECT_NE(saved[pixel], vram[pixel]) << "the missed change stays out";
        }
        vram[pixel] ^= 0x7FFF;
    }
}

TEST_F(BootStateTest, CaptureIsWrittenOnceAtTheNextTrigger) {
    TempDir dir;
    const std::string path = (dir.path() / "capture.pst").string();
    // Nothing is armed yet, so this trigger must not use up the single capture that is armed next.
    boot_state_trigger_capture(&ctx_);
    boot_state_set_capture(path.c_str(), STATE_TEST_BIOS, STATE_TEST_ENTRY);
    boot_state_trigger_capture(&ctx_);
    gte_canonicalize_cpu_state(&ctx_);
    const MachineDigests saved = machine_digests(&ctx_);
    ASSERT_TRUE(std::filesystem::exists(path));
    test_rom_run_frames(&ctx_, 1);
    ASSERT_EQ(boot_state_load(path.c_str(), STATE_TEST_BIOS, STATE_TEST_ENTRY, &ctx_), 1);
    EXPECT_EQ(machine_digests(&ctx_), saved);
    // With the first file gone, a second write would have to create it again, so its absence shows
    // that the trigger did nothing.
    std::filesystem::remove(path);
    boot_state_trigger_capture(&ctx_);
    EXPECT_FALSE(std::filesystem::exists(path)) << "disarmed after the first trigger";
}

}  // namespace
