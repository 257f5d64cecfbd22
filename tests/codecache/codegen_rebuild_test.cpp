// Rebuild and PGO runs (with the fake generator and a fake toolchain pack), the setup table's
// members, the relaunch (in a forked child that execs a fake product), and forwarding at start-up
// as users meet it: build/psx-runtime started with a built product beside its project.
#include "codecache/codegen_rebuild.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecache/codegen_generator.h"
#include "codecache/codegen_toolchain.h"
#include "codecache/krovaneth_codegen_host.h"
#include "tests/support/background_child.h"
#include "tests/support/child_output.h"
#include "tests/support/codegen_project.h"

namespace fs = std::filesystem;

namespace {

// The path keeps its ".." step as written, so a test that needs the resolved file, such as the one
// linking the product to this program, passes it through fs::canonical first.
const std::string kRuntime = std::string(PSX_TOOLS_DIR) + "/../psx-runtime";

// The member order matters: project is built from box.project, so box has to be declared and
// constructed before it, and it is destroyed after it.
struct RebuildFixture {
    CodegenSandbox box;
    CodegenProject project{box.project};
    CodegenSetupMembers members = {};
    fs::path disc;

    // The project root variable and the 1.0.14 pack have to be in place before apply runs, since
    // apply looks up the project and activates the toolchain. The generated game sources are left
    // out on purpose, so a test starts with setup still required and adds them when it needs them.
    RebuildFixture() {
        box.set("GDR_PROJECT_ROOT", box.project.c_str());
        write_fake_toolchain_pack(box.cache / "1.0.14", "1.0.14");
        disc = box.tmp.path() / "game.cue";
        // An empty file is enough for a disc here, because the fake generator receives its path as
        // an argument and the tests compare that path alone.
        std::ofstream(disc) << "";
        krovaneth_codegen_host_apply(&members, &kGdrCodegenConfig);
    }
    // Calls the PGO or the plain entry point with the same arguments and hands back its 0 or 1.
    // The message is copied out on success too, so callers can print it in a failed assertion,
    // while the product path is checked on success alone.
    int run(bool pgo, const char* with_disc, std::string* error) {
        char out[1100] = "", buffer[512] = "";
        const int ok = pgo ? host_pgo_optimize(with_disc, out, sizeof out, buffer, sizeof buffer, nullptr, nullptr)
                           : host_rebuild_game(with_disc, out, sizeof out, buffer, sizeof buffer, nullptr, nullptr);
        *error = buffer;
        if (ok) {
            EXPECT_EQ(fs::path(out), box.project / "build-release/Grendavor_Recompiled");
        }
        return ok;
    }
};

TEST(CodegenRebuild, RebuildAndPgoArgumentVectors) {
    RebuildFixture f;
    std::string error;
    ASSERT_EQ(f.run(false, f.disc.c_str(), &error), 1) << error;
    // The rebuild above ran without these files, which shows that it does not need them. The PGO
    // run below does, so they are added between the two.
    f.project.add_generated_sources();
    ASSERT_EQ(f.run(true, f.disc.c_str(), &error), 1) << error;
    // An empty disc string stands for no disc: the recorded arguments of this third run contain no
    // --disc pair at all, rather than one with an empty value.
    ASSERT_EQ(f.run(false, "", &error), 1) << error;
    const auto runs = f.project.runs();
    ASSERT_EQ(runs.size(), 3u);
    // The interpreter has to be the one inside the activated pack, not a python3 found elsewhere
    // on the machine.
    const std::string root = f.box.project.string(), python = (f.box.cache / "1.0.14/python/bin/python3").string();
    const std::vector<std::string> head = {python, root + "/krovaneth/krovaneth_cli.py", "rebuild", "--project-root",
                                           root, "--config", root + "/game.toml", "--build-dir",
                                           root + "/build-release", "--target", "psx-runtime", "--exe-basename",
                                           "Grendavor_Recompiled"};
    // Copies head on each call, so the tail of one expected run cannot leak into the next. The
    // comparison covers order as well as content, because the vectors are compared element by
    // element.
    auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> v = head;
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    EXPECT_EQ(runs[0], with({"--disc", f.disc.string(), "--no-pgo", "--prune-after", "build-intermediates",
                             "--json-progress"}));
    // A PGO run swaps --no-pgo for the two PGO switches and also drops --prune-after, so the
    // intermediates are not asked to be removed after it.
    EXPECT_EQ(runs[1], with({"--disc", f.disc.string(), "--force-pgo", "--pgo-video", "--json-progress"}));
    EXPECT_EQ(runs[2], with({"--no-pgo", "--prune-after", "build-intermediates", "--json-progress"}));
}

// The steps share one fixture and build on each other: sources added or files dropped for one step
// stay for the later ones. Moving a step can therefore change which failure is reported.
TEST(CodegenRebuild, RebuildFailures) {
    RebuildFixture f;
    std::string error;
    EXPECT_EQ(f.run(true, f.disc.c_str(), &error), 0);
    EXPECT_EQ(error, "Generated game C is missing — finish Generate & rebuild in the setup wizard first.")
        << "PGO needs the generated sources, a plain rebuild does not";
    f.project.add_generated_sources();
    // With the sources now present, the disc path that does not exist is the remaining reason for
    // PGO to refuse.
    EXPECT_EQ(f.run(true, (f.box.tmp.path() / "none.cue").c_str(), &error), 0);
    EXPECT_EQ(error, "Select a playable disc image before optimizing FMV.");

    // This marker makes the fake generator finish with success but leave no product, so the host
    // has to look for the binary itself instead of relying on the exit code.
    std::ofstream(f.box.project / "krovaneth/no-product");
    EXPECT_EQ(f.run(false, f.disc.c_str(), &error), 0);
    EXPECT_EQ(error, "Build succeeded but binary missing: " + (f.box.project / "build-release/Grendavor_Recompiled").string());

    // The generator now prints a JSON error event and exits with 2. The expected text joins both:
    // the exit code in brackets, then the message field taken out of the event. The no-product
    // marker is still there, yet the exit code decides the message.
    f.project.set_output("{\"event\":\"error\",\"message\":\"cmake: link failed\"}\n", 2);
    EXPECT_EQ(f.run(false, f.disc.c_str(), &error), 0);
    EXPECT_EQ(error, "krovaneth rebuild failed (exit 2): cmake: link failed");

    // Clearing the flag comes last because it stops a rebuild before the generator's result
    // counts; the error is no longer the link failure set up above.
    g_codegen_host.ready = false;
    EXPECT_EQ(f.run(false, f.disc.c_str(), &error), 0);
    EXPECT_EQ(error, "CMake build environment is not available.");
}

// No apply call here, so the two host fields that the path lookup needs are filled in by hand. The
// directories are then created from the least to the most preferred, with the earlier ones left in
// place: build-ci loses to build, and build loses to build-release.
TEST(CodegenRebuild, BuildDirectoryChoice) {
    CodegenSandbox box;
    g_codegen_host.config = &kGdrCodegenConfig;
    codegen_copy(g_codegen_host.exe_basename, sizeof g_codegen_host.exe_basename, "Game");
    ASSERT_EQ(resolve_build_paths(), 1);
    EXPECT_EQ(fs::path(g_codegen_host.build_dir), box.project / "build-release") << "even though it does not exist";
    fs::create_directories(box.project / "build-ci");
    ASSERT_EQ(resolve_build_paths(), 1);
    EXPECT_EQ(fs::path(g_codegen_host.build_dir), box.project / "build-ci");
    fs::create_directories(box.project / "build");
    ASSERT_EQ(resolve_build_paths(), 1);
    EXPECT_EQ(fs::path(g_codegen_host.build_dir), box.project / "build");
    fs::create_directories(box.project / "build-release");
    ASSERT_EQ(resolve_build_paths(), 1);
    EXPECT_EQ(fs::path(g_codegen_host.product_exe), box.project / "build-release/Game");
    // The variable wins although build-release still exists, and the product path becomes that
    // directory plus the base name, giving /opt/out/Game.
    box.set("GDR_BUILD_DIR", "/opt/out");
    ASSERT_EQ(resolve_build_paths(), 1);
    EXPECT_EQ(std::string(g_codegen_host.product_exe), "/opt/out/Game");
}

// The fixture called apply before any generated source existed, so this table shows a project that
// can generate and rebuild but has not done so yet. The texts checked here belong to the case with
// a usable build directory; the test without one expects other texts.
TEST(CodegenSetupTable, MembersOfAProjectWithABuildDirectory) {
    RebuildFixture f;
    const CodegenSetupMembers& m = f.members;
    EXPECT_TRUE(m.setup_host);
    EXPECT_TRUE(m.setup_required) << "the generated sources are missing";
    EXPECT_TRUE(m.generate_available);
    EXPECT_TRUE(m.rebuild_available);
    EXPECT_TRUE(m.restart_after_build);
    EXPECT_TRUE(m.needs_toolchain);
    EXPECT_TRUE(m.prepare_generate && m.persist_setup && m.rebuild_game && m.pgo_optimize && m.ensure_toolchain &&
                m.toolchain_is_ready && m.toolchain_update_available && m.toolchain_repair_note);
    EXPECT_STREQ(m.status_after_generate, "Sources ready — building…");
    EXPECT_STREQ(m.generate_title, "Generating BIOS + game sources…");
    EXPECT_STREQ(m.button_label, "Generate & rebuild…");
    EXPECT_STREQ(m.help_text, kGdrCodegenConfig.entries[11]);
    EXPECT_STREQ(m.building_text, "Building…");
    EXPECT_STREQ(m.build_complete_text, "Build complete — restarting…");
    EXPECT_STREQ(m.optimize_text, "Optimizing FMV (instrument → train → rebuild)…");
    EXPECT_STREQ(m.optimize_complete_text, "FMV optimize complete — restarting…");
    EXPECT_TRUE(g_codegen_host.ready);
    EXPECT_EQ(fs::path(g_codegen_host.active_bin), f.box.cache / "1.0.14/bin") << "the toolchain is activated";

    EXPECT_EQ(krovaneth_codegen_host_sources_missing(&kGdrCodegenConfig), 1);
    // Two files count as the generated sources, the game's dispatch source and the BIOS one.
    // Writing just the first keeps the answer at 1, and only their presence matters: a lone
    // newline is enough content elsewhere in these tests.
    fs::create_directories(f.box.project / "generated");
    std::ofstream(f.box.project / CodegenProject::kGameSource) << "\n";
    EXPECT_EQ(krovaneth_codegen_host_sources_missing(&kGdrCodegenConfig), 1) << "the BIOS dispatch source is missing";
    f.project.add_generated_sources();
    EXPECT_EQ(krovaneth_codegen_host_sources_missing(&kGdrCodegenConfig), 0);
    // A zeroed table is used for each apply, so a false member cannot be confused with a value
    // left over from an earlier call.
    CodegenSetupMembers again = {};
    krovaneth_codegen_host_apply(&again, &kGdrCodegenConfig);
    EXPECT_FALSE(again.setup_required);
    f.box.set("GDR_FORCE_SETUP", "1");
    CodegenSetupMembers forced = {};
    krovaneth_codegen_host_apply(&forced, &kGdrCodegenConfig);
    EXPECT_TRUE(forced.setup_required) << "forced although the sources exist";
}

// The game's dispatch source is named after the serial in the project's game.toml, as the
// generator names it; a source named after another serial, or no serial, leaves the sources
// missing, so the setup host never forwards to a product of another game's sources.
TEST(CodegenSetupTable, SentinelSourceIsNamedAfterTheProjectsSerial) {
    struct Case {
        const char* game_toml;
        const char* sentinel;  // null: none can be named
    };
    // The name is made by turning the dash into an underscore and putting a dot after the third
    // digit: SLUS-01234 becomes SLUS_012.34. A serial already in that form, here from [program]
    // instead of [game], stays as it is. A number, a path-like string or unreadable TOML gives no
    // name, so an id cannot steer the lookup out of the generated folder.
    const Case cases[] = {
        {"[game]\nid = \"SLUS-01234\"\n", "generated/SLUS_012.34_dispatch.c"},
        {"[game]\nid = \"SCES-00042\"\nname = \"x\"\n", "generated/SCES_000.42_dispatch.c"},
        {"[program]\nid = \"SLPS_012.34\"\n", "generated/SLPS_012.34_dispatch.c"},
        {"[game]\nname = \"no serial\"\n", nullptr},
        {"[game]\nid = 7\n", nullptr},
        {"[game]\nid = \"../escape\"\n", nullptr},
        {"not toml [", nullptr},
    };
    RebuildFixture f;
    // This supplies the BIOS source as well, leaving the game's dispatch source as the one file
    // that changes the answer in the loop.
    f.project.add_generated_sources();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.game_toml);
        // The stream is a temporary, so the file is truncated, written and closed by the end of
        // this statement, before the lookup below reads it.
        std::ofstream(f.box.project / "game.toml") << c.game_toml;
        char sentinel[1100] = "";
        ASSERT_EQ(codegen_sentinel_source(sentinel, sizeof sentinel), c.sentinel != nullptr);
        if (!c.sentinel) {
            EXPECT_EQ(krovaneth_codegen_host_sources_missing(&kGdrCodegenConfig), 1);
            continue;
        }
        EXPECT_STREQ(sentinel, c.sentinel);
        fs::create_directories(f.box.project / "generated");
        // The sentinel is a path relative to the project root. Creating the file and then removing
        // it must flip the answer from 0 to 1, which ties the result to this exact name.
        std::ofstream(f.box.project / c.sentinel) << "\n";
        EXPECT_EQ(krovaneth_codegen_host_sources_missing(&kGdrCodegenConfig), 0);
        fs::remove(f.box.project / c.sentinel);
        EXPECT_EQ(krovaneth_codegen_host_sources_missing(&kGdrCodegenConfig), 1) << "another serial's source";
        // Puts the fixture's sources back, so the next case starts from the same set even if the
        // removed sentinel was one of them.
        f.project.add_generated_sources();
    }
}

