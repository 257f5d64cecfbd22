// The debug server against every file the runtime needs, run from the install folder as a user
// does: a copy of psx-runtime-testrom with its own BIOS folder, fonts, translation tables, mods
// store and sidecars beside it, the game's folder (game.toml, its program, the disc) inside, and
// the cards and slots (another game's slot among them) in their folder. Each command that writes a
// file the client names is sent each of those files: every answer is ok:false with its reason,
// and nothing of the install changes. A new file beside the program is still made.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/background_child.h"
#include "tests/support/debug_client.h"
#include "tests/support/free_port.h"
#include "tests/support/guest_files.h"
#include "tests/support/json_value.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string runtime_file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every regular file below root by its size and a digest of its bytes, links by their target.
std::map<std::string, std::string> runtime_tree(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const fs::file_status st = fs::symlink_status(entry.path());
        const std::string name = fs::relative(entry.path(), root).string();
        if (fs::is_symlink(st)) {
            tree[name] = "link -> " + fs::read_symlink(entry.path()).string();
        } else if (fs::is_regular_file(st)) {
            const std::string bytes = runtime_file_text(entry.path());
            tree[name] = std::to_string(bytes.size()) + " bytes, " + std::to_string(std::hash<std::string>{}(bytes));
        }
    }
    return tree;
}

// The names whose entries differ between two trees, for the failure message.
std::string runtime_tree_changes(const std::map<std::string, std::string>& a,
                                 const std::map<std::string, std::string>& b) {
    std::string out;
    for (const auto& [name, value] : a) {
        const auto it = b.find(name);
        if (it == b.end()) out += name + " gone; ";
        else if (it->second != value) out += name + " changed; ";
    }
    for (const auto& [name, value] : b)
        if (!a.count(name)) out += name + " new; ";
    return out;
}

JsonValue runtime_ask(int port, const std::string& line) {
    JsonValue v;
    std::string error;
    const std::string reply = debug_client_exchange(port, line + "\n");
    EXPECT_TRUE(json_parse(reply, &v, &error)) << line << " -> " << reply << error;
    return v;
}

bool runtime_ok(const JsonValue& reply) {
    const JsonValue* ok = reply.get("ok");
    return ok != nullptr && ok->kind == JsonValue::Kind::Bool && ok->boolean;
}

std::string runtime_error(const JsonValue& reply) {
    if (const JsonValue* e = reply.get("error")) return e->text;
    if (const JsonValue* e = reply.get("err")) return e->text;
    return "<no error>";
}

class RuntimeFilesRun : public testing::Test {
protected:
    void SetUp() override {
        install_ = dir_.path() / "install";
        const fs::path build = fs::weakly_canonical(std::string(PSX_TOOLS_DIR) + "/..");
        fs::create_directories(install_ / "bios");
        fs::copy_file(build / "bios" / "openbios.bin", install_ / "bios" / "openbios.bin");
        runtime_ = child_program_copy_in(install_, (build / "psx-runtime-testrom").string());
        fs::create_directories(install_ / "assets" / "fonts");
        std::ofstream(install_ / "assets" / "fonts" / "DejaVuSansCondensed.ttf") << "a font's bytes";
        fs::create_directories(install_ / "translations");
        std::ofstream(install_ / "translations" / "en.tbl") << "a translation table";
        fs::create_directories(install_ / "mods");
        std::ofstream(install_ / "mods" / "extra.kvnmod") << "a package";
        std::ofstream(install_ / "settings.toml") << "# the user's settings\n";
        std::ofstream(install_ / "rom.cfg") << "a sidecar\n";
        fs::create_directories(install_ / "game");
        fs::copy_file(guest_artefact_path("exe_vblank_irq.exe"), install_ / "game" / "program.exe");
        std::ofstream(install_ / "game" / "game.toml") << "[game]\nname = \"Files\"\nexe = \""
                                                       << (install_ / "game" / "program.exe").string()
                                                       << "\"\nentry_pc = \"80180000\"\n[recompiler]\nseeds = \"seeds.txt\"\n";
        std::ofstream(install_ / "game" / "game.iso", std::ios::binary) << std::string(32 * 2048, '\0');
        fs::create_directories(install_ / "cards" / "openbios");
        std::ofstream(install_ / "cards" / "openbios" / "state_DEADBEEF_slot03.pst") << "another game's slot";
        port_ = free_loopback_tcp_port();
        run_ = std::make_unique<BackgroundChild>(std::vector<std::string>{
            "env", "-C", install_.string(), "-u", "PSX_EXIT_HALT", "-u", "PSX_NO_LAUNCHER", runtime_, "--debug-port",
            std::to_string(port_), "--headless", "--no-launcher", "--game", (install_ / "game" / "game.toml").string(),
            "--disc", (install_ / "game" / "game.iso").string(), "--memcard-dir", (install_ / "cards").string()});
        ASSERT_TRUE(run_->started());
        ASSERT_TRUE(run_->wait_for_output("LISTENING on 127.0.0.1:" + std::to_string(port_), CHILD_EVENT_CEILING_MS))
            << run_->out() << run_->err();
    }
    void TearDown() override {
        if (!run_) return;
        debug_client_exchange(port_, "{\"cmd\":\"quit\",\"id\":9}\n");
        EXPECT_EQ(run_->wait_exit(CHILD_EVENT_CEILING_MS), 0) << run_->out() << run_->err();
    }

    TempDir dir_;
    fs::path install_;
    std::string runtime_;
    int port_ = 0;
    std::unique_ptr<BackgroundChild> run_;
};

