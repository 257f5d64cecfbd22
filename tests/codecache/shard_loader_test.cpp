// The shard loader against real shards compiled by gcc and tcc: lazy loading, RAM matching,
// the ABI sweep, the choice between shards, publication, pair checks and the binary contract.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "codecache/overlay_callbacks.h"
#include "codecache/shard_cache_layout.h"
#include "core/bios_backend.h"
#include "core/interrupt_check.h"
#include "core/precise_slice.h"
#include "core/psx_icache.h"
#include "core/psx_timing.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "gpu/gte.h"
#include "gpu/pgxp.h"
#include "gpu/widescreen.h"
#include "gpu/ws_config.h"
#include "tests/codecache/shard_fixture.h"
#include "tests/support/scoped_env.h"

namespace {

// Sets access and modification time together. Explicit times keep the newer-or-older tests
// independent of how fast the files were created.
void set_mtime(const std::filesystem::path& p, time_t t) {
    const utimbuf times{t, t};
    ASSERT_EQ(utime(p.c_str(), &times), 0);
}

// Turns the null given for an index with no loaded shard into an empty string, because building a
// std::string from null is undefined.
std::string loaded_path(int32_t i = 0) {
    const char* p = overlay_loader_loaded_path(i);
    return p ? p : "";
}

// Follows one shard from the index to native execution: init() reads its manifest, the first
// dispatch of a listed function opens the library, and the four functions then count as
// registered.
TEST_F(ShardTest, LazyMissLoadsTheMatchingShardAndHandsItTheTable) {
    const auto shard = place("gcc", "00100000_CAFE0001.so");
    init();
    EXPECT_EQ(overlay_loader_cache_count(), 1);
    EXPECT_EQ(overlay_loader_lazy_manifest_count(), 4);
    EXPECT_EQ(overlay_loader_loaded_path_count(), 0) << "nothing opened before a miss";
    EXPECT_EQ(overlay_loader_is_candidate(kSum), 1);
    // Candidates are looked up by entry address, so an address inside the body is not one.
    EXPECT_EQ(overlay_loader_is_candidate(kSum + 4), 0);
    char marker[SHARD_PATH_CAP];
    ASSERT_EQ(overlay_abi_marker_path(dir("gcc").c_str(), marker, sizeof marker), 1);
    EXPECT_TRUE(std::filesystem::exists(marker)) << "every shard passed the sweep";

    sum_args();
    ASSERT_EQ(overlay_loader_dispatch(&ctx_, kSum), 1);
    EXPECT_EQ(loaded_path(), shard.string());
    EXPECT_EQ(overlay_loader_registered_count(), 4u);
    // The body moves its pointer past the four input words: 0x80180000 + 4 * 4 = 0x80180010.
    EXPECT_EQ(ctx_.gpr[enc::A0], 0x80180010u) << "the native body ran";
    EXPECT_STREQ(overlay_loader_last_msg(), ("loaded " + shard.string() + " -> 4 manifest candidates").c_str());

    // The table the shard received, read back slot by slot through the shard itself.
    auto table = reinterpret_cast<void* const* (*)(void)>(shard_loaded_symbol(shard, "fixture_callbacks"));
    auto slot = reinterpret_cast<void* (*)(int)>(shard_loaded_symbol(shard, "fixture_slot"));
    ASSERT_NE(table, nullptr);
    ASSERT_NE(slot, nullptr);
    // The shard holds the loader's own table and not a copy, so the pointers themselves must be
    // equal.
    EXPECT_EQ(static_cast<const void*>(table()), static_cast<const void*>(overlay_callbacks_table()));
    // The position in this list is the contract with compiled shards. Inserting or moving an entry
    // shifts the slots behind it and makes existing shards call the wrong function. Some slots
    // hold the address of a variable and not of a function, and slot 7 is expected to be null.
    const void* expected[OVERLAY_CALLBACK_SLOTS] = {
        (void*)overlay_dispatch_call_probed, (void*)overlay_ci_wrapper, (void*)overlay_ci_at_wrapper,
        (void*)overlay_advance_cycles, (void*)psx_gte_command, (void*)psx_syscall, (void*)psx_unknown_dispatch, nullptr,
        (void*)psx_restore_state_escape, (void*)&g_psx_call_bail, (void*)&g_psx_bail_first, (void*)&g_psx_bail_resolved,
        (void*)psx_ws_backdrop_x, (void*)psx_ws_x_margin, (void*)psx_ws_sprite_tag, (void*)psx_ws_backdrop_value,
        (void*)psx_native_bad_entry, (void*)psx_cyc_load_word_slow, (void*)psx_cyc_load_half_slow,
        (void*)psx_cyc_load_byte, (void*)psx_cyc_lwc2_read, (void*)psx_icache_fetch_fn, (void*)psx_muldiv_set,
        (void*)psx_muldiv_stall, (void*)psx_mult_latency_s, (void*)psx_mult_latency_u, (void*)psx_gte_stall,
        (void*)psx_gte_read, (void*)psx_slice_block_impl, (void*)gte_read_data, (void*)gte_read_ctrl,
        (void*)gte_write_data, (void*)gte_write_ctrl, (void*)psx_rfe_mark_escape, (void*)psx_ws_player_x_bound,
        (void*)gte_precision_store_word, (void*)psx_ws_depth_bound, (void*)psx_ws_plane_nx, (void*)psx_ws_xclip_bound,
        (void*)psx_ws_cull_keep_result, (void*)psx_ws_aspect_cone_result, (void*)psx_ws_angle_widen,
        (void*)&pgxp_hooks_table,
    };
    for (int i = 0; i < int(OVERLAY_CALLBACK_SLOTS); i++) EXPECT_EQ(slot(i), expected[i]) << "slot " << i;
    // Slot 42 is itself a table. Checking its first and last entries catches a shift or a wrong
    // length without listing all the hooks.
    const auto* hooks = static_cast<void* const*>(slot(42));
    EXPECT_EQ(hooks[0], (void*)psx_pgxp_load);
    EXPECT_EQ(hooks[PGXP_HOOK_SLOTS - 1], (void*)psx_pgxp_cop2);
}

TEST_F(ShardTest, OneChangedByteLoadsNothingAndLeavesNoMark) {
    place("gcc", "00100000_CAFE0001.so");
    uint8_t* ram = memory_get_ram_ptr();
    // Writes through the host pointer and so bypasses the bus. The index is the physical address,
    // 0x100010 for guest 0x80100010.
    ram[0x100010] ^= 0x01;  // inside the checksum function, before the loader watches the page
    init();
    sum_args();
    EXPECT_EQ(overlay_loader_dispatch(&ctx_, kSum), 0);
    EXPECT_EQ(overlay_loader_loaded_path_count(), 0);
    // After the failed comparison the shard no longer counts as cached, although its file is still
    // in the directory.
    EXPECT_EQ(overlay_loader_has_cached_crc(0x00100000, 0xCAFE0001), 0);
    // Putting the byte back through the bus is a watched code write: the miss is forgotten and
    // the same shard loads, so the failed comparison left no mark.
    const uint32_t word = guest_runner_word(0x80100010);
    // The changed byte is the lowest one of this little-endian word, so flipping bit 0 of the word
    // restores it.
    psx_write_word(0x80100010, word ^ 0x01);
    EXPECT_EQ(overlay_loader_has_cached_crc(0x00100000, 0xCAFE0001), 1);
    EXPECT_EQ(overlay_loader_dispatch(&ctx_, kSum), 1);
    EXPECT_EQ(overlay_loader_loaded_path_count(), 1);
}

// Covers both places where the version is checked: the sweep during init(), which keeps the shard
// out of the index, and the direct load, which refuses it with a message.
TEST_F(ShardTest, AbiMismatchLeavesTheIndexKeepsTheFileAndWritesNoMarker) {
    const auto stale = place("gcc", "00100000_CAFE0001.so", "abi20");
    init();
    // The sweep dropped the shard, so its manifest adds no lazy entries and the dispatch below has
    // nothing to load.
    EXPECT_EQ(overlay_loader_cache_count(), 0);
    EXPECT_EQ(overlay_loader_lazy_manifest_count(), 0);
    char marker[SHARD_PATH_CAP];
    overlay_abi_marker_path(dir("gcc").c_str(), marker, sizeof marker);
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_TRUE(std::filesystem::exists(stale)) << "shard files are never deleted";
    sum_args();
    EXPECT_EQ(overlay_loader_dispatch(&ctx_, kSum), 0);
    // Loaded directly, the shard is refused before its overlay_init sees the table.
    EXPECT_EQ(load_one_dll(stale.c_str(), nullptr), 0);
    // The versions are printed in hexadecimal: 0x14 is 20, the version of the abi20 fixture, and
    // 0x15 is 21.
    EXPECT_STREQ(overlay_loader_last_msg(),
                 ("ABI/flavor mismatch in " + stale.string() +
                  ": dll=0x14 runtime=0x15 \xE2\x80\x94 rejecting without pathname deletion").c_str());
    // A null symbol shows that the refused library was not left open.
    EXPECT_EQ(shard_loaded_symbol(stale, "fixture_callbacks"), nullptr) << "closed again";
}

// The marker appears only after a sweep that rejects nothing. The first sweep keeps one shard and
// rejects one, so it leaves no marker; once the stale file is gone, the rescan sweeps again and
// writes it.
TEST_F(ShardTest, AbiSweepLogsItsRejectionsAndAMarkedDirectoryIsNeverSweptAgain) {
    place("gcc", "00100000_CAFE0001.so");
    place("gcc", "00100000_CAFE0002.so", "abi20");
    init();
    EXPECT_EQ(overlay_loader_cache_count(), 1);
    EXPECT_STREQ(overlay_loader_last_msg(),
                 ("abi preflight: rejected 1 stale DLL(s), kept 1 in " + dir("gcc").string()).c_str());

    std::filesystem::remove(dir("gcc") / "00100000_CAFE0002.so");
    overlay_loader_rescan();
    char marker[SHARD_PATH_CAP];
    overlay_abi_marker_path(dir("gcc").c_str(), marker, sizeof marker);
    ASSERT_TRUE(std::filesystem::exists(marker));
    // A shard of the wrong version placed after the marker gets into the index. The version check
    // at load time is then what keeps it from running.
    place("gcc", "00100000_CAFE0003.so", "abi20");
    overlay_loader_rescan();
    EXPECT_EQ(overlay_loader_cache_count(), 2) << "the marked directory was not swept for the new shard";
}

// The compiler decides first and the modification time second. Each case places two shards that
// both match RAM, so the dispatch has a real choice.
TEST_F(ShardTest, GccBeatsTccAndNewerBeatsOlder) {
    struct Case {
        const char* name;
        const char* first_compiler;
        time_t first_time;
        const char* second_compiler;
        time_t second_time;
        int winner;  // 0 first, 1 second
    };
    // The second file has the higher name in all cases. In the last one it is also the older file,
    // so choosing by name would give the wrong winner.
    const Case cases[] = {
        {"gcc over a newer tcc", "tcc", 2000000000, "gcc", 1000000000, 1},
        {"newer gcc over older gcc", "gcc", 1000000000, "gcc", 2000000000, 1},
        {"newer gcc by time, not by name", "gcc", 2000000000, "gcc", 1000000000, 0},
    };
    for (const Case& c : cases) {
        // The cases share one cache directory, so the loader state and the files of the previous
        // case must go before new shards are placed.
        overlay_loader_reset();
        std::filesystem::remove_all(cache_.path() / kGame);
        const auto first = place(c.first_compiler, "00100000_CAFE0001.so");
        const auto second = place(c.second_compiler, "00100000_CAFE0002.so");
        // The times are set before init(), so the loader indexes the files with their final times.
        set_mtime(first, c.first_time);
        set_mtime(second, c.second_time);
        init();
        sum_args();
        ASSERT_EQ(overlay_loader_dispatch(&ctx_, kSum), 1) << c.name;
        EXPECT_EQ(loaded_path(), (c.winner ? second : first).string()) << c.name;
    }
}

TEST_F(ShardTest, GccCandidateHeadsTheChainWhateverTheLoadOrder) {
    const auto tcc = place("tcc", "00100000_CAFE0001.so");
    const auto gcc = place("gcc", "00100000_CAFE0002.so");
    init();
    // The tcc shard goes in first on purpose: if new candidates were simply appended, tcc would
    // stay at the head.
    EXPECT_EQ(load_one_dll(tcc.c_str(), nullptr), 4);
    EXPECT_EQ(load_one_dll(gcc.c_str(), nullptr), 4);
    const int32_t head = candidate_exact_head(kSum & 0x1FFFFFFF);
    ASSERT_GE(head, 0);
    EXPECT_EQ(g_cand[head].flavor, SHARD_FLAVOR_GCC);
    // next is an index into g_cand, not a pointer, and a negative value means that there is no
    // further candidate.
    ASSERT_GE(g_cand[head].next, 0);
    EXPECT_EQ(g_cand[g_cand[head].next].flavor, SHARD_FLAVOR_TCC);
    // Eight bytes past the entry is inside the function, so this goes through the range lookup and
    // not the exact one.
    EXPECT_EQ(overlay_find_by_range((kSum & 0x1FFFFFFF) + 8), head) << "range lookup prefers gcc too";
}

// Publication has two steps: prepare checks the path and gives a handle or null, and commit takes
// the handle and returns how many candidates were registered.
TEST_F(ShardTest, PublicationOnlyInsideTheCacheRoot) {
    init();
    const auto inside = place("gcc", "00100000_CAFE0001.so");
    TempDir outside;
    const auto outside_shard = shard_cache_place(outside.path(), "00100000_CAFE0001.so", fixture_so("gcc"),
                                                 shard_manifest_from_ram(shard_overlay_funcs()));
    // The link lies inside the cache root but its target does not, so a check that compares only
    // the text of the path would accept it.
    std::filesystem::create_directory_symlink(outside.path(), cache_.path() / "escape");
    const auto not_a_shard = shard_cache_place(dir("gcc"), "notashard.so", fixture_so("gcc"), "");
    // Five ways to fail: a path plainly outside, one through the link, one that climbs out with a
    // parent step, a file name without the region and checksum form, and a directory that does not
    // exist.
    for (const std::filesystem::path& p :
         {outside_shard, cache_.path() / "escape" / "00100000_CAFE0001.so",
          cache_.path() / ".." / outside.path().filename() / "00100000_CAFE0001.so", not_a_shard,
          cache_.path() / "absent" / "00100000_CAFE0001.so"}) {
        EXPECT_EQ(overlay_loader_prepare_published(p.c_str()), nullptr) << p;
    }
    EXPECT_EQ(overlay_loader_loaded_path_count(), 0);

    OverlayPublished* h = overlay_loader_prepare_published(inside.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(overlay_loader_commit_published(h), 4);
    // Committing the same path again returns 0, so no second set of candidates is added.
    EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(inside.c_str())), 0)
        << "already loaded";
    // The freeze also covers shards that are published explicitly, so a valid new file inside the
    // root still registers nothing.
    overlay_loader_set_load_freeze(1);
    const auto other = place("gcc", "00100000_CAFE0002.so");
    EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(other.c_str())), 0) << "frozen";
}

