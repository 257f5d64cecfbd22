// A debug client's paths in a real run: psx-runtime-testrom runs a guest program that waits in its
// VBlank loop with the debug server up, and each of the fifteen commands that write a file the
// client names is sent the paths that must not be written through: a link in the working folder
// that leads out, "..", an absolute path, /dev/full, a dangling link, the memory card, a save-state
// slot, settings.toml, the mods store and the run report; then a named pipe, ".", a 600-character
// name and a write that fails part-way (the child runs under a file size limit). Every answer is
// ok:false with its reason; nothing outside the working folder changes, nor any file the runtime
// keeps. Then quit ends the run as SIGTERM does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/background_child.h"
#include "tests/support/debug_client.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/free_port.h"
#include "tests/support/guest_files.h"
#include "tests/support/json_value.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

JsonValue paths_ask(int port, const std::string& line) {
    JsonValue v;
    std::string error;
    const std::string reply = debug_client_exchange(port, line + "\n");
    EXPECT_TRUE(json_parse(reply, &v, &error)) << line.substr(0, 200) << " -> " << reply.substr(0, 300) << error;
    return v;
}

std::string paths_text(const JsonValue* v) { return v ? v->text : "<missing>"; }
std::string paths_ok(const JsonValue& reply) {
    const JsonValue* ok = reply.get("ok");
    return ok == nullptr || ok->kind != JsonValue::Kind::Bool ? "<missing>" : ok->boolean ? "true" : "false";
}

std::string paths_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Everything below root as it stands: files with their bytes, links with their targets, folders
// and pipes by kind.
std::map<std::string, std::string> paths_tree(const fs::path& root) {
    std::map<std::string, std::string> tree;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(root, ec))) return tree;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string name = fs::relative(p, root).string();
        const fs::file_status st = fs::symlink_status(p);
        if (fs::is_symlink(st))
            tree[name] = "link -> " + fs::read_symlink(p).string();
        else if (fs::is_regular_file(st))
            tree[name] = paths_file(p);
        else
            tree[name] = fs::is_directory(st) ? "<folder>" : "<special>";
    }
    return tree;
}

// How a command names its file, and whether it reaches the open in this run (the others stop
// earlier on a display that is off, an empty audio tap, a census that never ran).
struct PathCommand {
    const char* name;
    std::string key;     // "path", "dir" (overlay_dump) or "out" (ws_census)
    std::string extra;   // further arguments, with a leading comma
    bool reaches_open;
};

const std::vector<PathCommand>& path_commands() {
    static const std::vector<PathCommand> commands = {
        {"event_ring_dump", "path", "", true},
        {"dirty_insn_dump_file", "path", "", true},
        {"dirty_block_dump_file", "path", "", true},
        {"overlay_fp_dump", "path", "", true},
        {"overlay_dump", "dir", "", true},
        {"dump_buffer", "path", "", true},
        {"display_ring_get", "path", ",\"frame\":0", false},
        {"display_ring_aux", "path", ",\"frame\":0", false},
        {"screenshot", "path", "", false},
        {"screenshot_file", "path", "", false},
        {"screenshot_hires", "path", "", false},
        {"wide_shot", "path", "", false},
        {"wide_full", "path", "", false},
        {"ws_census", "out", ",\"start\":0,\"end\":100000", false},
        {"audio_wav", "path", ",\"tap\":0", false},
    };
    return commands;
}

std::string json_quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
}

std::string request_of(const PathCommand& c, const std::string& path) {
    return std::string("{\"cmd\":\"") + c.name + "\",\"id\":7" + c.extra + ",\"" + c.key + "\":" + json_quoted(path) +
           "}";
}

// The failure text of a reply; audio_wav answers under "err".
std::string error_of(const JsonValue& reply) {
    if (const JsonValue* e = reply.get("error")) return e->text;
    if (const JsonValue* e = reply.get("err")) return e->text;
    return "<no error>";
}

