// The ROM patch option in the model: the patched copy written into the cache directory under the
// ROM's and the patch's SHA-1 (through a temporary file and a rename, replacing an earlier copy),
// the effective game path, and each refusal with its status text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "launcher/ips_patch.h"
#include "launcher/launcher_model.h"
#include "launcher/media_utils.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Hashes the bytes and gives the digest as text: 20 digest bytes become 40 hex digits, and the
// 41st character of the buffer is the terminator that the returned string is built from.
std::string sha1_of(const Bytes& b) {
    uint8_t d[20];
    mirvekui_sha1_compute(b.data(), b.size(), d);
    char text[41];
    mirvekui_sha1_hex(d, text);
    return text;
}

// Reads the whole file through stream iterators, in binary mode so that no byte is translated. A
// file that cannot be opened yields an empty vector, so a missing copy shows up as a failed
// comparison with expected_.
Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// An IPS patch writing "XYZ" at 10 and growing the ROM by 6 bytes.
Bytes ips_patch(void) {
    // The first record holds a three-byte offset (00 00 0A = 10), a two-byte length (3) and the
    // data. The second starts at 00 10 00 = 4096, the end of the ROM; its length 0 marks a run,
    // here 6 copies of EE. "EOF" is a literal of its own because the hex escape would otherwise
    // take in the following E as another digit.
    const char bytes[] = "PATCH\x00\x00\x0A\x00\x03XYZ\x00\x10\x00\x00\x00\x00\x06\xEE" "EOF";
    // The length comes from sizeof because the data contains zero bytes, at which a string
    // constructor would stop. The 1 taken off is the literal's own terminator.
    return Bytes(bytes, bytes + sizeof bytes - 1);
}

// Holds a ROM, a patch and an empty cache directory on disk, with the game info that describes
// them. A test first changes these inputs, then calls open() to build a model from them. info_
// holds raw pointers into rom_sha1_ and cache_text_, so a test that changes cache_text_ must set
// the pointer again.
class RomPatch : public ::testing::Test {
public:  // the refusal table arranges its cases on the fixture
    // The refusal table calls this again before each case, so it has to restore everything a case
    // may have changed: both files, the paths, the hash list and the whole of info_.
    void SetUp() override {
        rom_.resize(4096);
        // The bytes vary from one position to the next (5, 18, 31, ...), so that a write at the
        // wrong offset shows in the comparison.
        for (size_t i = 0; i < rom_.size(); i++) rom_[i] = uint8_t(i * 13 + 5);
        rom_path_ = dir_.write_file("game.gb", rom_);
        patch_path_ = dir_.write_file("fix.ips", ips_patch());
        cache_ = dir_.path() / "cache";
        fs::create_directories(cache_);
        rom_sha1_ = sha1_of(rom_);
        // Taken only after rom_sha1_ has its value, since assigning to the string may move its
        // characters.
        sha1_list_[0] = rom_sha1_.c_str();
        std::memset(&info_, 0, sizeof info_);
        info_.rom_sha1_hex = sha1_list_;
        info_.rom_sha1_count = 1;
        info_.offers_rom_patch = 1;
        cache_text_ = cache_.string();
        info_.rom_patch_cache_dir = cache_text_.c_str();
        expected_ = rom_;
        // The expected result is worked out by hand and not through the patch code: three bytes
        // replaced at 10, six bytes of EE appended at 4096.
        expected_.resize(4096 + 6, 0);
        std::memcpy(expected_.data() + 10, "XYZ", 3);
        std::memset(expected_.data() + 4096, 0xEE, 6);
    }
    // Starts from a fresh model, so no setting or status survives from an earlier open(). The
    // patch is set after init, which is where the offer flag and the ROM path come in.
    void open(void) {
        m_ = std::make_unique<LauncherModel>();
        launcher_model_init(m_.get(), nullptr, &info_, rom_path_.c_str());
        launcher_model_set_rom_patch(m_.get(), patch_path_.c_str());
    }
    // The name joins the ROM's hash and the patch's hash, so another ROM or another patch gets
    // another file.
    fs::path cache_file(const std::string& extension = ".gb") {
        return cache_ / (rom_sha1_ + "-" + sha1_of(ips_patch()) + extension);
    }
    std::vector<fs::path> cache_entries(void) {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(cache_)) out.push_back(e.path());
        return out;
    }

    TempDir dir_;
    Bytes rom_, expected_;
    fs::path rom_path_, patch_path_, cache_;
    std::string rom_sha1_, cache_text_;
    const char* sha1_list_[1] = {};
    MirvekLauncherCGameInfo info_;
    std::unique_ptr<LauncherModel> m_;
};