// A pair id must be in both the library's export and the manifest's P record, with the same value.
// A result of 0 means refused, while -1 means that the pair is already registered.
TEST_F(ShardTest, PairIdsMustAgreeAndADuplicatePairRegistersNothing) {
    init();
    const std::string manifest = shard_manifest_from_ram(shard_overlay_funcs());
    struct Case {
        const char* name;
        const char* variant;
        const char* pair_line;
        int result;
    };
    // The order of the rows matters: the last one is a duplicate only because the row before it
    // registered the same pair.
    const Case cases[] = {
        {"export without a P record", "paired", "", 0},
        {"P record differing from the export", "paired", "P 1122334455667789\n", 0},
        {"P record without an export", "fixture", "P 1122334455667788\n", 0},
        {"matching pair", "paired", "P 1122334455667788\n", 4},
        {"the same pair from a second path", "paired", "P 1122334455667788\n", -1},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The counter gives each case its own file name, so the repeated pair really arrives from
        // a second path, 00100000_CAFE0005.so after 00100000_CAFE0004.so.
        const std::string name = "00100000_CAFE000" + std::to_string(++n) + ".so";
        const auto shard = shard_cache_place(dir("gcc"), name, fixture_so("gcc", c.variant), c.pair_line + manifest);
        EXPECT_EQ(load_one_dll(shard.c_str(), nullptr), c.result) << c.name << ": " << overlay_loader_last_msg();
    }
    EXPECT_EQ(overlay_loader_pair_aliases(), 1u);
    // Four candidates in all, from the one accepted case; the refused ones and the duplicate left
    // none behind.
    EXPECT_EQ(g_cand_n, 4);

    // With an unknown provenance pairs never match: both register.
    const std::string unknown = "# krovaneth overlay provenance ???\nP 1122334455667788\n" +
                                manifest.substr(manifest.find('\n') + 1);
    // The manifest's first line, which carries the provenance, has been replaced by one with an
    // unknown value. The pair id is the same as before, so the provenance is the only reason these
    // two are not treated as duplicates.
    const auto a = shard_cache_place(dir("tcc"), "00100000_CAFE0008.so", fixture_so("tcc", "paired"), unknown);
    const auto b = shard_cache_place(dir("tcc"), "00100000_CAFE0009.so", fixture_so("tcc", "paired"), unknown);
    EXPECT_EQ(load_one_dll(a.c_str(), nullptr), 4);
    EXPECT_EQ(load_one_dll(b.c_str(), nullptr), 4);
}