class ClientPathsRun : public testing::Test {
protected:
    void SetUp() override {
        work_ = dir_.path() / "work";
        outside_ = dir_.path() / "outside";
        fs::create_directories(work_ / "shots");
        fs::create_directories(work_ / "cards");
        fs::create_directories(outside_);
        std::ofstream(outside_ / "victim.txt") << "the user's own file\n";
        fs::create_directory_symlink(outside_, work_ / "out_link");
        fs::create_symlink(outside_ / "victim.txt", work_ / "victim_link.png");
        fs::create_symlink(outside_ / "none.png", work_ / "dangling.png");
        fs::create_symlink("none_here.png", work_ / "dangling_in.png");
        std::ofstream(work_ / "shots" / "kept.png") << "a picture";
        fs::create_symlink("shots/kept.png", work_ / "shots_file_link.png");
        fs::create_symlink("/dev/full", work_ / "full_link");
        ASSERT_EQ(mkfifo((work_ / "fifo.png").c_str(), 0644), 0);
        std::ofstream(work_ / "game.toml") << "[game]\nname = \"Paths\"\nexe = \""
                                           << guest_artefact_path("exe_vblank_irq.exe")
                                           << "\"\nentry_pc = \"80180000\"\n[recompiler]\nseeds = \"seeds.txt\"\n";
        std::ofstream(work_ / "game.iso", std::ios::binary) << std::string(32 * 2048, '\0');
        const std::string runtime =
            child_program_in(work_ / "bin", std::string(PSX_TOOLS_DIR) + "/../psx-runtime-testrom");
        std::ofstream(work_ / "bin" / "settings.toml") << "# the user's settings\n";
        port_ = free_loopback_tcp_port();
        {
            // The child keeps the limit: a write past it fails with EFBIG (a card, 128 KiB, fits).
            FileSizeLimit limit(256 * 1024);
            run_ = std::make_unique<BackgroundChild>(std::vector<std::string>{
                "env", "-C", work_.string(), "-u", "PSX_EXIT_HALT", "-u", "PSX_NO_LAUNCHER", runtime, "--debug-port",
                std::to_string(port_), "--headless", "--no-launcher", "--game", (work_ / "game.toml").string(),
                "--disc", (work_ / "game.iso").string(), "--memcard-dir", (work_ / "cards").string()});
        }
        ASSERT_TRUE(run_->started());
        ASSERT_TRUE(run_->wait_for_output("LISTENING on 127.0.0.1:" + std::to_string(port_), CHILD_EVENT_CEILING_MS))
            << run_->out() << run_->err();
    }

    TempDir dir_;
    fs::path work_, outside_;
    int port_ = 0;
    std::unique_ptr<BackgroundChild> run_;
};

