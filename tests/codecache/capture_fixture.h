// Shared set-up of the overlay capture tests: a fresh machine (RAM, cleared evidence bitmaps), a
// capture store of the test's own in a temporary directory, switched on, and helpers that plant
// evidence and read back what the store wrote.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "codecache/capture_format.h"
#include "codecache/capture_snapshot.h"
#include "codecache/capture_store.h"
#include "codecache/overlay_capture.h"
#include "codecache/overlay_loader.h"
#include "core/dirty_ram.h"
#include "core/dirty_ram_interp.h"
#include "core/memory.h"
#include "debug/fntrace.h"
#include "tests/support/json_value.h"
#include "tests/support/temp_dir.h"

// Gives a test a fresh emulated machine and a capture store in its own temporary directory, and
// undoes the global changes afterwards. SetUp() leaves the store enabled but not yet active; a
// test calls activate() for that, then plants evidence by setting bits in the global bitmaps the
// capture code reads. After a commit, the reading helpers fetch the capture file, its content
// copies and the history lines from store_dir_. Background writers have to be waited for before
// reading, through wait_until() or the store's own wait call.
class CaptureTest : public ::testing::Test {
protected:
    static constexpr uint32_t kActivationBlock = 0x1F0000;  // the DMA block that activates the store

    void SetUp() override {
        overlay_capture_reset_for_test();
        fntrace_set_game_range(0, 0);  // not started, whatever machine ran before
        // A BIOS image of 512 KiB of zeros is enough, as the tests plant evidence directly instead
        // of running guest code.
        memory_init(dir_.write_file("bios.bin", std::vector<uint8_t>(512 * 1024)).c_str());
        // The bitmaps are globals, so marks from an earlier test would otherwise turn up in this
        // one's captures.
        clear_evidence();
        saved_floor_ = g_overlay_region_floor;
        g_overlay_region_floor = 0x100000;
        store_dir_ = dir_.path() / "caps";
        // Tests delete this directory to make writes fail and create it again to let them succeed.
        std::filesystem::create_directories(store_dir_);
        path_ = store_dir_ / "overlay_captures.json";
        ASSERT_EQ(overlay_capture_set_path(path_.c_str()), 1);
        overlay_capture_set_enabled(1);
    }
    void TearDown() override {
        overlay_capture_reset_for_test();
        fntrace_set_game_range(0, 0);
        g_overlay_region_floor = saved_floor_;
    }

    static void clear_evidence() {
        std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
        std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
        std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    }
    // The game starts and a first DMA block arrives: the store becomes active.
    void activate() {
        fntrace_set_game_range(0x80010000, 0);
        GuestCpuContext ctx{};
        fntrace_maybe_mark_game_started(&ctx, 0x80010000);
        overlay_capture_on_dma(kActivationBlock, 4, ram() + kActivationBlock);
        // Checked here because an inactive store would surface later only as missing captures.
        ASSERT_EQ(overlay_capture_active(), 1);
    }

    static uint8_t* ram() { return memory_get_ram_ptr(); }
    // One bit stands for a 4-byte word, so a 32-bit entry covers 128 bytes: 0x120004 is bit 1 of
    // entry 0x2400.
    static bool bit(const uint32_t* bitmap, uint32_t address) { return (bitmap[address >> 7] >> ((address >> 2) & 31)) & 1u; }
    // Takes a RAM offset such as 0x120000, without the 0x80000000 base. It sets the word's bit and
    // the bit of its 4 KiB page, keeping the two bitmaps in step: 0x130000 is page 0x130, bit 16
    // of entry 9.
    static void mark_executed(uint32_t address) {
        g_dirty_ram_exec_pc_bitmap[address >> 7] |= 1u << ((address >> 2) & 31);
        g_dirty_ram_exec_page_bitmap[address >> 17] |= 1u << ((address >> 12) & 31);
    }
    // Sets no page bit, so a test that wants the address to count as executed calls
    // mark_executed() as well.
    static void mark_dispatched(uint32_t address) {
        g_dirty_ram_dispatch_pc_bitmap[address >> 7] |= 1u << ((address >> 2) & 31);
    }
    static bool executed(uint32_t address) { return bit(g_dirty_ram_exec_pc_bitmap, address); }
    static bool dispatched(uint32_t address) { return bit(g_dirty_ram_dispatch_pc_bitmap, address); }
    // Takes a page number, not an address: 0x120 for 0x120000.
    static bool page_marked(uint32_t page) { return (g_dirty_ram_exec_page_bitmap[page >> 5] >> (page & 31)) & 1u; }
    // The XOR with i >> 8 makes neighbouring 256-byte blocks differ: with seed 1, byte 0 is 1 and
    // byte 256 is 0. Only the seed's low 8 bits matter, and start + size must stay within RAM.
    static void fill_ram(uint32_t start, uint32_t size, uint32_t seed) {
        for (uint32_t i = 0; i < size; i++) ram()[start + i] = uint8_t((i * 7 + seed) ^ (i >> 8));
    }

    // A file that cannot be opened reads as an empty string.
    static std::string read_file(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static JsonValue parse(const std::string& text) {
        JsonValue v;
        std::string error;
        // Doesn't stop the test: after bad JSON the caller goes on with whatever v holds.
        EXPECT_TRUE(json_parse(text, &v, &error)) << error;
        return v;
    }
    static std::vector<std::string> lines_of(const std::filesystem::path& path) {
        std::vector<std::string> lines;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The content copies in "<capture file>.d".
    std::vector<std::filesystem::path> content_copies() const {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        // With the error code, a directory that doesn't exist yet yields no entries instead of
        // throwing.
        for (const auto& e : std::filesystem::directory_iterator(path_.string() + ".d", ec))
            if (e.path().extension() == ".json") files.push_back(e.path());
        // Directory order is unspecified; sorting makes results comparable between calls.
        std::sort(files.begin(), files.end());
        return files;
    }
    static std::vector<uint8_t> base64_decode(const std::string& text) {
        auto value = [](char c) -> int {
            if (c >= 'A' && c <= 'Z') return c - 'A';
            if (c >= 'a' && c <= 'z') return c - 'a' + 26;
            if (c >= '0' && c <= '9') return c - '0' + 52;
            return c == '+' ? 62 : c == '/' ? 63 : -1;
        };
        std::vector<uint8_t> out;
        uint32_t acc = 0;
        int bits = 0;
        for (const char c : text) {
            if (c == '=') break;
            const int v = value(c);
            EXPECT_GE(v, 0) << "not Base64: " << c;
            // acc is never masked: old bits shift out at the top and the cast below keeps the 8
            // that count. For "TW", 19 << 6 | 22 = 1238, and 1238 >> 4 = 77, which is 'M'; the 4
            // bits left wait for the next character.
            acc = acc << 6 | uint32_t(v);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out.push_back(uint8_t(acc >> bits));
            }
        }
        return out;
    }
    // Polls until done() or about five seconds passed.
    static bool wait_until(const std::function<bool()>& done) {
        for (int i = 0; i < 5000; i++) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // One last look, in case the condition came true during the final sleep.
        return done();
    }

    TempDir dir_;
    std::filesystem::path store_dir_;
    std::filesystem::path path_;
    uint32_t saved_floor_ = 0;
};