TEST_F(ShardTest, MissingExportRejectsTheShardWhileAMalformedRecordIsSkippedAlone) {
    init();
    // A record whose function the shard does not export.
    const std::string extra = "F 80100400 0\nR 80100400 8\n";
    const auto missing = shard_cache_place(dir("gcc"), "00100000_CAFE0001.so", fixture_so("gcc"),
                                           shard_manifest_from_ram(shard_overlay_funcs()) + extra);
    // The four good functions are refused along with the missing one, since a manifest that
    // disagrees with its library is rejected as a whole.
    EXPECT_EQ(load_one_dll(missing.c_str(), nullptr), 0);
    EXPECT_STREQ(overlay_loader_last_msg(), ("manifest/export mismatch in " + missing.string() +
                                             ": missing func_80100400 -- rejecting whole DLL").c_str());
    // A manifest that does not parse leaves the shard to the interpreter.
    const auto no_manifest = shard_cache_place(dir("gcc"), "00100000_CAFE0002.so", fixture_so("gcc"), "");
    EXPECT_EQ(load_one_dll(no_manifest.c_str(), nullptr), 0);
    EXPECT_NE(std::string(overlay_loader_last_msg()).find("no/empty manifest"), std::string::npos);
    // Neither refusal may leave candidates behind, not even for functions that had matched before
    // the error was found.
    EXPECT_EQ(g_cand_n, 0);
}

