// psx-exe-run: runs a PS-X EXE on the test backend for a number of frames and writes what the
// console displays.
//
//   psx-exe-run PROGRAM.exe --frames N [--png OUT.png] [--vram OUT.bin]
//
// The machine boots our test ROM, whose kernel enters the program as the BIOS would (entry, gp
// and sp from the header). After N VBlanks the displayed picture (the display area the GPU
// reports, as RGB) goes to OUT.png and the raw 1 MiB VRAM to OUT.bin. Exit statuses are the
// runtime's (core/run_status.h): 0 on success; 2 for bad arguments (an output naming the program
// among them) or an unreadable or invalid program (one whose entry point lies outside its code
// too); 1 when the machine cannot start, the program jumps where no code is, the run stops on a
// fatal error or an output cannot be written; 3 when the program stopped on an instruction the
// interpreter does not run. Every failure says why in one line on stderr.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "base/atomic_file.h"
#include "base/guest_cpu_context.h"
#include "codecache/ps1_exe_parser.h"
#include "core/run_status.h"
#include "core/traps.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/freeze_heartbeat.h"
#include "gpu/gpu.h"
#include "tests/test_rom/test_rom_machine.h"

namespace {

struct Options {
    std::string program;
    uint32_t frames = 0;
    std::string png;
    std::string vram;
};

constexpr const char* kUsage = "usage: psx-exe-run PROGRAM.exe --frames N [--png OUT.png] [--vram OUT.bin]";

int usage_error(const char* problem) {
    std::fprintf(stderr, "psx-exe-run: %s\n%s\n", problem, kUsage);
    return PSX_EXIT_USAGE;
}

bool parse_frames(const char* text, uint32_t* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || text[0] == '-' || v == 0 || v > 1000000) return false;
    *out = uint32_t(v);
    return true;
}

// 0 when the arguments are complete; otherwise the exit status of the message already printed.
int parse_options(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--frames") {
            if (!has_value || !parse_frames(argv[++i], &o->frames))
                return usage_error("--frames needs a whole number from 1 to 1000000");
        } else if (arg == "--png") {
            if (!has_value) return usage_error("--png needs a file name");
            o->png = argv[++i];
        } else if (arg == "--vram") {
            if (!has_value) return usage_error("--vram needs a file name");
            o->vram = argv[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            return usage_error(("unknown option " + arg).c_str());
        } else if (o->program.empty()) {
            o->program = arg;
        } else {
            return usage_error("only one program can be run");
        }
    }
    if (o->program.empty()) return usage_error("no program given");
    if (o->frames == 0) return usage_error("--frames is required");
    for (const std::string* out : {&o->png, &o->vram}) {
        std::error_code ec;
        if (!out->empty() && std::filesystem::equivalent(*out, o->program, ec))
            return usage_error((*out + " is the program itself; name another output file").c_str());
    }
    return 0;
}

// Both outputs go through the runtime's one file writer, so a failed write or close is reported
// whatever the file is (a full disk, /dev/full) and an earlier file survives a failed write.
bool write_file(const std::string& path, const void* data, size_t bytes, std::string* error) {
    AtomicFileFailure failure;
    const int rc = atomic_file_write(path.c_str(), data, bytes, &failure);
    if (rc == 0) return true;
    char why[160];
    *error = "cannot write " + path + ": " + atomic_file_describe(rc, failure, why, sizeof why);
    return false;
}

bool write_png(const std::string& path, std::string* error) {
    std::vector<uint8_t> rgb(size_t(GPU_DISPLAY_MAX_WIDTH) * GPU_DISPLAY_MAX_HEIGHT * 3);
    GpuDisplayInfo info{};
    if (gpu_display_read_rgb(rgb.data(), int(rgb.size()), &info) < 0 || info.width <= 0 || info.height <= 0) {
        *error = "the GPU reports no display area to write";
        return false;
    }
    int length = 0;
    unsigned char* png = stbi_write_png_to_mem(rgb.data(), info.width * 3, info.width, info.height, 3, &length);
    if (png == nullptr || length <= 0) {
        std::free(png);
        *error = "cannot encode the picture for " + path;
        return false;
    }
    const bool written = write_file(path, png, size_t(length), error);
    std::free(png);
    return written;
}

// What a jump to where no code is says in the run files: what this tool was running.
std::string s_dispatch_hint;

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (const int status = parse_options(argc, argv, &o); status != 0) return status;

    std::string error;
    const auto exe = Krovaneth::PS1ExeParser::parse_file(o.program, &error);
    if (!exe) {
        std::fprintf(stderr, "psx-exe-run: %s: %s\n", o.program.c_str(), error.c_str());
        return PSX_EXIT_USAGE;
    }
    // The parser's warning is printed only for a program that runs: a refusal is one line.
    const std::string warning = error;
    error.clear();
    if (!test_rom_machine_init(&error)) {
        std::fprintf(stderr, "psx-exe-run: %s\n", error.c_str());
        return PSX_EXIT_FATAL;
    }
    if (!test_rom_load_exe(*exe, &error)) {
        std::fprintf(stderr, "psx-exe-run: %s: %s\n", o.program.c_str(), error.c_str());
        return PSX_EXIT_USAGE;
    }
    if (!warning.empty()) std::fprintf(stderr, "psx-exe-run: %s: warning: %s\n", o.program.c_str(), warning.c_str());

    // A fatal stop's run files are named after this tool and say what it was doing.
    freeze_heartbeat_start("psx-exe-run");
    s_dispatch_hint = "psx-exe-run: the program jumped where no code is, running " + o.program + " for " +
                      std::to_string(o.frames) + " frames";
    trap_set_unknown_dispatch_hint(s_dispatch_hint.c_str());
    static GuestCpuContext ctx;  // outlives the run loop's non-local exits
    const uint32_t ran = test_rom_run_frames(&ctx, o.frames);
    // A run that ends before its frames stopped on an instruction the interpreter does not run or
    // jumped where no code is (the program's failures), or returned to address 0 (a program may end
    // so; the outputs then show the machine when it ended).
    if (ran < o.frames) {
        if (run_stop_failed()) psx_fatal_stop(run_stop_text(), PSX_EXIT_GUEST_STOPPED);
        const uint64_t lost = psx_unknown_dispatch_count();
        if (lost > 0) {
            PsxUnknownDispatchRecord last{};
            psx_unknown_dispatch_get(uint32_t(lost - 1), &last);
            std::fprintf(stderr,
                         "psx-exe-run: %s: the run ended after %u of %u frames: the program jumped to 0x%08X, where "
                         "no code is\n",
                         o.program.c_str(), ran, o.frames, last.addr);
            return PSX_EXIT_FATAL;
        }
        std::printf("psx-exe-run: the program returned after %u of %u frames\n", ran, o.frames);
    }

    if (!o.vram.empty() && !write_file(o.vram, gpu_get_vram(), GPU_VRAM_BYTES, &error)) {
        std::fprintf(stderr, "psx-exe-run: %s\n", error.c_str());
        return PSX_EXIT_FATAL;
    }
    if (!o.png.empty() && !write_png(o.png, &error)) {
        std::fprintf(stderr, "psx-exe-run: %s\n", error.c_str());
        return PSX_EXIT_FATAL;
    }
    return PSX_EXIT_OK;
}
