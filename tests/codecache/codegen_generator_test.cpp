// The generator run and its JSON-lines progress stream, project discovery, BIOS staging and the
// generate step, with a fake generator written in Python.
#include "codecache/codegen_generator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecache/krovaneth_codegen_host.h"
#include "tests/support/codegen_project.h"
#include "tests/support/crc_forge.h"

namespace fs = std::filesystem;

namespace {

// A fraction of -1 stands for a report that gives no progress value, so it must not be read as a
// position on a bar.
struct Report {
    std::string text;  // "(null)" for a null text
    float fraction;
};

struct Reports {
    std::vector<Report> all;
    // Static so that it can be passed as a plain callback. The context must point to a Reports,
    // and a null text is recorded as a visible word because a std::string cannot be built from a
    // null pointer.
    static void record(void* context, const char* text, float fraction) {
        static_cast<Reports*>(context)->all.push_back({text ? text : "(null)", fraction});
    }
};

// Runs a Python program as the generator would be run; its result and error text.
int run_python(const std::string& program, Reports* reports, std::string* error) {
    char buffer[512] = "";
    // The program is one argument behind -c and the list ends with a null pointer. No shell is
    // involved, so the script needs no shell quoting.
    const char* argv[] = {"/usr/bin/python3", "-c", program.c_str(), nullptr};
    const int ok = run_cli_posix(argv, Reports::record, reports, buffer, sizeof buffer, "krovaneth generate");
    *error = buffer;
    return ok;
}

// Builds a script that prints the given lines and then exits with the given status. Backslashes
// and single quotes are escaped to fit a Python literal in single quotes; a line must not contain
// a newline, as that would end the literal early.
std::string printing(const std::vector<std::string>& lines, int exit_code) {
    std::string p = "import sys\n";
    for (const std::string& line : lines) {
        std::string quoted;
        for (char c : line) quoted += (c == '\\' || c == '\'') ? std::string("\\") + c : std::string(1, c);
        p += "print('" + quoted + "', flush=True)\n";
    }
    return p + "sys.exit(" + std::to_string(exit_code) + ")\n";
}

TEST(CodegenGenerator, ExitStatusesGiveTheExactMessages) {
    struct Case {
        std::vector<std::string> lines;
        int exit_code;
        int ok;
        const char* error;
    };
    // The cases fix which line explains a failure. An error event or an ERROR line is kept over
    // later text, and a plain line serves when nothing better came. Status 3 has a fixed message
    // whatever was printed, and status 0 is a success with no error text even after an error
    // event.
    const Case cases[] = {
        {{"{\"event\":\"error\",\"message\":\"boom\"}"}, 2, 0, "krovaneth generate failed (exit 2): boom"},
        {{"ERROR: disc unreadable", "cleaning up"}, 1, 0, "krovaneth generate failed (exit 1): ERROR: disc unreadable"},
        {{"just a line"}, 5, 0, "krovaneth generate failed (exit 5): just a line"},
        {{"{\"event\":\"error\",\"message\":\"boom\"}", "ERROR later"}, 3, 0, "Disc verification failed (wrong dump)."},
        {{}, 4, 0, "krovaneth generate failed (exit 4)."},
        {{"{\"event\":\"log\",\"message\":\"Traceback (most recent call last)\"}", "{\"event\":\"phase\",\"phase\":\"x\"}"},
         7, 0, "krovaneth generate failed (exit 7): Traceback (most recent call last)"},
        {{"{\"event\":\"error\",\"message\":\"quoted \\\"name\\\" here\"}"}, 2, 0,
         "krovaneth generate failed (exit 2): quoted \"name\" here"},
        {{"{\"event\":\"error\",\"message\":\"boom\"}"}, 0, 1, ""},
    };
    for (const Case& c : cases) {
        Reports reports;
        std::string error;
        EXPECT_EQ(run_python(printing(c.lines, c.exit_code), &reports, &error), c.ok) << c.error;
        EXPECT_EQ(error, c.error);
    }
    Reports reports;
    std::string error;
    // The explicit flush matters here: SIGKILL gives Python no chance to write out its buffer, and
    // the line would be lost.
    EXPECT_EQ(run_python("import os, signal\nprint('Fatal: killed', flush=True)\nos.kill(os.getpid(), signal.SIGKILL)\n",
                         &reports, &error),
              0);
    EXPECT_EQ(error, "krovaneth generate failed (exit 1): Fatal: killed") << "a signal counts as exit status 1";

    char buffer[256];
    // No such program can be found, so the failure happens at the start and the message carries
    // the system's error text in place of an exit status. The callback may be null.
    const char* missing[] = {"no-such-generator-program", nullptr};
    EXPECT_EQ(run_cli_posix(missing, nullptr, nullptr, buffer, sizeof buffer, "krovaneth generate"), 0);
    EXPECT_STREQ(buffer, "Failed to spawn krovaneth generate: No such file or directory");
}

TEST(CodegenGenerator, EventsBecomeProgress) {
    CodegenSandbox box;
    const fs::path bin = box.tmp.path() / "pack/bin";
    fs::create_directories(bin);
    Reports reports;
    std::string error;
    ASSERT_EQ(run_python(printing({"{\"event\":\"phase\",\"phase\":\"scan\",\"message\":\"Scanning disc\",\"pct\": 0.25}",
                                   "{\"event\":\"phase\",\"phase\":\"emit\"}",
                                   "{\"event\":\"phase\",\"pct\":0.5}",
                                   "{\"event\":\"phase\",\"phase\":\"x\",\"pct\":\"soon\"}",
                                   "{\"event\":\"log\",\"message\":\"wrote 12 files\"}",
                                   "{\"event\":\"log\",\"message\":\"\"}",
                                   "{\"event\":\"error\",\"message\":\"minor\"}",
                                   "plain text is no event",
                                   "{\"event\":\"result\",\"toolchain_bin\":\"" + bin.string() + "\"}",
                                   "{\"event\":\"phase\",\"message\":\"" + std::string(300, 'm') + "\",\"pct\":1}"},
                                  0),
                         &reports, &error),
              1)
        << error;
    // Ten lines give seven reports. The log event with an empty message, the plain text and the
    // result event produce none.
    ASSERT_EQ(reports.all.size(), 7u);
    EXPECT_EQ(reports.all[0].text, "Scanning disc");
    EXPECT_FLOAT_EQ(reports.all[0].fraction, 0.25f);
    // Without a message the phase name is shown. The next event has neither, and its text arrives
    // as null while its fraction is still passed on.
    EXPECT_EQ(reports.all[1].text, "emit");
    EXPECT_FLOAT_EQ(reports.all[1].fraction, -1.0f);
    EXPECT_EQ(reports.all[2].text, "(null)");
    EXPECT_FLOAT_EQ(reports.all[2].fraction, 0.5f);
    EXPECT_FLOAT_EQ(reports.all[3].fraction, -1.0f) << "a pct that is no number";
    EXPECT_EQ(reports.all[4].text, "wrote 12 files");
    EXPECT_FLOAT_EQ(reports.all[4].fraction, -1.0f);
    EXPECT_EQ(reports.all[5].text, "minor");
    EXPECT_EQ(reports.all[6].text, std::string(239, 'm')) << "messages shown are cut to 239 characters";

    // The result event sets the generator's bin directory in the host. The environment variable
    // gets the parent, so a bin of pack/bin gives pack.
    EXPECT_EQ(fs::path(g_codegen_host.generator_bin), bin);
    EXPECT_EQ(std::string(codegen_env_get("KROVANETH_TOOLCHAIN_DIR")), (box.tmp.path() / "pack").string());
    EXPECT_EQ(std::getenv("KROVANETH_TOOLCHAIN_DIR"), nullptr) << "only the host's children get it";
}

// The sandbox plus a project found through GDR_PROJECT_ROOT, with the host applied as the
// launcher would.
struct GenerateFixture {
    // Declared before project, which is built from box.project. Members are initialised in this
    // order and destroyed in reverse, so the sandbox also outlives the project.
    CodegenSandbox box;
    CodegenProject project{box.project};
    fs::path disc;
    CodegenSetupMembers members = {};
    char cwd[4096] = "";