// Loading and validity are separate: a shard can be loaded while RAM holds other code, and its
// candidates become usable when the expected bytes return.
TEST_F(ShardTest, CandidatesLoadedOverOtherBytesAreStaleUntilTheBytesArrive) {
    const auto shard = place("gcc", "00100000_CAFE0001.so");
    init();
    const uint32_t word = guest_runner_word(0x80100004);
    // Overwrites the second instruction of the checksum function, so one candidate fails its
    // comparison and the other three are unaffected.
    psx_write_word(0x80100004, 0);  // another overlay's bytes over the checksum function
    // The result counts the candidates created, stale ones included, while the registered count on
    // the next line leaves the stale one out.
    EXPECT_EQ(load_one_dll(shard.c_str(), nullptr), 4);
    EXPECT_EQ(overlay_loader_registered_count(), 3u);
    const int32_t sum = candidate_exact_head(kSum & 0x1FFFFFFF);
    EXPECT_EQ(g_cand[sum].state, CAND_STALE);
    EXPECT_EQ(candidate_validate(sum, 1), 0);
    psx_write_word(0x80100004, word);
    // Validation compares the bytes again after the write and moves the candidate from stale to
    // valid, which also brings the registered count back to 4.
    EXPECT_EQ(candidate_validate(sum, 1), 1);
    EXPECT_EQ(g_cand[sum].state, CAND_VALID);
    EXPECT_EQ(overlay_loader_registered_count(), 4u);

    // Unwritten pages validate by generation alone; a state load forces a checksum.
    OverlayValidationStats before, after;
    overlay_loader_validation_stats(&before);
    EXPECT_EQ(candidate_validate(sum, 1), 1);
    overlay_loader_validation_stats(&after);
    EXPECT_EQ(after.gen_fastpath, before.gen_fastpath + 1);
    EXPECT_EQ(after.rehashes, before.rehashes);
    // A state load can replace RAM without a watched write, so an unchanged page generation proves
    // nothing afterwards. The next validation must therefore add one checksum.
    overlay_loader_resync_validation_after_restore();
    EXPECT_EQ(candidate_validate(sum, 1), 1);
    overlay_loader_validation_stats(&after);
    EXPECT_EQ(after.rehashes, before.rehashes + 1);
}