TEST(CodegenSetupTable, MembersWithoutBuildDirectoryOrProject) {
    RebuildFixture f;
    // The directory alone has 1091 characters; a slash and the 20 of Grendavor_Recompiled bring
    // the product path to 1112. Rebuilding is then switched off with its callback left null, while
    // generating stays available.
    f.box.set("GDR_BUILD_DIR", ("/" + std::string(1090, 'b')).c_str());  // the product path cannot fit
    CodegenSetupMembers m = {};
    krovaneth_codegen_host_apply(&m, &kGdrCodegenConfig);
    EXPECT_TRUE(m.generate_available);
    EXPECT_FALSE(m.rebuild_available);
    EXPECT_FALSE(m.needs_toolchain);
    EXPECT_EQ(m.rebuild_game, nullptr);
    EXPECT_STREQ(m.button_label, "Generate sources…");
    EXPECT_STREQ(m.help_text, kGdrCodegenConfig.entries[13]);
    EXPECT_STREQ(m.status_after_generate, "Sources generated. Rebuild manually, then relaunch.");

    CodegenSandbox empty;
    empty.set("GDR_PROJECT_ROOT", empty.project.c_str());  // no game.toml, no generator
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Moves away from the directory the tests were started in, so nothing lying there can be taken
    // for a project. The checks up to the chdir back are EXPECTs, which do not leave the test
    // early, so the old directory is restored.
    ASSERT_EQ(chdir(empty.tmp.path().c_str()), 0);
    CodegenSetupMembers none = {};
    krovaneth_codegen_host_apply(&none, &kGdrCodegenConfig);
    EXPECT_TRUE(none.setup_host);
    // Without a project there is nothing to generate, so setup is not demanded even though the
    // host is on. The force variable below overrides that, and the prepare callback still stays
    // null.
    EXPECT_FALSE(none.setup_required);
    EXPECT_FALSE(none.generate_available);
    empty.set("GDR_FORCE_SETUP", "yes");
    CodegenSetupMembers forced = {};
    krovaneth_codegen_host_apply(&forced, &kGdrCodegenConfig);
    EXPECT_TRUE(forced.setup_required);
    EXPECT_EQ(forced.prepare_generate, nullptr);
    ASSERT_EQ(chdir(cwd), 0);

    // Works on a copy, because the shared configuration is used by the other tests. Entry 10 is
    // the product base name.
    CodegenHostConfig incomplete = kGdrCodegenConfig;
    incomplete.entries[10] = "";
    CodegenSetupMembers off = {};
    krovaneth_codegen_host_apply(&off, &incomplete);
    EXPECT_FALSE(off.setup_host) << "a table without a product base name switches the host off";
}