TEST_F(ClientPathsRun, EveryPathCommandRefusesWhatItMustNotWriteAndSaysWhy) {
    // The card the run keeps, as the server reports it, and the slot folder beside the cards.
    const JsonValue cards = paths_ask(port_, R"({"cmd":"mc_status","id":1})");
    ASSERT_NE(cards.get("slot0"), nullptr);
    const fs::path card = paths_text(cards.get("slot0")->get("path"));
    ASSERT_TRUE(fs::exists(card)) << card;
    const std::string card_rel = fs::relative(fs::weakly_canonical(card), fs::weakly_canonical(work_)).string();
    ASSERT_EQ(card_rel.rfind("cards/", 0), 0u) << card_rel;
    fs::create_symlink(fs::weakly_canonical(card), work_ / "card_link.png");
    fs::create_directories(work_ / "bin" / "mods");
    fs::create_directories(work_ / "cards" / "scph1001");
    std::ofstream(work_ / "cards" / "scph1001" / "state_DEADBEEF_slot01.pst") << "another game's slot";
    const std::string slot = "cards/openbios/state_80180000_slot00.pst";

    const auto outside_before = paths_tree(outside_);
    const auto cards_before = paths_tree(work_ / "cards");
    const auto bin_before = paths_tree(work_ / "bin");
    const bool report_before = fs::exists(work_ / "psx_last_run_report.json");

    struct Refusal {
        std::string path, reason;
        bool same_for_folder;  // overlay_dump, which makes a folder there, gives the same refusal
    };
    const std::vector<Refusal> refusals = {
        {"out_link/x.png", "leads outside the folder", true},
        {"victim_link.png", "leads outside the folder", true},
        {"../outside/x.png", "leads outside the folder", true},
        {(outside_ / "x.png").string(), "leads outside the folder", true},
        {"/dev/full", "leads outside the folder", true},
        {"full_link", "leads outside the folder", true},
        {"dangling.png", "leads outside the folder", true},
        {"dangling_in.png", "is a link to nothing; not followed", false},
        {"shots_file_link.png", "is a symbolic link; not followed", false},
        {card_rel, "is memory card 1, which the runtime keeps", false},
        {"card_link.png", "leads to memory card 1, which the runtime keeps", false},
        {slot, "is save-state slot 0, which the runtime keeps", false},
        {"cards/openbios/state_DEADBEEF_slot03.pst", "is in the save-state slot folder", true},
        {"cards/scph1001/new.png", "is in a save-state slot folder", true},
        {"bin/settings.toml", "which the runtime keeps; not replaced", true},
        {"bin/mods/x.png", "is in the install folder", true},
        {"psx_last_run_report.json", "is the run report, which the runtime keeps", true},
    };
    for (const PathCommand& c : path_commands())
        for (const Refusal& r : refusals) {
            const JsonValue reply = paths_ask(port_, request_of(c, r.path));
            EXPECT_EQ(paths_ok(reply), "false") << c.name << " " << r.path;
            const std::string error = error_of(reply);
            if (std::string(c.name) != "overlay_dump" || r.same_for_folder) {
                EXPECT_EQ(error.rfind("unsafe path: " + r.path + ": ", 0), 0u) << c.name << " " << r.path << ": " << error;
                EXPECT_NE(error.find(r.reason), std::string::npos) << c.name << " " << r.path << ": " << error;
            }
        }

    // What exists but cannot be written: each command that gets as far as opening says why.
    const std::string long_name(600, 'n');
    struct Failure {
        std::string path, reason, folder_reason;  // folder_reason: overlay_dump's ("" skips it)
    };
    // A name of 300 characters fits the 511 of most commands but no file system's 255; the event
    // ring's command takes paths of 255 characters at most, so for it the whole path is too long.
    const std::string long_component = "shots/" + long_name.substr(0, 300) + ".png";
    const std::vector<Failure> failures = {
        {"fifo.png", "fifo.png: is a named pipe (FIFO)", "fifo.png: is not a folder"},
        {".", ".: is a folder, not a file", ""},
        {long_name, "the path is longer than", "the path is longer than"},
        {long_component, long_component + ": the name is too long", long_component + ": the name is too long"},
    };
    for (const PathCommand& c : path_commands()) {
        if (!c.reaches_open) continue;
        const bool folder = std::string(c.name) == "overlay_dump";
        for (const Failure& f : failures) {
            std::string reason = folder ? f.folder_reason : f.reason;
            if (reason.empty()) continue;
            if (std::string(c.name) == "event_ring_dump" && f.path == long_component) reason = "longer than 255";
            const JsonValue reply = paths_ask(port_, request_of(c, f.path));
            EXPECT_EQ(paths_ok(reply), "false") << c.name << " " << f.path.substr(0, 40);
            EXPECT_NE(error_of(reply).find(reason), std::string::npos)
                << c.name << " " << f.path.substr(0, 40) << ": " << error_of(reply);
        }
    }

    // The paths that may be written still are, below the working folder, links within it included.
    fs::create_directory_symlink("shots", work_ / "shots_link");
    for (const char* name : {"event_ring_dump", "dirty_insn_dump_file", "dirty_block_dump_file", "overlay_fp_dump"}) {
        const PathCommand& c = *std::find_if(path_commands().begin(), path_commands().end(),
                                             [&](const PathCommand& p) { return p.name == std::string(name); });
        const std::string path = std::string("shots_link/") + name + ".out";
        const JsonValue reply = paths_ask(port_, request_of(c, path));
        EXPECT_EQ(paths_ok(reply), "true") << name << ": " << error_of(reply);
        EXPECT_TRUE(fs::is_regular_file(work_ / "shots" / (std::string(name) + ".out"))) << name;
    }

    // A census that has recorded nothing (the guest draws nothing) is a census of no rows: the
    // file it names holds the header alone.
    const JsonValue census =
        paths_ask(port_, R"({"cmd":"ws_census","id":6,"start":0,"end":100,"out":"shots/census.csv"})");
    EXPECT_EQ(paths_ok(census), "true") << error_of(census);
    EXPECT_TRUE(fs::is_regular_file(work_ / "shots" / "census.csv"));

    // A write that fails part-way (the VRAM window's picture, 369 KB stored, past the child's file
    // size limit) is a failure with its reason, not a success.
    const JsonValue cut = paths_ask(port_, R"({"cmd":"dump_buffer","id":3,"path":"shots/buffer.png"})");
    EXPECT_EQ(paths_ok(cut), "false") << "a picture cut at 256 KiB was reported written";
    EXPECT_NE(error_of(cut).find("shots/buffer.png: writing failed: File too large"), std::string::npos)
        << error_of(cut);

    EXPECT_EQ(paths_tree(outside_), outside_before) << "nothing outside the working folder changes";
    EXPECT_EQ(paths_tree(work_ / "cards"), cards_before) << "the cards and slots stay as they were";
    EXPECT_EQ(paths_tree(work_ / "bin"), bin_before) << "settings.toml and the mods store stay as they were";
    EXPECT_EQ(fs::exists(work_ / "psx_last_run_report.json"), report_before);
    EXPECT_EQ(paths_file(outside_ / "victim.txt"), "the user's own file\n");

    // quit ends the run through the shutdown step, as SIGTERM does: status 0 and the report.
    EXPECT_EQ(debug_client_exchange(port_, "{\"cmd\":\"quit\",\"id\":9}\n"), "{\"id\":9,\"ok\":true}\n");
    EXPECT_EQ(run_->wait_exit(CHILD_EVENT_CEILING_MS), 0) << run_->out() << run_->err();
    JsonValue report;
    std::string error;
    ASSERT_TRUE(json_parse(paths_file(work_ / "psx_last_run_report.json"), &report, &error)) << error;
    EXPECT_EQ(paths_text(report.get("exit_origin")), "tcp_quit");
    EXPECT_EQ(paths_tree(outside_), outside_before);
}

