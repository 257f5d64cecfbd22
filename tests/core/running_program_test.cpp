// The running program and the AppImage it may run from: APPIMAGE is believed only for a program
// that runs from inside that image's own mount, never because the variable is set.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/running_program.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(RunningProgram, IsTheKernelsRecordOfTheExecutable) {
    char real[PATH_MAX];
    ASSERT_NE(realpath("/proc/self/exe", real), nullptr);
    EXPECT_EQ(running_program_path(), std::string(real));
}

TEST(RunningProgram, AnInheritedAppImageIsNotBelieved) {
    TempDir dir;
    const std::filesystem::path image = dir.path() / "Game.AppImage";
    std::ofstream(image) << "not an image";
    const std::string program_dir = std::filesystem::path(running_program_path()).parent_path().string();
    struct Case {
        const char* name;
        const char* appimage;
        const char* appdir;
    };
    // The program does lie inside "/" and its own folder, but neither is a mount of the image.
    const Case cases[] = {
        {"APPIMAGE alone", image.c_str(), nullptr},
        {"APPIMAGE naming nothing", "/nonexistent/Game.AppImage", program_dir.c_str()},
        {"APPDIR the whole file system", image.c_str(), "/"},
        {"APPDIR the program's own folder", image.c_str(), program_dir.c_str()},
        {"APPDIR a folder the program is not in", image.c_str(), dir.path().c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv appimage("APPIMAGE", c.appimage);
        ScopedEnv appdir("APPDIR", c.appdir);
        EXPECT_EQ(running_appimage(), "");
    }
}

}  // namespace