// The relaunch execs the product in a forked child; the product records its arguments and
// working directory.
TEST(CodegenRelaunch, ExecsTheRebuiltProductWithLauncher) {
    RebuildFixture f;
    const fs::path product = f.box.project / "build-release/Grendavor_Recompiled";
    const fs::path record = f.box.tmp.path() / "product.txt";
    // The script writes its arguments, working directory and two variables separated by bars; an
    // unset variable is printed as None. Exit code 7 lets the parent tell the product's own exit
    // from the 90 of a failed chdir.
    write_python_script(product, "import os, sys\nopen(" + std::string("'") + record.string() +
                                     "', 'w').write(' '.join(sys.argv[1:]) + '|' + os.getcwd() + '|' + "
                                     "str(os.environ.get('LD_LIBRARY_PATH')) + '|' + "
                                     "str(os.environ.get('VINTARO_TOOLCHAIN_DIR')))\nsys.exit(7)\n");
    ASSERT_NE(codegen_env_get("LD_LIBRARY_PATH"), nullptr) << "the build toolchain is active in the host";
    const fs::path bios = f.box.tmp.path() / "bios.bin";
    std::ofstream(bios) << "b";
    {
        // The sidecars go into the working directory as well: the sandbox's.
        fs::create_directories(f.box.tmp.path() / "cwd");
        const ScopedWorkingDir cwd(f.box.tmp.path() / "cwd");
        // Passes a BIOS path and no disc. The disc arrives later through the relaunch argument, so
        // the two sidecar files checked at the end get their contents by different routes.
        host_persist_setup(nullptr, nullptr, bios.c_str());
    }
    // The query is a lambda converted to a plain function pointer, which cannot capture anything,
    // so the path has to live in static storage.
    static std::string s_product;
    s_product = product.string();
    krovaneth_codegen_host_set_relaunch_query([](char* buffer, size_t size) {
        std::snprintf(buffer, size, "%s", s_product.c_str());
        return 1;
    });
    const fs::path work = f.box.tmp.path() / "work";
    fs::create_directories(work);
    // The relaunch replaces the process that calls it, so it runs in a child while the parent
    // stays to check the results. The child inherits the query set above. It leaves with _exit on
    // a chdir error, so no test cleanup runs twice.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(work.c_str()) != 0) _exit(90);
        krovaneth_codegen_host_relaunch_or_exit(f.disc.c_str());
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(read_text(record), "--launcher|" + f.box.project.string() + "|None|None")
        << "the product gets neither the toolchain's libraries nor its variables";
    // The sidecars have to appear beside the product, in the directory the relaunch was started
    // from and in the project root, so the chosen disc and BIOS are found from any of the three.
    for (const fs::path& dir : {product.parent_path(), work, f.box.project}) {
        EXPECT_EQ(read_text(dir / "disc.cfg"), f.disc.string() + "\n") << dir;
        EXPECT_EQ(read_text(dir / "bios.cfg"), bios.string() + "\n") << dir;
    }

    // With no query there is no path to start, and the host must print the message and exit with 1
    // instead of returning. EXPECT_EXIT runs the call in a child process, so this exit does not
    // end the test program.
    krovaneth_codegen_host_set_relaunch_query(nullptr);
    EXPECT_EXIT(krovaneth_codegen_host_relaunch_or_exit(nullptr), testing::ExitedWithCode(1),
                "krovaneth-codegen: relaunch requested but no path");
}