// A name swapped between a plain file, a link to memory card 1 and a hard link of it while the
// client writes it, a thousand times: the card keeps its bytes and its name, whatever the check
// saw, because the write replaces the name inside the folder it checked and never opens it.
TEST_F(ClientPathsRun, ALinkSwappedBetweenTheCheckAndTheWriteNeverReplacesTheCard) {
    const JsonValue cards = paths_ask(port_, R"({"cmd":"mc_status","id":1})");
    ASSERT_NE(cards.get("slot0"), nullptr);
    const fs::path card = fs::weakly_canonical(paths_text(cards.get("slot0")->get("path")));
    const std::string card_before = paths_file(card);
    ASSERT_EQ(card_before.size(), 131072u);
    struct stat card_st {};
    ASSERT_EQ(stat(card.c_str(), &card_st), 0);

    // A link within the working folder, which a resolution beneath it would follow.
    const fs::path card_inside = fs::relative(card, fs::weakly_canonical(work_));
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        std::error_code ec;
        for (unsigned turn = 0; !stop.load(); turn++) {
            const fs::path next = work_ / "swap.next";
            fs::remove(next, ec);
            if (turn % 3 == 0) std::ofstream(next) << "plain";
            else if (turn % 3 == 1) fs::create_symlink(card_inside, next, ec);
            else fs::create_hard_link(card, next, ec);
            fs::rename(next, work_ / "swap.png", ec);
        }
    });
    int written = 0, refused = 0;
    for (int i = 0; i < 1000; i++) {
        const JsonValue reply = paths_ask(port_, R"({"cmd":"event_ring_dump","id":5,"path":"swap.png"})");
        (paths_ok(reply) == "true" ? written : refused)++;
    }
    stop.store(true);
    swapper.join();
    std::printf("[ link swap ] %d written, %d refused\n", written, refused);
    EXPECT_EQ(written + refused, 1000);
    EXPECT_EQ(paths_file(card), card_before) << "the card was written through the swapped name";
    struct stat after {};
    ASSERT_EQ(lstat(card.c_str(), &after), 0);
    EXPECT_TRUE(S_ISREG(after.st_mode));
    EXPECT_EQ(after.st_ino, card_st.st_ino) << "the card's own name still holds the card";
    EXPECT_EQ(paths_file(outside_ / "victim.txt"), "the user's own file\n");
}

// A full disk while a user's own 200 KB picture is replaced: the command fails with its reason and
// the picture is whole, with no temporary left beside it.
TEST_F(ClientPathsRun, AFullDiskLeavesTheOldFileWhole) {
    const std::string picture(200 * 1024, 'p');
    std::ofstream(work_ / "shots" / "photo.png", std::ios::binary) << picture;
    const JsonValue cut = paths_ask(port_, R"({"cmd":"dump_buffer","id":3,"path":"shots/photo.png"})");
    EXPECT_EQ(paths_ok(cut), "false");
    EXPECT_NE(error_of(cut).find("shots/photo.png: writing failed: File too large"), std::string::npos) << error_of(cut);
    EXPECT_EQ(paths_file(work_ / "shots" / "photo.png"), picture) << "the picture was cut";
    int leftovers = 0;
    for (const auto& entry : fs::directory_iterator(work_ / "shots"))
        leftovers += entry.path().filename().string().find(".part-") != std::string::npos;
    EXPECT_EQ(leftovers, 0);
    // A write that fits still replaces it whole.
    const JsonValue fits = paths_ask(port_, R"({"cmd":"event_ring_dump","id":4,"path":"shots/photo.png"})");
    EXPECT_EQ(paths_ok(fits), "true") << error_of(fits);
    EXPECT_NE(paths_file(work_ / "shots" / "photo.png"), picture);
}

}  // namespace