TEST_F(RomPatch, PreparedCopyReplacesAnEarlierOneThroughARename) {
    open();
    ASSERT_EQ(m_->settings.rom_patch_enabled, 1);
    // An earlier copy at the same path (a stale or damaged one) is replaced.
    std::ofstream(cache_file(), std::ios::binary) << "stale";
    // The status is streamed into the failure message because the return value alone does not say
    // which check refused.
    ASSERT_EQ(launcher_model_prepare_rom_patch(m_.get()), 1) << m_->rom_patch_status;
    EXPECT_STREQ(m_->rom_patch_status, "Patch prepared and checksum-verified.");
    EXPECT_EQ(std::string(m_->patched_rom_path), cache_file().string());
    // Comparing the whole content shows that nothing of the shorter "stale" file is left.
    EXPECT_EQ(read_file(cache_file()), expected_);
    EXPECT_EQ(cache_entries(), std::vector<fs::path>{cache_file()});  // no temporary file left behind
    EXPECT_EQ(std::string(launcher_model_effective_rom_path(m_.get())), cache_file().string());
    EXPECT_EQ(std::string(m_->settings.rom_patched_sha1), sha1_of(expected_));
    EXPECT_EQ(std::string(m_->patched_rom_sha1), sha1_of(expected_));
    EXPECT_EQ(std::string(m_->settings.rom_patch_source), rom_path_.string());
    char crc[9];
    // Eight lowercase digits padded with zeros, plus the terminator, fill the nine characters
    // exactly.
    std::snprintf(crc, sizeof crc, "%08x", mirvekui_crc32_compute(expected_.data(), expected_.size()));
    EXPECT_STREQ(m_->settings.rom_patched_crc, crc);
    // Again: the same cache path, replaced once more.
    ASSERT_EQ(launcher_model_prepare_rom_patch(m_.get()), 1);
    EXPECT_EQ(read_file(cache_file()), expected_);
    EXPECT_EQ(cache_entries().size(), 1u);
}

TEST_F(RomPatch, CacheDirectoryWithATrailingSeparatorAndALongExtension) {
    // The string has to be changed before its pointer is stored again, because appending may move
    // the characters.
    cache_text_ += "/";
    info_.rom_patch_cache_dir = cache_text_.c_str();
    const fs::path odd = dir_.write_file("game.averyverylongext", rom_);
    rom_path_ = odd;
    open();
    ASSERT_EQ(launcher_model_prepare_rom_patch(m_.get()), 1) << m_->rom_patch_status;
    // Compared as strings on purpose: as paths, a doubled separator would compare equal to a
    // single one. The ROM's overlong extension is not carried over; the copy ends in ".rom".
    EXPECT_EQ(std::string(m_->patched_rom_path), cache_text_ + rom_sha1_ + "-" + sha1_of(ips_patch()) + ".rom");
}