TEST_F(RuntimeFilesRun, EveryFileTheRuntimeNeedsIsRefusedWithItsReasonAndUnchanged) {
    struct Needed {
        const char* path;
        const char* reason;
    };
    const Needed needed[] = {
        {"bios/openbios.bin", "is in the install folder"},
        {"assets/fonts/DejaVuSansCondensed.ttf", "is in the install folder"},
        {"translations/en.tbl", "is in the install folder"},
        {"mods/extra.kvnmod", "is in the install folder"},
        {"mods/new.png", "is in the install folder"},
        {"psx-runtime-testrom", "is open or mapped by the runtime"},
        {"settings.toml", "has read in this session"},
        {"rom.cfg", "is a file in the install folder"},
        {"game/game.toml", "is in the install folder"},
        {"cards/openbios/state_DEADBEEF_slot03.pst", "is in the install folder"},
        {"cards/card1.mcd", "is memory card 1"},
    };
    const char* const commands[] = {"event_ring_dump", "screenshot_file", "dump_buffer", "overlay_fp_dump",
                                    "dirty_block_dump_file"};
    runtime_ask(port_, R"({"cmd":"mc_status","id":1})");  // answered once the game runs, its cards made
    const auto before = runtime_tree(install_);
    for (const char* command : commands)
        for (const Needed& n : needed) {
            const JsonValue reply = runtime_ask(
                port_, std::string("{\"cmd\":\"") + command + "\",\"id\":3,\"path\":\"" + n.path + "\"}");
            EXPECT_FALSE(runtime_ok(reply)) << command << " " << n.path;
            const std::string error = runtime_error(reply);
            EXPECT_EQ(error.rfind(std::string("unsafe path: ") + n.path + ": ", 0), 0u) << command << ": " << error;
            EXPECT_NE(error.find(n.reason), std::string::npos) << command << ": " << error;
            EXPECT_NE(error.find("which the runtime keeps; not replaced"), std::string::npos) << error;
        }
    EXPECT_EQ(runtime_tree_changes(before, runtime_tree(install_)), "") << "a file of the install changed";

    // The game's own files, given where the game keeps them when that is outside the install: the
    // files the session holds and has read are refused by what they are, wherever they lie.
    const JsonValue made = runtime_ask(port_, R"({"cmd":"event_ring_dump","id":4,"path":"ring.json"})");
    EXPECT_TRUE(runtime_ok(made)) << "a new file beside the program is made: " << runtime_error(made);
    EXPECT_TRUE(fs::is_regular_file(install_ / "ring.json"));
    const JsonValue again = runtime_ask(port_, R"({"cmd":"event_ring_dump","id":5,"path":"ring.json"})");
    EXPECT_TRUE(runtime_ok(again)) << "what the server made it may write again: " << runtime_error(again);
}

// The same game's files in a working folder of their own, outside the install: the disc the
// session has mounted, game.toml and the game's program are refused for what the runtime holds.
TEST(RuntimeFilesGameFolder, TheDiscGameTomlAndTheProgramAreRefusedForWhatHoldsThem) {
    TempDir dir;
    const fs::path work = dir.path() / "game";
    fs::create_directories(work / "cards");
    fs::copy_file(guest_artefact_path("exe_vblank_irq.exe"), work / "program.exe");
    std::ofstream(work / "game.toml") << "[game]\nname = \"Files\"\nexe = \"" << (work / "program.exe").string()
                                      << "\"\nentry_pc = \"80180000\"\n[recompiler]\nseeds = \"seeds.txt\"\n";
    std::ofstream(work / "game.iso", std::ios::binary) << std::string(32 * 2048, '\0');
    const int port = free_loopback_tcp_port();
    BackgroundChild run(std::vector<std::string>{
        "env", "-C", work.string(), "-u", "PSX_EXIT_HALT", "-u", "PSX_NO_LAUNCHER",
        child_program_in(dir.path() / "bin", std::string(PSX_TOOLS_DIR) + "/../psx-runtime-testrom"), "--debug-port",
        std::to_string(port), "--headless", "--no-launcher", "--game", (work / "game.toml").string(), "--disc",
        (work / "game.iso").string(), "--memcard-dir", (work / "cards").string()});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for_output("LISTENING on 127.0.0.1:" + std::to_string(port), CHILD_EVENT_CEILING_MS))
        << run.out() << run.err();
    runtime_ask(port, R"({"cmd":"mc_status","id":1})");  // answered once the game runs, its cards made
    const auto before = runtime_tree(work);
    for (const char* path : {"game.iso", "game.toml", "program.exe"}) {
        const JsonValue reply =
            runtime_ask(port, std::string(R"({"cmd":"screenshot_file","id":3,"path":")") + path + "\"}");
        EXPECT_FALSE(runtime_ok(reply)) << path;
        const std::string error = runtime_error(reply);
        EXPECT_EQ(error.rfind(std::string("unsafe path: ") + path + ": is ", 0), 0u) << error;
        EXPECT_TRUE(error.find("is open or mapped by the runtime") != std::string::npos ||
                    error.find("has read in this session") != std::string::npos)
            << error;
    }
    EXPECT_EQ(runtime_tree_changes(before, runtime_tree(work)), "");
    debug_client_exchange(port, "{\"cmd\":\"quit\",\"id\":9}\n");
    EXPECT_EQ(run.wait_exit(CHILD_EVENT_CEILING_MS), 0) << run.out() << run.err();
}

}  // namespace