TEST_F(ShardTest, ResidentShardsLoadAtInitialisation) {
    const auto shard = place("tcc", "00100000_CAFE0001.so");
    // The companion file shares the shard's base name and marks it as resident. Without it the
    // shard would wait for the first miss, as in the lazy-loading test.
    std::ofstream(dir("tcc") / "00100000_CAFE0001.resident") << "krovaneth bios resident shard v1\n";
    init();
    EXPECT_EQ(loaded_path(), shard.string());
    EXPECT_STREQ(overlay_loader_last_msg(), "preloaded 1 exact-guarded BIOS resident shard(s), 4 candidates");
}

TEST_F(ShardTest, ShardsOfAnotherTagAreReportedAndIgnored) {
    // The configuration hash is part of the directory name, so this shard lands in a directory
    // next to the one that init() reads.
    const auto other = shard_cache_place(dir("gcc", 0x0BADF00D), "00100000_CAFE0001.so", fixture_so("gcc"),
                                         shard_manifest_from_ram(shard_overlay_funcs()));
    init();
    EXPECT_EQ(overlay_loader_cache_count(), 0);
    const std::string msg = overlay_loader_last_msg();
    // Position 0 means the message must begin with this text; what follows it is left open.
    EXPECT_EQ(msg.find("*** OVERLAY CACHE HASH MISMATCH: this build reads gcc/cg10_c5974900_gc5eed0001_f0 but shards "
                       "exist under gcc/cg10_c5974900_gc0badf00d_f0."),
              0u)
        << msg;
}

