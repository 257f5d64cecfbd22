// Loader backends, the code provider and the autocompile state.
#include <gtest/gtest.h>

#include <string>

#include "codecache/overlay_backend.h"
#include "codecache/overlay_loader.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

// Pins how a backend is chosen, what a compile request does, how failures back off and how the
// compiler is found on PATH. A recognised word in PSX_OVERLAY_BACKEND beats the configured one,
// while an unset, empty or unknown word leaves the configured choice standing. The autocompile
// state is global and outlives a test, so the tests that use it begin with autocompile_reset. A
// finished compile is posted first and counted when autocompile_poll_main takes it up.
TEST(OverlayBackend, ResolutionTable) {
    const char* const rows[] = {"gcc", "tcc", "auto-no-gcc", nullptr, "", "auto", "clang"};
    const char* const columns[] = {nullptr, "", "gcc", "tcc", "auto-no-gcc", "auto", "clang"};
    // Per row, per column: 'g' gcc, 't' tcc, 'a' auto (gcc when a gcc toolchain exists, else tcc).
    const std::string table[] = {
        "ggg tta g",  // configured "gcc"
        "ttg tta t",  // "tcc"
        "ttg tta t",  // "auto-no-gcc"
        "aag tta a",  // absent
        "aag tta a",  // empty
        "aag tta a",  // "auto"
        "aag tta a",  // any other word
    };
    for (int r = 0; r < 7; r++) {
        const std::string& row = table[r];
        // Drops the two blanks that group the columns, so cells[c] lines up with columns[c]:
        // cells[5], for "auto", is row[6].
        const std::string cells = row.substr(0, 3) + row.substr(4, 3) + row.substr(8, 1);
        for (int c = 0; c < 7; c++) {
            ScopedEnv env("PSX_OVERLAY_BACKEND", columns[c]);
            for (int toolchain = 0; toolchain <= 1; toolchain++) {
                const int32_t want = cells[c] == 'g' ? OVERLAY_BACKEND_GCC
                                     : cells[c] == 't' ? OVERLAY_BACKEND_TCC
                                     : toolchain ? OVERLAY_BACKEND_GCC
                                                 : OVERLAY_BACKEND_TCC;
                EXPECT_EQ(overlay_backend_resolve(rows[r], toolchain), want)
                    << (rows[r] ? rows[r] : "(absent)") << " / " << env_case_name("PSX_OVERLAY_BACKEND", columns[c])
                    << " toolchain " << toolchain;
                // Resolving also stores the result as the active backend.
                EXPECT_EQ(overlay_backend_active(), want);
            }
        }
    }
    ScopedEnv env("PSX_OVERLAY_BACKEND", "auto-no-gcc");
    // The environment asks for auto-no-gcc, so the result is tcc although gcc is configured and a
    // toolchain is reported.
    overlay_backend_resolve("gcc", 1);
    EXPECT_STREQ(overlay_backend_last_msg(), "backend resolved: want=auto-no-gcc effective=tcc (gcc_toolchain=1)");
    EXPECT_STREQ(overlay_backend_name(4), "auto-no-gcc");
    EXPECT_STREQ(overlay_backend_name(7), "auto");
}