    GenerateFixture() {
        // The variables must be set before the host is applied at the end of this constructor,
        // since that is when the project is looked up.
        box.set("GDR_PROJECT_ROOT", box.project.c_str());
        box.set("PYTHON", "/usr/bin/python3");
        disc = box.tmp.path() / "discs" / "Grendavor (USA).cue";
        fs::create_directories(disc.parent_path());
        std::ofstream(disc) << "FILE \"x.bin\" BINARY\n";
        // Sidecars in the working directory land in the sandbox.
        getcwd(cwd, sizeof cwd);
        fs::create_directories(box.tmp.path() / "cwd");
        // build-release is one of the places that receive sidecar files; bios and system are the
        // directories where the retail BIOS search is tested.
        for (const char* dir : {"build-release", "bios", "system"}) fs::create_directories(box.project / dir);
        chdir((box.tmp.path() / "cwd").c_str());
        krovaneth_codegen_host_apply(&members, &kGdrCodegenConfig);
    }
    // The body of a destructor runs before the members are destroyed, so the process has left the
    // sandbox's directory by the time box goes away. Later tests also start from the original
    // directory.
    ~GenerateFixture() { chdir(cwd); }
    // Returns the host's result, 1 for success, and copies its message to error in both cases. On
    // success the output path must be the selected disc unchanged. Without reports both the
    // callback and its context are null.
    int generate(std::string* error, Reports* reports = nullptr) {
        char out[1024] = "", buffer[512] = "";
        const int ok = host_prepare_generate(disc.c_str(), out, sizeof out, buffer, sizeof buffer,
                                             reports ? Reports::record : nullptr, reports);
        *error = buffer;
        if (ok) {
            EXPECT_EQ(std::string(out), disc.string());
        }
        return ok;
    }
};

TEST(CodegenGenerator, GenerateRunsTheGeneratorWithThePartsArguments) {
    GenerateFixture f;
    ASSERT_TRUE(f.members.generate_available);
    const fs::path bios = f.box.tmp.path() / "my bios.bin";
    std::ofstream(bios) << "bios";
    host_persist_setup(nullptr, nullptr, bios.c_str());
    f.project.set_output("{\"event\":\"phase\",\"phase\":\"emit\",\"message\":\"Emitting C\",\"pct\":0.6}\n");
    Reports reports;
    std::string error;
    ASSERT_EQ(f.generate(&error, &reports), 1) << error;
    const auto runs = f.project.runs();
    ASSERT_EQ(runs.size(), 1u);
    const std::string root = f.box.project.string();
    // The order is part of the check. Other tests rely on it by index: the disc is argument 8, the
    // BIOS is argument 10, and a run without a BIOS has ten arguments in place of twelve.
    const std::vector<std::string> expected = {"/usr/bin/python3", root + "/krovaneth/krovaneth_cli.py", "generate",
                                               "--project-root", root, "--config", root + "/game.toml", "--disc",
                                               f.disc.string(), "--bios", bios.string(), "--json-progress"};
    EXPECT_EQ(runs[0], expected);
    // One report at the start, one from the generator's output and one at the end. Only the
    // minimum is checked, which leaves room for further reports before the last.
    ASSERT_GE(reports.all.size(), 3u);
    EXPECT_EQ(reports.all.front().text, "Starting krovaneth generate…");
    EXPECT_FLOAT_EQ(reports.all.front().fraction, 0.02f);
    EXPECT_EQ(reports.all[1].text, "Emitting C");
    EXPECT_EQ(reports.all.back().text, "Generate complete");
    EXPECT_FLOAT_EQ(reports.all.back().fraction, 1.0f);
    // Both choices are written to the project root, the working directory and the build directory,
    // each as one line with a final newline.
    for (const fs::path& dir : {f.box.project, f.box.tmp.path() / "cwd", f.box.project / "build-release"}) {
        EXPECT_EQ(read_text(dir / "disc.cfg"), f.disc.string() + "\n") << dir;
        EXPECT_EQ(read_text(dir / "bios.cfg"), bios.string() + "\n") << dir;
    }
}

// Shell metacharacters in a path reach the generator as one argument and run nothing.
TEST(CodegenGenerator, PathsAreArgumentsNotShellText) {
    GenerateFixture f;
    // A shell that expanded the disc path would run touch and create this file, so its absence at
    // the end shows that the text was never interpreted.
    const fs::path marker = f.box.tmp.path() / "pwned";
    f.disc = f.box.tmp.path() / ("disc $(touch " + marker.string() + "); x.cue");
    std::ofstream(f.disc) << "";
    host_persist_setup(nullptr, nullptr, "");  // the built-in OpenBIOS
    std::string error;
    ASSERT_EQ(f.generate(&error), 1) << error;
    const auto runs = f.project.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0][8], f.disc.string());
    EXPECT_EQ(runs[0].back(), "--json-progress");
    EXPECT_EQ(runs[0].size(), 10u) << "no --bios for the built-in OpenBIOS";
    EXPECT_FALSE(fs::exists(marker));
}