// A rescan must be repeatable: known files are not indexed again, and new ones are picked up only
// while loading is not frozen.
TEST_F(ShardTest, RescansAddNothingTwiceAndDoNothingWhileFrozen) {
    place("gcc", "00100000_CAFE0001.so");
    init();
    overlay_loader_rescan();
    EXPECT_EQ(overlay_loader_cache_count(), 1);
    EXPECT_EQ(overlay_loader_lazy_manifest_count(), 4);
    place("gcc", "00100000_CAFE0002.so");
    overlay_loader_set_load_freeze(1);
    overlay_loader_rescan();
    EXPECT_EQ(overlay_loader_cache_count(), 1);
    sum_args();
    // The first shard is indexed and matches RAM, so the freeze alone makes this dispatch return
    // 0.
    EXPECT_EQ(overlay_loader_dispatch(&ctx_, kSum), 0) << "no loading while frozen";
    overlay_loader_set_load_freeze(0);
    overlay_loader_rescan();
    EXPECT_EQ(overlay_loader_cache_count(), 2);
    // Two shards with four functions each. The same function in two shards counts twice, because
    // each manifest keeps its own entries.
    EXPECT_EQ(overlay_loader_lazy_manifest_count(), 8);
}

// The shard reads the context by byte offsets of its own; the values must be the fields'.
TEST_F(ShardTest, ASeparatelyBuiltShardReadsTheContextByOffset) {
    const auto shard = place("tcc", "00100000_CAFE0001.so");
    init();
    ASSERT_EQ(load_one_dll(shard.c_str(), nullptr), 4);
    auto read_fields = reinterpret_cast<void (*)(void*, uint32_t*)>(shard_loaded_symbol(shard, "fixture_read_fields"));
    ASSERT_NE(read_fields, nullptr);
    // The fields get different values, so a wrong offset in the shard shows up as another field's
    // value and not as a chance match.
    ctx_.pc = 0x80012340;
    ctx_.hi = 0x11111111;
    ctx_.lo = 0x22222222;
    ctx_.cop0[COP0_SR] = 0x40000401;
    ctx_.gte_data[0] = 0x33333333;
    ctx_.gte_ctrl[31] = 0x44444444;
    // The 64-bit times come back as two 32-bit words, low half first: 0x0102030405060708 is
    // expected as 0x05060708 and then 0x01020304.
    ctx_.muldiv_busy_until = 0x0102030405060708ull;
    ctx_.gte_busy_until = 0x1112131415161718ull;
    ctx_.read_absorb[0] = 5;
    ctx_.read_absorb[32] = 6;
    ctx_.read_absorb_which = 7;
    ctx_.read_fudge = 8;
    ctx_.ld_which = 9;
    ctx_.ld_absorb = 0x55555555;
    ctx_.gpr[31] = 0x80010008;
    // This word lies in guest memory and not in the context, so reading it back also checks how
    // the shard reaches RAM.
    psx_write_word(0x80000000, 0x66666666);
    uint32_t out[22] = {};
    read_fields(&ctx_, out);
    const uint32_t expected[22] = {0x80012340, 0x11111111, 0x22222222, 0x40000401, 0x33333333, 0x44444444,
                                   0x05060708, 0x01020304, 0x15161718, 0x11121314, 5, 6, 7, 8, 9, 0x55555555,
                                   0x80010008, 0x66666666, 1, 1, 1, 1};
    for (int i = 0; i < 22; i++) EXPECT_EQ(out[i], expected[i]) << "field " << i;
}

}  // namespace