TEST(OverlayBackend, ProviderRequestsStartNothingAndStatusStaysIdle) {
    autocompile_reset();
    code_provider_init(nullptr, 0);
    const CodeProvider* p = code_provider_active();
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->name, "gcc");
    EXPECT_EQ(p->configured(), 0);
    autocompile_configure("make shards", "/work");
    EXPECT_EQ(p->configured(), 1);
    // Even with a command configured, a request answers 0, and the status below still shows no
    // run.
    for (int i = 0; i < 3; i++) EXPECT_EQ(p->request(), 0);
    EXPECT_EQ(p->busy(), 0);
    p->poll_main();
    char json[2048];
    autocompile_status_json(json, sizeof json);
    // The whole text is compared, so a new, renamed or reordered field has to be changed here too.
    // last_exit is -1 while nothing has run.
    EXPECT_STREQ(json,
                 "{\"degraded\":0,\"degraded_reason\":\"\",\"configured\":1,\"state\":\"idle\",\"runs\":0,\"fails\":0,"
                 "\"rescans\":0,\"last_exit\":-1,\"consecutive_fails\":0,\"retry_ms\":0,\"shard_ok\":0,\"shard_fail\":0,"
                 "\"shard_skipped\":0,\"shard_fail_total\":0,\"shard_result_seen\":0,\"publish_ready\":0,"
                 "\"publish_ready_highwater\":0,\"publish_preparing\":0,\"publish_prepare_count\":0,"
                 "\"publish_prepare_fail\":0,\"publish_prepare_retry\":0,\"publish_prepare_giveup\":0,"
                 "\"publish_prepare_total_us\":0,\"publish_prepare_max_us\":0,\"publish_prepare_last_us\":0,"
                 "\"output_tail\":\"\"}");
    EXPECT_EQ(autocompile_degraded_reason(), nullptr);
}

TEST(OverlayBackend, FinishedCompilesBackOffAndTheReasonIsEscaped) {
    autocompile_reset();
    overlay_loader_reset();
    // The delay doubles from one second, and the step after 256,000 would be 512,000, which is
    // held at 300,000.
    const uint64_t expected[] = {1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000, 300000};
    for (uint64_t want : expected) {
        autocompile_service_finished("x");
        // The result stays busy until the main thread polls it; the poll counts the failure and
        // sets the delay.
        EXPECT_EQ(autocompile_busy(), 1);
        autocompile_poll_main();
        EXPECT_EQ(autocompile_busy(), 0);
        EXPECT_EQ(autocompile_retry_delay_ms(), want);
    }
    for (int i = 0; i < 40; i++) {
        autocompile_service_finished("");
        autocompile_poll_main();
    }
    // 11 + 40 = 51 failures in a row, yet this counter stops at 31, while the total in the status
    // goes on to 51.
    EXPECT_EQ(autocompile_consecutive_fails(), 31u);
    EXPECT_EQ(autocompile_retry_delay_ms(), 300000u);

    autocompile_service_finished("a\"b\\c\nd\te\rf\x01\xC3");
    char json[4096];
    autocompile_status_json(json, sizeof json);
    const std::string s = json;
    EXPECT_NE(s.find("\"degraded\":1,\"degraded_reason\":\"a\\\"b\\\\c\\nd\\te" "f\\u0001\\u00c3\""), std::string::npos) << s;
    EXPECT_NE(s.find("\"state\":\"done\""), std::string::npos);
    EXPECT_NE(s.find("\"fails\":51,\"rescans\":51"), std::string::npos) << s;
    // Each quote takes two characters once escaped, so 599 would need 1,198; the limit of 712
    // keeps 356 whole pairs.
    autocompile_service_finished(std::string(599, '"').c_str());
    autocompile_status_json(json, sizeof json);
    const std::string quotes = json;
    // 18 is the length of the searched text, so from points at the first character of the value.
    const size_t from = quotes.find("degraded_reason\":\"") + 18;
    EXPECT_EQ(quotes.find("\",\"configured\""), from + 712) << "escaping stops at 712 characters";
    autocompile_reset();
}

TEST(OverlayBackend, ToolchainProbeWalksPath) {
    TempDir bin;
    bin.write_file("cc", {});
    struct Case {
        std::string path;
        int found;
    };
    // Empty entries between colons are skipped, and an overlong entry does not hide the directory
    // after it.
    const Case cases[] = {
        {"", 0},
        {"::" + bin.path().string() + ":", 1},
        {"/nonexistent", 0},
        {std::string(479, 'x') + ":" + bin.path().string(), 1},
        {"/nonexistent:" + std::string(480, 'x'), 0},
    };
    for (const Case& c : cases) {
        ScopedEnv env("PATH", c.path.c_str());
        // Resetting in each round keeps one case's answer from carrying over to the next PATH.
        autocompile_reset();
        EXPECT_EQ(autocompile_toolchain_available(), c.found) << c.path.substr(0, 40);
    }
    autocompile_reset();
}

}  // namespace
