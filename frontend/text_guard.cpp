// Text image guard. The machine core keeps its own copy of what is registered, so the bytes read
// here are released once handed over.
#include "frontend/text_guard.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/user_file.h"
#include "core/dirty_ram.h"
#include "disc/iso_reader.h"

// Finds the executable's text, first in the local file and then on the disc, and registers it with
// the machine core as the reference image. arm_text_image_guard tries the two sources in that
// order and stops at the first that succeeds. Both skip the 2048-byte header and end in
// register_text. If neither gives more than a header, nothing is registered and a warning is
// printed.
static constexpr uint32_t kExeHeaderBytes = 2048;
static constexpr size_t kBootNameMax = 64;

static void register_text(uint32_t load_address, const uint8_t* bytes, uint32_t size, const char* source,
                          const char* name) {
    // The mask drops the top three address bits, so 0x80010000 is registered as physical
    // 0x00010000. The printed range keeps the address as given.
    dirty_ram_register_text_image(load_address & 0x1FFFFFFF, bytes, size);
    if (name)
        std::printf("krovaneth: text image guard armed (0x%08X..0x%08X, %s %s)\n", load_address, load_address + size,
                    source, name);
    else
        std::printf("krovaneth: text image guard armed (0x%08X..0x%08X, %s)\n", load_address, load_address + size,
                    source);
}

static bool arm_from_local_exe(const std::string& local_exe, uint32_t load_address) {
    std::string file;
    // A file with nothing after the header counts as a failure, which keeps the size subtraction
    // below from wrapping and sends the caller on to the disc.
    if (!user_file_read(local_exe.c_str(), &file, kTextImageReadCap) || file.size() <= kExeHeaderBytes) return false;
    const uint8_t* text = reinterpret_cast<const uint8_t*>(file.data()) + kExeHeaderBytes;
    register_text(load_address, text, uint32_t(file.size() - kExeHeaderBytes), "local EXE", nullptr);
    return true;
}

static std::string base_name(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string text_guard_boot_name(const char* system_cnf) {
    std::string lower(system_cnf);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    // The search uses the lowered copy, but the name is cut from the original at the same offset,
    // so its case survives: "BOOT = cdrom:\SLUS_000.01;1" gives "SLUS_000.01".
    const size_t at = lower.find("cdrom:");
    if (at == std::string::npos) return "";
    const char* p = system_cnf + at + 6;
    while (*p == '/' || *p == '\\') p++;
    std::string name;
    while (*p && !std::strchr("\t\n\r ;", *p) && name.size() <= kBootNameMax) name += *p++;
    return base_name(name);
}

static bool arm_from_disc(const std::string& local_exe, uint32_t load_address, const std::string& disc_path) {
    PS1::ISOReader reader;
    if (disc_path.empty() || !reader.Open(disc_path)) return false;
    PS1::ISOFileEntry entry;
    std::string candidate = local_exe.empty() ? "" : base_name(local_exe);
    if (candidate.empty() || !reader.FindFile(candidate, entry)) {
        // From here candidate doubles as the found flag: it is set again only when FindFile has
        // filled entry.
        candidate.clear();
        // Zeroed and read one byte short, so the text always ends in the NUL that the name parser
        // stops at.
        char cnf[2048] = {};
        if (reader.ReadFile("SYSTEM.CNF", reinterpret_cast<uint8_t*>(cnf), sizeof cnf - 1) > 0) {
            const std::string boot = text_guard_boot_name(cnf);
            if (!boot.empty() && reader.FindFile(boot, entry)) candidate = boot;
        }
    }
    if (candidate.empty() || entry.size <= kExeHeaderBytes || entry.size > kTextImageReadCap) return false;
    std::vector<uint8_t> whole(entry.size);
    const size_t got = reader.ReadFile(candidate, whole.data(), whole.size());
    if (got <= kExeHeaderBytes) return false;
    register_text(load_address, whole.data() + kExeHeaderBytes, uint32_t(got - kExeHeaderBytes), "disc",
                  candidate.c_str());
    return true;
}

void arm_text_image_guard(const std::string& local_exe, uint32_t load_address, const std::string& disc_path) {
    if (!local_exe.empty() && arm_from_local_exe(local_exe, load_address)) return;
    if (arm_from_disc(local_exe, load_address, disc_path)) return;
    std::printf(
        "krovaneth: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \xE2\x80\x94 native text "
        "dispatch will be conservative\n");
}