// build/psx-runtime as users start it, with a project whose product exists.
struct ForwardFixture {
    CodegenSandbox box;
    CodegenProject project{box.project};
    fs::path product, record;

    // The runtime is a separate process, so it learns about the sandbox through the environment,
    // and no apply call is made here. Generated sources and product both have to exist, or the
    // setup host keeps running.
    ForwardFixture() {
        box.set("GDR_PROJECT_ROOT", box.project.c_str());
        project.add_generated_sources();
        product = box.project / "build-release/Grendavor_Recompiled";
        record = box.tmp.path() / "forwarded.txt";
        // Arguments are joined with newlines, so one argument holding a space, such as "one two",
        // can be told from two arguments.
        write_python_script(product, "import os, sys\nopen('" + record.string() +
                                         "', 'w').write('\\n'.join(sys.argv[1:]) + '|' + os.getcwd())\n"
                                         "print('product ran')\n");
    }
    // In a folder of the sandbox, so that the run's report and sidecars stay out of the build tree.
    ChildResult run(const std::vector<std::string>& args) {
        // env -C changes the directory before the program starts, so the working directory of the
        // test process itself is left alone.
        std::vector<std::string> argv = {"env", "-C", box.tmp.path().string(),
                                         child_program_in(box.tmp.path() / "bin", kRuntime)};
        argv.insert(argv.end(), args.begin(), args.end());
        // The BIOS path names no file. A forwarded product just records it, while a setup host
        // that goes on by itself fails on it and ends instead of waiting.
        argv.insert(argv.end(), {"--bios", (box.tmp.path() / "no-bios.bin").string()});
        return run_child(argv);
    }
};

