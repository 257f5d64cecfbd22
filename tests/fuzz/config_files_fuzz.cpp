// Fuzz target: bytes of any shape as game.toml and as settings.toml. The game reader may refuse
// with an exception (that is its contract) but never crash; the settings reader never throws, and
// whatever it accepted must be written back as a file it accepts again, both afresh and edited in
// place over the bytes themselves (or the bytes left as they were). The controller upsert edits
// the same bytes as game.toml text: the result parses, or the bytes stay.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecache/ps1_exe_parser.h"
#include "config/game_config.h"
#include "config/toml_document.h"
#include "config/user_settings.h"

namespace {

namespace fs = std::filesystem;

// One scratch directory for the whole run, with an executable for the header fallback and a
// marker so that relative paths resolve inside it. Memory-backed where there is such a file
// system: the writers sync every file they replace.
struct Scratch {
    fs::path dir;

    Scratch() {
        std::error_code ec;
        fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "psx-config-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) __builtin_trap();
        dir = pattern;
        std::ofstream(dir / ".gitignore");
        Krovaneth::PS1ExeHeader header{};
        std::memcpy(header.magic, "PS-X EXE", 8);
        header.initial_pc = 0x80010000;
        header.load_address = 0x80010000;
        header.payload_size = 0x800;
        std::vector<char> bytes(sizeof header + header.payload_size, 0);
        std::memcpy(bytes.data(), &header, sizeof header);
        std::ofstream(dir / "MAIN.EXE", std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& path, const uint8_t* data, size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scratch scratch;
    const fs::path game = scratch.dir / "game.toml";
    write_bytes(game, data, size);
    try {
        (void)KrovanethV4::load_game_config(game);
    } catch (const std::exception&) {
    }

    const fs::path settings = scratch.dir / "settings.toml";
    write_bytes(settings, data, size);
    KrovanethV4::UserSettings loaded = KrovanethV4::load_user_settings(settings);
    if (!loaded.parse_error) {
        const fs::path again = scratch.dir / "settings-again.toml";
        fs::remove(again);
        if (!KrovanethV4::save_user_settings(again, loaded)) __builtin_trap();
        if (KrovanethV4::load_user_settings(again).parse_error) __builtin_trap();
        const std::string bytes(reinterpret_cast<const char*>(data), size);
        if (!KrovanethV4::save_user_settings(settings, loaded)) {
            if (read_bytes(settings) != bytes) __builtin_trap();
        } else if (KrovanethV4::load_user_settings(settings).parse_error) {
            __builtin_trap();
        }
    }

    write_bytes(game, data, size);
    if (!KrovanethV4::upsert_game_toml_controller_bool(game, "multitap_analog", size % 2 == 0)) {
        if (read_bytes(game) != std::string(reinterpret_cast<const char*>(data), size)) __builtin_trap();
    } else {
        toml::value document;
        std::string error;
        if (!KrovanethV4::parse_toml_text(read_bytes(game), "game.toml", &document, &error)) __builtin_trap();
    }
    return 0;
}

// Starting points for the fixed-seed replay driver, which asks every target by this name.
std::vector<std::string> fuzz_seeds() {
    return {
        "[game]\nname = \"Grendavor\"\nexe = \"MAIN.EXE\"\ndiscs = [\"a.cue\"]\ndisc_crc = \"0xDEADBEEF\"\n"
        "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_aspect = \"16:9\"\n"
        "[recompiler]\nseeds = \"s.txt\"\nhot_funcs = [\"80010000\"]\nload_charge_batch = true\n"
        "[[recompiler.patch]]\nid = \"p\"\naddress = \"80010010\"\nexpected = \"0\"\nreplacement = \"1\"\n"
        "[load_accel.vsync_query]\nfunc = \"1\"\ncounter_addr = \"2\"\ngpustat_ptr_addr = \"3\"\n"
        "timer1_ptr_addr = \"4\"\ntimer1_cache_addr = \"5\"\nevent_horizon_sites = [\"6\"]\n"
        "[localization]\nlanguages = [{code = \"en\", label = \"English\"}]\n"
        "[runtime]\ndebug_port = 4530\ncontroller = \"dualshock\"\noverlay_capture_persist_dir = \"caps\"\n"
        "[[runtime.warm_cd_routes]]\narm_lba = 16\nlbas = [17, 18]\n"
        "[tolvani_timing]\nmode = \"easy\"\n[video]\nrenderer = \"vulkan\"\naspect_ratio = \"16:9\"\n"
        "[audio]\nbuffer_ms = 100\n[controller]\np1_mode = \"digital\"\nmultitap_port = 2\n",
        "# krovaneth user settings\n[video]\nrenderer          = \"opengl\"\nfullscreen = 1\nvsync = \"adaptive\"\n"
        "rewind_depth = 120\naspect_ratio = \"21:9\"\n[audio]\nfrequency = 48000\n[hotkeys]\nrewind_pad = 1272\n"
        "[netplay]\nplayer_name = \"A \\\"quoted\\\" \\u0001 name\"\n[memcard]\ndir = '/cards'\nenable2 = false\n"
        "[controller]\np1_device = \"keyboard\"\np2_mode = \"hybrid\"\np3_analog = false\ndeadzone = 4000\n"
        "[tolvani_timing]\nmode = \"Custom\"\nextra_late = 60\n",
        "a = [[1, 2], {b = '''x''''}, \"\"\"y\"\"\"\"]\nc.d.e = 1.5e3\n[x.\"y\".z]\nt = 1979-05-27T07:32:00Z\n",
    };
}