TEST_F(RomPatch, Refusals) {
    // Each case spoils one input through a lambda without captures, which converts to a plain
    // function pointer and reaches the fixture through its argument.
    struct Case {
        const char* what;
        void (*arrange)(RomPatch*);
        const char* status;
    } cases[] = {
        {"unverified ROM", [](RomPatch* t) { t->sha1_list_[0] = "0000000000000000000000000000000000000000"; },
         "The source ROM must verify before applying a patch."},
        {"no cache directory", [](RomPatch* t) { t->info_.rom_patch_cache_dir = nullptr; },
         "Patch file or cache directory is unavailable."},
        {"patch unreadable", [](RomPatch* t) { fs::remove(t->patch_path_); },
         "Could not read the source ROM or patch file."},
        {"patch for another ROM",
         [](RomPatch* t) {
             // A BPS patch sealed for another source fails its source CRC check.
             Bytes b = {'B', 'P', 'S', '1', 0x81, 0x81, 0x80, 0x80};
             // Appends three CRC fields, low byte first. The first two hold a made-up value; the
             // third is computed over the 16 bytes before it (8 of header and data, 4 + 4 of
             // CRCs), so the patch file's own checksum holds.
             for (int i = 0; i < 3; i++) {
                 const uint32_t crc = i == 2 ? mirvekui_crc32_compute(b.data(), b.size()) : 0x12345678u;
                 for (int k = 0; k < 4; k++) b.push_back(uint8_t(crc >> (8 * k)));
             }
             t->patch_path_ = t->dir_.write_file("other.bps", b);
         },
         "Patch rejected: wrong source, invalid data, or checksum failure."},
        {"another patch release", [](RomPatch* t) { t->info_.rom_patch_sha1 = "ffffffffffffffffffffffffffffffffffffffff"; },
         "This executable was built for a different patch release."},
        {"cache path too long",
         [](RomPatch* t) {
             // Two names of 200 characters stay within the usual limit for a single name, so the
             // directory can be created, while the full path runs past 400 characters before the
             // file name is added.
             t->cache_text_ = (t->cache_ / std::string(200, 'd') / std::string(200, 'e')).string();
             fs::create_directories(t->cache_text_);
             t->info_.rom_patch_cache_dir = t->cache_text_.c_str();
         },
         "The patched-ROM cache path is too long."},
        {"cache not writable",
         [](RomPatch* t) {
             // This directory is never created, so there is nowhere to put the file.
             t->cache_text_ = (t->cache_ / "missing").string();
             t->info_.rom_patch_cache_dir = t->cache_text_.c_str();
         },
         "Could not write the patched-ROM cache."},
    };
    // The order matters: SetUp() undoes the previous case, arrange() spoils one input, and only
    // then does open() hand the inputs to the model. A refusal must leave no patched path and keep
    // the original ROM as the effective one.
    for (const Case& c : cases) {
        SetUp();
        c.arrange(this);
        open();
        EXPECT_EQ(launcher_model_prepare_rom_patch(m_.get()), 0) << c.what;
        EXPECT_STREQ(m_->rom_patch_status, c.status) << c.what;
        EXPECT_STREQ(m_->patched_rom_path, "") << c.what;
        EXPECT_FALSE(fs::exists(cache_file())) << c.what;
        EXPECT_EQ(std::string(launcher_model_effective_rom_path(m_.get())), rom_path_.string()) << c.what;
        // Clears the cache so that the next case starts without files from this one; SetUp()
        // creates the directory again.
        fs::remove_all(cache_);
    }
}

// Walks one model through off, on, off and cleared. While the option is off, preparing succeeds
// without writing a file, and the source recorded is the ROM itself.
TEST_F(RomPatch, DisabledSetClearAndToggle) {
    open();
    launcher_model_toggle_rom_patch(m_.get());
    EXPECT_EQ(m_->settings.rom_patch_enabled, 0);
    EXPECT_EQ(launcher_model_prepare_rom_patch(m_.get()), 1);  // nothing to patch
    EXPECT_EQ(std::string(m_->settings.rom_patch_source), rom_path_.string());
    EXPECT_STREQ(m_->patched_rom_path, "");
    EXPECT_TRUE(cache_entries().empty());
    // The patch path outlives being switched off, so switching on again needs no new selection.
    launcher_model_toggle_rom_patch(m_.get());
    ASSERT_EQ(launcher_model_prepare_rom_patch(m_.get()), 1);
    EXPECT_STRNE(m_->patched_rom_path, "");
    launcher_model_toggle_rom_patch(m_.get());  // a toggle forgets the patched copy
    EXPECT_STREQ(m_->patched_rom_path, "");
    launcher_model_clear_rom_patch(m_.get());
    EXPECT_EQ(m_->settings.rom_patch_enabled, 0);
    EXPECT_STREQ(m_->settings.rom_patch_path, "");
    EXPECT_STREQ(m_->settings.rom_patched_crc, "");
    // With the path cleared, the toggle refuses to switch on and says why.
    launcher_model_toggle_rom_patch(m_.get());
    EXPECT_EQ(m_->settings.rom_patch_enabled, 0);
    EXPECT_STREQ(m_->rom_patch_status, "Select a patch file first.");
    // A game that offers no patch ignores the setter.
    info_.offers_rom_patch = 0;
    open();
    EXPECT_STREQ(m_->settings.rom_patch_path, "");
    EXPECT_EQ(launcher_model_prepare_rom_patch(m_.get()), 1);
}

}  // namespace
