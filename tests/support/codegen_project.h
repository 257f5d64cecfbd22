// A generator project for the setup host's tests: game.toml, a fake generator at
// krovaneth/krovaneth_cli.py and, on request, the generated sources and a build directory.
//
// The fake generator speaks the JSON-lines protocol: it appends its interpreter and arguments to
// args.txt (one per line, then "--"), copies the lines of output.txt to its standard output, and
// for "rebuild" writes the product executable named by --build-dir and --exe-basename unless
// no-product exists; it exits with the number in exit.txt (0 when absent).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecache/codegen_rebuild.h"
#include "config/game_config.h"
#include "tests/support/codegen_sandbox.h"

struct CodegenProject {
    // The game's serial in game.toml, and the generated dispatch source named after it.
    static constexpr const char* kSerial = "SLUS-01234";
    static constexpr const char* kGameSource = "generated/SLUS_012.34_dispatch.c";
    std::filesystem::path root;

    // Also installs the configuration's serial reader, as the runtime's start-up does.
    explicit CodegenProject(const std::filesystem::path& dir) : root(dir) {
        codegen_set_serial_reader(KrovanethV4::game_config_read_serial);
        std::filesystem::create_directories(root / "krovaneth");
        std::ofstream(root / "game.toml") << "[game]\nid = \"" << kSerial << "\"\n";
        write_python_script(root / "krovaneth/krovaneth_cli.py",
                            "import os, sys\n"
                            "here = os.path.dirname(os.path.abspath(__file__))\n"
                            "with open(os.path.join(here, 'args.txt'), 'a') as f:\n"
                            "    f.write('\\n'.join([sys.executable] + sys.argv) + '\\n--\\n')\n"
                            "out = os.path.join(here, 'output.txt')\n"
                            "if os.path.exists(out):\n"
                            "    sys.stdout.write(open(out).read()); sys.stdout.flush()\n"
                            "if sys.argv[1] == 'rebuild' and not os.path.exists(os.path.join(here, 'no-product')):\n"
                            "    a = sys.argv\n"
                            "    d = a[a.index('--build-dir') + 1]\n"
                            "    os.makedirs(d, exist_ok=True)\n"
                            "    open(os.path.join(d, a[a.index('--exe-basename') + 1]), 'w').close()\n"
                            "code = os.path.join(here, 'exit.txt')\n"
                            "sys.exit(int(open(code).read()) if os.path.exists(code) else 0)\n");
    }
    void add_generated_sources() const {
        std::filesystem::create_directories(root / "generated");
        std::filesystem::create_directories(root / "krovaneth/generated");
        std::ofstream(root / kGameSource) << "\n";
        std::ofstream(root / "krovaneth/generated/OpenBIOS_dispatch.c") << "\n";
    }
    void set_output(const std::string& lines, int exit_code = 0) const {
        std::ofstream(root / "krovaneth/output.txt") << lines;
        std::ofstream(root / "krovaneth/exit.txt") << exit_code;
    }
    // The argument vectors of every run so far, the interpreter first.
    std::vector<std::vector<std::string>> runs() const {
        std::vector<std::vector<std::string>> all(1);
        for (const std::string& line : read_lines(root / "krovaneth/args.txt")) {
            if (line == "--")
                all.emplace_back();
            else
                all.back().push_back(line);
        }
        all.pop_back();
        return all;
    }
};
