// Toolchain discovery, activation, health and repairs, on fake packs in a private HOME.
#include "codecache/codegen_toolchain.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/codegen_sandbox.h"
#include "tests/support/child_output.h"

namespace fs = std::filesystem;

namespace {

// Runs the toolchain code against fake packs and checks three kinds of result: the returned path
// or flag, the global g_codegen_host, and what is left on disk. A test places packs, sets
// variables through its CodegenSandbox, then resolves, activates or asks for readiness; readiness
// also tries the pack's compiler and may repair the cache, so the file checks come after it. This
// helper runs env through codegen_run_capture, the host's own launcher, and so reports a variable
// as the host's children see it; the two bracketed texts tell a failed run from an unset variable.
std::string child_env_value(const char* name) {
    char out[65536];
    const char* argv[] = {"env", nullptr};
    if (codegen_run_capture(argv, out, sizeof out) != 0) return "(env failed)";
    const std::string text = out, key = std::string("\n") + name + "=";
    // The key begins with a newline so that PATH matches at the start of a line and not inside
    // LD_LIBRARY_PATH= or CMAKE_PREFIX_PATH=; the newline put before the output lets its first
    // line match as well.
    const std::string all = "\n" + text;
    const size_t at = all.find(key);
    if (at == std::string::npos) return "(unset)";
    const size_t start = at + key.size();
    // If no newline follows the value, find gives npos, and npos - start still exceeds what is
    // left, so substr takes the rest of the text.
    return all.substr(start, all.find('\n', start) - start);
}

TEST(CodegenToolchain, VersionComparisonTable) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Parts compare as numbers, so 1.10 beats 1.9 and 001 equals 1. An extra part counts even when
    // it is zero: 1.0 is newer than 1. A leading v or V and a suffix such as -rc1 are ignored,
    // null equals the empty string, and a number too large for 64 bits must still compare above 1.
    const Case cases[] = {
        {"v1.2", "1.2", 0},  {"1.10", "1.9", 1},     {"1.0", "1", 1},      {"1", "1.0", -1},
        {"1.2-rc1", "1.2", 0}, {"V2.0.1", "v2.0.0", 1}, {nullptr, "", 0},   {nullptr, "0", -1},
        {"1.0.14", "1.0.14", 0}, {"001.2", "1.2", 0},  {"vx", "", 0},      {"99999999999999999999", "1", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(version_cmp(c.a, c.b), c.expected) << (c.a ? c.a : "(null)") << " vs " << c.b;
}

TEST(CodegenToolchain, CacheBasesSearchXdgBeforeHomeAndPreferTheSharedOne) {
    CodegenSandbox box;
    const fs::path xdg = box.tmp.path() / "xdg";
    box.set("XDG_DATA_HOME", xdg.c_str());
    char bases[TOOLCHAIN_CACHE_BASES_MAX][1400];
    // Two data directories times two product names give four bases; the directory decides first,
    // then the name.
    ASSERT_EQ(toolchain_cache_bases(bases), 4);
    EXPECT_EQ(fs::path(bases[0]), xdg / "vintaro/toolchains/cmake-clang-v1");
    EXPECT_EQ(fs::path(bases[1]), xdg / "krovaneth/toolchains/cmake-clang-v1");
    EXPECT_EQ(fs::path(bases[2]), box.home / ".local/share/vintaro/toolchains/cmake-clang-v1");
    EXPECT_EQ(fs::path(bases[3]), box.home / ".local/share/krovaneth/toolchains/cmake-clang-v1");

    const fs::path own = box.tmp.path() / "own-cache";
    box.set("VINTARO_TOOLCHAIN_CACHE", own.c_str());
    // The override goes in front and moves the other four back by one. Being searched first does
    // not make it the preferred root, which is still the XDG base that was bases[0] before.
    ASSERT_EQ(toolchain_cache_bases(bases), 5);
    EXPECT_EQ(fs::path(bases[0]), own);
    char preferred[1400];
    ASSERT_TRUE(toolchain_preferred_cache_root(preferred, sizeof preferred));
    EXPECT_EQ(fs::path(preferred), xdg / "vintaro/toolchains/cmake-clang-v1") << "the first base naming vintaro";
}

// Every place a pack can be found, removed one by one from the front of the search order.
TEST(CodegenToolchain, DiscoveryFollowsTheSearchOrder) {
    CodegenSandbox box;
    const fs::path generator = box.tmp.path() / "generator-pack";
    const fs::path via_env = box.tmp.path() / "env-dir";  // holds a pack one level down
    const fs::path stamped = box.tmp.path() / "stamped-pack";
    const fs::path in_project = box.project / "toolchain" / "pack";
    const fs::path latest = box.cache / "latest";
    const fs::path offline = box.cache / "offline";
    // The six packs exist together and carry the same version, so each answer below shows
    // precedence and cannot come from a version comparison.
    for (const fs::path& p : {generator, via_env / "cmake-clang", stamped, in_project, latest, offline})
        write_fake_toolchain_pack(p, "1.0.14");
    // The generator entry holds the bin directory itself, whereas the environment variable below
    // names a directory whose pack is one level down and has to be unwrapped.
    codegen_copy(g_codegen_host.generator_bin, sizeof g_codegen_host.generator_bin, (generator / "bin").c_str());
    box.set("KROVANETH_TOOLCHAIN_DIR", via_env.c_str());
    // The temporary stream closes at the end of this statement, so the stamp is on disk before the
    // first lookup. Its directory already exists because in_project was written below it.
    std::ofstream(box.project / "toolchain/.krovaneth-bin") << (stamped / "bin").string() << "  \r\n";

    char bin[1400];
    ASSERT_EQ(resolve_toolchain_bin(bin, sizeof bin), 1);
    EXPECT_EQ(fs::path(bin), generator / "bin");
    // Clearing the first character makes the entry an empty string, which takes this source out of
    // the search and lets the next one answer.
    g_codegen_host.generator_bin[0] = 0;
    ASSERT_EQ(resolve_toolchain_bin(bin, sizeof bin), 1);
    EXPECT_EQ(fs::path(bin), via_env / "cmake-clang" / "bin");
    box.set("KROVANETH_TOOLCHAIN_DIR", nullptr);
    ASSERT_EQ(resolve_toolchain_bin(bin, sizeof bin), 1);
    EXPECT_EQ(fs::path(bin), stamped / "bin") << "stamp line without its trailing blanks and CR";
    fs::remove(box.project / "toolchain/.krovaneth-bin");
    ASSERT_EQ(resolve_toolchain_bin(bin, sizeof bin), 1);
    EXPECT_EQ(fs::path(bin), in_project / "bin");
    fs::remove_all(box.project / "toolchain");
    ASSERT_EQ(resolve_toolchain_bin(bin, sizeof bin), 1);
    EXPECT_EQ(fs::path(bin), latest / "bin");
    fs::remove_all(latest);
    ASSERT_EQ(resolve_toolchain_bin(bin, sizeof bin), 1);
    EXPECT_EQ(fs::path(bin), offline / "bin");
    fs::remove_all(offline);
    EXPECT_EQ(resolve_toolchain_bin(bin, sizeof bin), 0);

    char root[1400];
    // outer holds no pack files of its own, so the root has to come from its child directory.
    write_fake_toolchain_pack(box.tmp.path() / "outer" / "inner", "1.0.14");
    ASSERT_EQ(unwrap_toolchain_pack_root((box.tmp.path() / "outer").c_str(), root, sizeof root), 1);
    EXPECT_EQ(fs::path(root), box.tmp.path() / "outer" / "inner");
    fs::create_directories(box.tmp.path() / "hidden" / ".pack");
    write_fake_toolchain_pack(box.tmp.path() / "hidden" / ".pack", "1.0.14");
    EXPECT_EQ(unwrap_toolchain_pack_root((box.tmp.path() / "hidden").c_str(), root, sizeof root), 0)
        << "entries starting with a dot are not searched";
}

// The pack's variables reach the host's own children and nothing else: the process environment
// stays as it was, so an unrelated child (and an exec'd product) never sees the toolchain.
TEST(CodegenToolchain, ActivationReachesOnlyTheHostsChildren) {
    CodegenSandbox box;
    // A value set beforehand shows that activation puts the pack in front and keeps the old entry
    // after a colon.
    box.set("CMAKE_PREFIX_PATH", "/opt/other");
    const fs::path pack = box.cache / "1.0.14";
    write_fake_toolchain_pack(pack, "1.0.14");
    // PATH must be set here, since a std::string cannot be built from null. The copy is taken
    // before activation so that a later change to the process environment would show.
    const std::string process_path = std::getenv("PATH");

    ASSERT_EQ(toolchain_resolve_and_activate(), 1);
    ASSERT_EQ(toolchain_resolve_and_activate(), 1);  // twice: PATH keeps one copy of each entry
    const std::string expect_front = (pack / "python/bin").string() + ":" + (pack / "bin").string() + ":";
    EXPECT_EQ(child_env_value("PATH"), expect_front + process_path);
    EXPECT_EQ(child_env_value("VINTARO_PYTHON"), (pack / "python/bin/python3").string());
    EXPECT_EQ(child_env_value("VINTARO_TOOLCHAIN_DIR"), pack.string());
    EXPECT_EQ(child_env_value("ZLIB_ROOT"), pack.string());
    EXPECT_EQ(child_env_value("CMAKE_PREFIX_PATH"), pack.string() + ":/opt/other");
    // LD_LIBRARY_PATH was unset, so the value must be the bare directory: a dangling colon would
    // leave an empty entry, which the dynamic loader reads as the current directory.
    EXPECT_EQ(child_env_value("LD_LIBRARY_PATH"), (pack / "lib").string());
    EXPECT_EQ(fs::path(g_codegen_host.cmake), pack / "bin/cmake");
    EXPECT_EQ(fs::path(g_codegen_host.python), pack / "python/bin/python3");

    EXPECT_EQ(std::getenv("PATH"), process_path);
    EXPECT_EQ(std::getenv("VINTARO_TOOLCHAIN_DIR"), nullptr);
    EXPECT_EQ(std::getenv("LD_LIBRARY_PATH"), nullptr);
    // run_child passes on the process environment, unlike the host's launcher used by
    // child_env_value, so this stands for a child that has nothing to do with code generation.
    const ChildResult unrelated = run_child({"env"});
    ASSERT_EQ(unrelated.exit_code, 0);
    EXPECT_EQ(unrelated.out.find("VINTARO_TOOLCHAIN_DIR="), std::string::npos);
    EXPECT_EQ(unrelated.out.find("LD_LIBRARY_PATH="), std::string::npos);
    EXPECT_EQ(unrelated.out.find((pack / "bin").string()), std::string::npos);
}

TEST(CodegenToolchain, HealthyPackIsReadyAfterTheSmokeCompile) {
    CodegenSandbox box;
    write_fake_toolchain_pack(box.cache / "1.0.14", "1.0.14");
    ASSERT_EQ(host_toolchain_is_ready(), 1);
    EXPECT_EQ(host_toolchain_repair_note(), nullptr);
    // The sandbox logs the fake clang's command lines; the last one must be the probe's link step,
    // with lld chosen explicitly, because a pack whose linker is unusable would otherwise pass.
    const std::vector<std::string> compiles = box.runs_of("clang");
    ASSERT_FALSE(compiles.empty());
    EXPECT_NE(compiles.back().find("-fuse-ld=lld -o "), std::string::npos) << compiles.back();
    EXPECT_NE(compiles.back().find("probe.c"), std::string::npos);
    char version[64];
    host_local_toolchain_version(version, sizeof version);
    EXPECT_STREQ(version, "1.0.14");

    // The healthy pack is still in the cache, so the empty project root alone turns the answer to
    // 0.
    g_codegen_host.project_root[0] = 0;
    EXPECT_EQ(host_toolchain_is_ready(), 0) << "no project root, no readiness";
}

// The probe's files live in a fresh private directory: a file planted at the old fixed name is
// neither followed nor overwritten.
TEST(CodegenToolchain, SmokeCompileUsesUnpredictableNames) {
    CodegenSandbox box;
    write_fake_toolchain_pack(box.cache / "1.0.14", "1.0.14");
    const fs::path victim = box.tmp.path() / "victim.txt";
    std::ofstream(victim) << "keep me";
    // The pid is this process's own, so these are the very paths a probe with a pid-based name
    // would open, as source and as output.
    const fs::path planted = "/tmp/krovaneth-tc-probe-" + std::to_string(getpid()) + ".c";
    const fs::path planted_out = "/tmp/krovaneth-tc-probe-" + std::to_string(getpid());
    // Leftovers go first because create_symlink throws when the path exists. fs::remove deletes a
    // link itself and never its target.
    fs::remove(planted);
    fs::remove(planted_out);
    fs::create_symlink(victim, planted);
    fs::create_symlink(victim, planted_out);
    EXPECT_EQ(toolchain_bin_is_healthy((box.cache / "1.0.14/bin").c_str()), 1);
    EXPECT_EQ(read_text(victim), "keep me");
    fs::remove(planted);
    fs::remove(planted_out);
}

TEST(CodegenToolchain, MinimumVersionSwitch) {
    struct Case {
        const char* minimum;
        const char* pack_version;
        int expected;
    };
    // Null and the empty string both select the built-in minimum, which 1.0.14 meets and 1.0.13
    // does not. OFF, None and 0 switch the check off, so even a pack without a version passes. 0.0
    // is a real minimum: 0.1 meets it, but an empty version compares below it and fails.
    const Case cases[] = {
        {nullptr, "1.0.14", 1}, {nullptr, "1.0.13", 0}, {"", "v1.0.13", 0},   {"OFF", "0.1", 1},
        {"None", "", 1},        {"0", "0.1", 1},        {"0.0", "", 0},       {"0.0", "0.1", 1},
        {"2.0", "1.9.9", 0},    {nullptr, "", 0},
    };
    for (const Case& c : cases) {
        // A new sandbox for each case keeps one case's pack and minimum out of the next.
        CodegenSandbox box;
        box.set("VINTARO_TOOLCHAIN_MIN_VERSION", c.minimum);
        write_fake_toolchain_pack(box.cache / "pack", c.pack_version);
        // Activation succeeds even for a pack that is too old; the minimum is a separate question,
        // asked afterwards.
        ASSERT_EQ(toolchain_resolve_and_activate(), 1);
        EXPECT_EQ(active_toolchain_meets_min(), c.expected)
            << env_case_name("VINTARO_TOOLCHAIN_MIN_VERSION", c.minimum) << " pack " << c.pack_version;
        EXPECT_EQ(host_portable_cmake_ready(), c.expected);
    }
}

TEST(CodegenToolchain, DanglingLatestIsRemovedWithARepairNote) {
    CodegenSandbox box;
    fs::create_directories(box.cache);
    // The target is never created, so the link dangles from the start.
    fs::create_symlink(box.tmp.path() / "gone", box.cache / "latest");
    fs::create_directories(box.project / "toolchain");
    std::ofstream(box.project / "toolchain/.krovaneth-bin") << "/nowhere/bin\n";
    EXPECT_EQ(host_toolchain_is_ready(), 0);
    // symlink_status looks at the link itself. Plain exists would follow it and report false for a
    // dangling link that was still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(box.cache / "latest")));
    EXPECT_FALSE(fs::exists(box.project / "toolchain/.krovaneth-bin"));
    ASSERT_NE(host_toolchain_repair_note(), nullptr);
    EXPECT_STREQ(host_toolchain_repair_note(),
                 "Removed a broken portable toolchain cache (compiler/linker failed a smoke test). Download the latest "
                 "pack to continue.");
}

TEST(CodegenToolchain, BrokenPackInTheCacheIsSetAside) {
    CodegenSandbox box;
    write_fake_toolchain_pack(box.cache / "1.0.14", "1.0.14", FakePackHealth::BrokenClang);
    EXPECT_EQ(host_toolchain_is_ready(), 0);
    EXPECT_FALSE(fs::exists(box.cache / "1.0.14"));
    // The pack is renamed as a whole, so its files are found again under the new name and 1.0.14
    // is free for a fresh download.
    EXPECT_TRUE(fs::exists(box.cache / "1.0.14.broken/bin/cmake"));
    ASSERT_NE(host_toolchain_repair_note(), nullptr);
    EXPECT_STREQ(host_toolchain_repair_note(),
                 "Portable toolchain is installed but cannot compile/link (path or library error). Redownload the "
                 "latest pack.");

    // A broken pack behind a "latest" link: the link goes, the pack it points to stays.
    CodegenSandbox linked;
    // The target lies outside the cache directory, so repairing the cache may drop its own link
    // but has no claim on these files.
    const fs::path target = linked.tmp.path() / "elsewhere";
    write_fake_toolchain_pack(target, "1.0.14", FakePackHealth::BrokenClang);
    fs::create_directories(linked.cache);
    fs::create_symlink(target, linked.cache / "latest");
    EXPECT_EQ(host_toolchain_is_ready(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(linked.cache / "latest")));
    EXPECT_TRUE(fs::exists(target / "bin/cmake"));
}

// A pack the user named through an environment variable, outside the shared cache, is only
// left unused: never renamed or deleted.
TEST(CodegenToolchain, BrokenPackOutsideTheCacheIsNeverTouched) {
    CodegenSandbox box;
    const fs::path own = box.tmp.path() / "my-toolchain";
    write_fake_toolchain_pack(own, "1.0.14", FakePackHealth::BrokenClang);
    box.set("VINTARO_TOOLCHAIN_DIR", own.c_str());
    EXPECT_EQ(host_toolchain_is_ready(), 0);
    EXPECT_TRUE(fs::exists(own / "bin/cmake"));
    EXPECT_TRUE(fs::exists(own / "bin/clang"));
    EXPECT_FALSE(fs::exists(box.tmp.path() / "my-toolchain.broken"));
    // The note is set although nothing was moved, so the user still learns why the pack is not
    // used; the empty active_bin shows that it was not left activated.
    EXPECT_NE(host_toolchain_repair_note(), nullptr);
    EXPECT_EQ(g_codegen_host.active_bin[0], 0);
}

TEST(CodegenToolchain, LegacyPackIsLinkedIntoTheSharedCache) {
    CodegenSandbox box;
    const fs::path legacy = box.home / ".local/share/krovaneth/toolchains/cmake-clang-v1/latest";
    write_fake_toolchain_pack(legacy, "1.0.14");
    migrate_legacy_krovaneth_toolchain();
    ASSERT_TRUE(fs::is_symlink(box.cache / "latest"));
    // The cache gets a link and no copy, so the legacy directory must stay in place. The lookup
    // below answers with the path through the link, not with the legacy path.
    EXPECT_EQ(fs::read_symlink(box.cache / "latest"), legacy);
    char bin[1400];
    ASSERT_EQ(resolve_toolchain_bin(bin, sizeof bin), 1);
    EXPECT_EQ(fs::path(bin), box.cache / "latest/bin");
}

}  // namespace