TEST(CodegenForward, SetupHostExecsTheBuiltProduct) {
    ForwardFixture f;
    ChildResult r = f.run({"--headless", "one two"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("product ran"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.err.find("krovaneth-codegen: setup host forwarding to product build:\n  " + f.product.string()),
              std::string::npos)
        << r.err;
    const std::string no_bios = (f.box.tmp.path() / "no-bios.bin").string();
    // --launcher goes after the arguments that were passed in, which keep their order, and the
    // product starts in the project root rather than in the caller's directory.
    EXPECT_EQ(read_text(f.record), "--headless\none two\n--bios\n" + no_bios + "\n--launcher|" + f.box.project.string());

    // Without this removal, the second check could read the record of the first run if the product
    // were not started again.
    fs::remove(f.record);
    r = f.run({"--launcher", "x"});
    EXPECT_EQ(read_text(f.record), "--launcher\nx\n--bios\n" + no_bios + "|" + f.box.project.string())
        << "--launcher is not added twice";
}

TEST(CodegenForward, SwitchesAndMissingPiecesKeepTheSetupHost) {
    struct Case {
        const char* what;
        const char* name;
        const char* value;
        bool forwards;
    };
    const Case cases[] = {
        {"no-forward 1", "KROVANETH_NO_FORWARD", "1", false},
        {"no-forward 0", "KROVANETH_NO_FORWARD", "0", true},
        {"no-forward empty", "KROVANETH_NO_FORWARD", "", true},
        {"force setup", "GDR_FORCE_SETUP", "1", false},
        {"force setup 0", "GDR_FORCE_SETUP", "0", true},
    };
    // A new fixture for each case gives a new record file and a new environment, so whether the
    // record exists says exactly whether this run forwarded. The value counts, not the presence of
    // the variable: 0 and an empty value leave forwarding on.
    for (const Case& c : cases) {
        ForwardFixture f;
        f.box.set(c.name, c.value);
        const ChildResult r = f.run({"--headless"});
        EXPECT_EQ(fs::exists(f.record), c.forwards) << c.what << "\n" << r.err;
        if (!c.forwards) {
            EXPECT_NE(r.exit_code, 0) << c.what << ": the setup host goes on and finds no BIOS";
        }
    }
    {
        ForwardFixture f;
        fs::remove(f.box.project / CodegenProject::kGameSource);
        f.run({"--headless"});
        EXPECT_FALSE(fs::exists(f.record)) << "generated sources missing";
    }
    {
        // The product is the running program itself: no forwarding to itself.
        ForwardFixture f;
        // The old script has to go first, as create_symlink fails when the path is taken. The
        // product then resolves to the runtime itself under another name, so comparing the two
        // paths as text would not notice it, and forwarding would start the same program over
        // again.
        fs::remove(f.product);
        fs::create_symlink(fs::canonical(kRuntime), f.product);
        const ChildResult r = f.run({"--headless"});
        EXPECT_EQ(r.err.find("forwarding"), std::string::npos) << r.err;
        EXPECT_EQ(r.exit_code, 1);
    }
}

}  // namespace