TEST(CodegenGenerator, GenerateRefusesWithoutProjectOrDisc) {
    GenerateFixture f;
    char out[64], error[256];
    EXPECT_EQ(host_prepare_generate("", out, sizeof out, error, sizeof error, nullptr, nullptr), 0);
    EXPECT_STREQ(error, "No disc selected.");
    // The disc is valid this time, so the ready flag alone causes the refusal.
    g_codegen_host.ready = false;
    EXPECT_EQ(host_prepare_generate(f.disc.c_str(), out, sizeof out, error, sizeof error, nullptr, nullptr), 0);
    EXPECT_STREQ(error, "Local codegen tools are not available.");

    // A second fixture while the first is alive: it saves the first one's working directory and is
    // destroyed first, so the directories are restored in the right order. Applying the host again
    // also undoes the cleared ready flag.
    GenerateFixture g;
    const fs::path gone = g.box.tmp.path() / "gone.bin";
    std::ofstream(gone) << "x";
    host_persist_setup(nullptr, nullptr, gone.c_str());
    // The file exists while the choice is stored and disappears before the run. The missing BIOS
    // must be noticed before the generator starts, which the empty list of runs confirms.
    fs::remove(gone);
    std::string message;
    EXPECT_EQ(g.generate(&message), 0);
    EXPECT_EQ(message, "Staged BIOS not found: " + gone.string());
    EXPECT_TRUE(g.project.runs().empty());
}

