// The install folder as a user meets it: the product started by its bare name through PATH from
// another folder finds its bundled BIOS beside its executable and keeps its memory cards there,
// never in the folder it was started from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/background_child.h"
#include "tests/support/cd_image_writer.h"
#include "tests/support/debug_client.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The copied program is started by file name alone, so argv[0] holds no folder and the program has
// to find its own location some other way. Files are then looked for in both folders.
TEST(InstallFolderRun, StartedThroughPathFromAnotherFolderUsesItsOwnFolder) {
    TempDir dir;
    // Only the second folder is created here, because env -C must be able to change into it; the
    // install folder is handed to child_program_copy_in.
    const fs::path install = dir.path() / "install", elsewhere = dir.path() / "elsewhere";
    fs::create_directories(elsewhere);
    const fs::path program = child_program_copy_in(install, std::string(PSX_TOOLS_DIR) + "/../psx-runtime-testrom");
    std::ofstream(dir.path() / "game.toml") << "[game]\nname = \"Path Test\"\nexe = \"" << PSX_GUEST_DIR
                                            << "/exe_vblank_irq.exe\"\n[recompiler]\nseeds = \"seeds.txt\"\n";
    const std::vector<uint8_t> image = cd_cooked_image(32);
    std::ofstream(dir.path() / "game.iso", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    // The install folder goes first in PATH, so the bare name finds this copy before any other. An
    // unset PATH gives a null pointer, hence the fallback list.
    const char* path = std::getenv("PATH");
    const int port = free_loopback_tcp_port();
    BackgroundChild run({"env", "-C", elsewhere.string(), "-u", "PSX_NO_LAUNCHER",
                         "PATH=" + install.string() + ":" + (path ? path : "/usr/bin:/bin"),
                         program.filename().string(), "--debug-port", std::to_string(port),
                         "--headless", "--no-launcher", "--game", (dir.path() / "game.toml").string(), "--disc",
                         (dir.path() / "game.iso").string()});
    ASSERT_TRUE(run.started());
    // The debug port accepts a connection only once this line is out, so the quit command has to
    // wait for it.
    ASSERT_TRUE(run.wait_for_output("LISTENING on 127.0.0.1:" + std::to_string(port), CHILD_EVENT_CEILING_MS))
        << run.out() << run.err();
    EXPECT_EQ(debug_client_exchange(port, "{\"cmd\":\"quit\",\"id\":9}\n"), "{\"id\":9,\"ok\":true}\n");
    EXPECT_EQ(run.wait_exit(CHILD_EVENT_CEILING_MS), 0) << run.out() << run.err();
    EXPECT_EQ(run.err().find("Bundled BIOS Missing"), std::string::npos) << run.err();
    // Checked after the exit, so files written during shutdown count too. The card must be present
    // here and absent there; either check alone would miss a card written to both folders.
    EXPECT_TRUE(fs::exists(install / "card1.mcd")) << run.out() << run.err();
    EXPECT_FALSE(fs::exists(elsewhere / "card1.mcd"));
    EXPECT_FALSE(fs::exists(elsewhere / "settings.toml"));
}

}  // namespace