namespace {

TEST_F(ShardTest, InventoryListsTheIndexedShardsOnRequest) {
    // Set before init(), because the listing is printed by the scan that init() runs.
    ScopedEnv inventory("PSX_OVERLAY_CACHE_INVENTORY", "1");
    place("gcc", "00100000_CAFE0001.so");
    // There is no newline at the end here, unlike in the resident loading test, and the shard must
    // still be listed as BIOS-resident.
    std::ofstream(dir("gcc") / "00100000_CAFE0001.resident") << "krovaneth bios resident shard v1";
    place("tcc", "00100000_CAFE0002.so");
    testing::internal::CaptureStderr();
    init();
    // The whole of stderr is compared, so any extra message during init() fails the test. The
    // region comes out as the first part of the file name.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "overlay cache scan: 2 shared library file(s) indexed [arch=linux-x64]\n"
              "  [0] 00100000_CAFE0001.so (region=0x00100000, functions=4, BIOS-resident)\n"
              "  [1] 00100000_CAFE0002.so (region=0x00100000, functions=4)\n");
    // Both parts of the key must match: the next two checks change first the checksum and then the
    // region, and each must miss.
    EXPECT_EQ(overlay_loader_has_cached_crc(0x00100000, 0xCAFE0002), 1);
    EXPECT_EQ(overlay_loader_has_cached_crc(0x00100000, 0xCAFE0003), 0);
    EXPECT_EQ(overlay_loader_has_cached_crc(0x00101000, 0xCAFE0002), 0);
}

}  // namespace
