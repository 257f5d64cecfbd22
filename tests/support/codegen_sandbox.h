// A private world for one setup-host test: HOME, the toolchain variables and the project root all
// point into a temporary directory, the host state and the children's environment overlay start
// empty, and the fake toolchain programs log into log.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "codecache/codegen_child.h"
#include "codecache/codegen_host_state.h"
#include "tests/support/fake_toolchain.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

struct CodegenSandbox {
    TempDir tmp;
    std::filesystem::path home, project, cache, log;
    std::vector<std::unique_ptr<ScopedEnv>> env;

    CodegenSandbox() {
        for (const char* var :
             {"VINTARO_TOOLCHAIN_CACHE", "VINTARO_DATA_HOME", "XDG_DATA_HOME", "VINTARO_TOOLCHAIN_DIR",
              "KROVANETH_TOOLCHAIN_DIR", "TOOLCHAIN_DIR", "GDR_TOOLCHAIN_DIR", "CMAKE", "PYTHON", "VINTARO_PYTHON",
              "VINTARO_TOOLCHAIN_MIN_VERSION", "VINTARO_TOOLCHAIN_SKIP_UPDATE", "LD_LIBRARY_PATH",
              "CMAKE_PREFIX_PATH", "ZLIB_ROOT", "APPIMAGE", "KROVANETH_PROJECT_ROOT", "GDR_PROJECT_ROOT",
              "KROVANETH_BUILD_DIR", "GDR_BUILD_DIR", "KROVANETH_FORCE_SETUP", "GDR_FORCE_SETUP",
              "KROVANETH_NO_FORWARD"})
            set(var, nullptr);
        home = tmp.path() / "home";
        project = tmp.path() / "project";
        cache = home / ".local/share/vintaro/toolchains/cmake-clang-v1";
        log = tmp.path() / "toolchain.log";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(project);
        set("HOME", home.c_str());
        set("FAKE_TOOLCHAIN_LOG", log.c_str());
        codegen_env_reset();
        g_codegen_host.config = nullptr;
        codegen_host_reset();
        codegen_copy(g_codegen_host.project_root, sizeof g_codegen_host.project_root, project.c_str());
    }
    ~CodegenSandbox() {
        codegen_env_reset();
        codegen_host_reset();
    }
    void set(const char* name, const char* value) { env.push_back(std::make_unique<ScopedEnv>(name, value)); }
    // Lines of the fake programs' log that start with program.
    std::vector<std::string> runs_of(const std::string& program) const {
        std::vector<std::string> out;
        for (const std::string& line : read_lines(log))
            if (line.rfind(program + " ", 0) == 0 || line == program) out.push_back(line);
        return out;
    }
};