// Each block has its own fixture, so sidecars and host state from one case cannot decide the next.
TEST(CodegenGenerator, BiosStagingOrder) {
    // A bios.cfg naming a file that is gone: no --bios, and no retail search either.
    {
        GenerateFixture f;
        std::vector<uint8_t> image(524288, 0);
        // The image gets the same size and CRC-32 as the one adopted in the last block, so the
        // search would accept it. Ten arguments in the run therefore prove that the search was not
        // made.
        crc32_forge(image, 0, 0x37157331u);
        f.box.tmp.write_file("project/bios/SCPH1001.BIN", image);
        std::ofstream(f.box.project / "bios.cfg") << "/nowhere/SCPH1001.BIN\n";
        std::string error;
        ASSERT_EQ(f.generate(&error), 1) << error;
        EXPECT_EQ(f.project.runs()[0].size(), 10u);
    }
    // A bios.cfg that resolves is used, and kept in the sidecars.
    {
        GenerateFixture f;
        const fs::path bios = f.box.tmp.path() / "cfg-bios.bin";
        std::ofstream(bios) << "b";
        // The file is placed only in the working directory; finding the same line in the project
        // root afterwards shows that the choice was copied to the other sidecars.
        std::ofstream(f.box.tmp.path() / "cwd" / "bios.cfg") << bios.string() << "\n";
        std::string error;
        ASSERT_EQ(f.generate(&error), 1) << error;
        EXPECT_EQ(f.project.runs()[0][10], bios.string());
        EXPECT_EQ(read_text(f.box.project / "bios.cfg"), bios.string() + "\n");
    }
    // The retail search skips a same-size file with another CRC-32 and adopts the real one.
    {
        GenerateFixture f;
        std::vector<uint8_t> other(524288, 0);
        crc32_forge(other, 0, 0x12345678u);
        // The rejected file has the expected name and size and lies in bios, so only its checksum
        // can rule it out. The search must then go on to system, where the name is in lower case.
        f.box.tmp.write_file("project/bios/SCPH1001.BIN", other);
        std::vector<uint8_t> image(524288, 0);
        crc32_forge(image, 0, 0x37157331u);
        const fs::path adopted = f.box.tmp.write_file("project/system/scph1001.bin", image);
        std::string error;
        ASSERT_EQ(f.generate(&error), 1) << error;
        EXPECT_EQ(f.project.runs()[0][10], adopted.string());
        EXPECT_EQ(read_text(f.box.project / "bios.cfg"), adopted.string() + "\n");
        EXPECT_EQ(read_text(f.box.tmp.path() / "cwd" / "bios.cfg"), adopted.string() + "\n");
    }
}

TEST(CodegenGenerator, ProjectDiscoveryFromTheWorkingDirectoryAndReleases) {
    CodegenSandbox box;
    // No fixture applies the host here, so the configuration that discovery needs is set by hand.
    g_codegen_host.config = &kGdrCodegenConfig;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The project is no ancestor of top/releases/v3/bin. Walking up from there reaches top, and
    // the project is found only by going down again into src/current.
    CodegenProject project(box.tmp.path() / "top/src/current");
    const fs::path deep = box.tmp.path() / "top/releases/v3/bin";
    fs::create_directories(deep);
    ASSERT_EQ(chdir(deep.c_str()), 0);
    g_codegen_host.project_root[0] = 0;
    EXPECT_EQ(discover_project_root(), 1);
    EXPECT_EQ(fs::path(g_codegen_host.project_root), project.root) << "found through the releases layout";

    const fs::path inner = project.root / "a/b";
    fs::create_directories(inner);
    ASSERT_EQ(chdir(inner.c_str()), 0);
    // Cleared before each attempt so that the result comes from this search and not from the root
    // found by the previous one.
    g_codegen_host.project_root[0] = 0;
    EXPECT_EQ(discover_project_root(), 1);
    EXPECT_EQ(fs::path(g_codegen_host.project_root), project.root) << "an ancestor of the working directory";

    fs::remove(project.root / "krovaneth/krovaneth_cli.py");
    g_codegen_host.project_root[0] = 0;
    EXPECT_EQ(discover_project_root(), 0) << "a marker without the generator script is no project";
    // Leaves the sandbox before box is destroyed at the end of the test.
    ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
