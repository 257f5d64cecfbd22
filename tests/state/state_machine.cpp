// The savestate tests' machine and blob records.
#include "tests/state/state_machine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "audio_input/spu.h"
#include "codecache/ps1_exe_parser.h"
#include "core/dirty_ram.h"
#include "core/psx_icache.h"
#include "state/boot_state.h"
#include "state/netplay_state_digest.h"
#include "tests/support/guest_files.h"
#include "tests/test_rom/test_rom_machine.h"

// Gives the savestate tests a machine in a known starting state, a way to compare two machines,
// and a way to take a snapshot blob apart and put it together again. A boot is a reset followed by
// loading a guest program. Digests are gathered into one record that compares as a whole and
// prints for failure messages. A blob becomes a header and a list of sections, which a test can
// search, edit or shorten before building it back into bytes.
bool MachineDigests::operator==(const MachineDigests& o) const {
    return core == o.core && av == o.av && spu == o.spu && aux == o.aux && baseline_ext == o.baseline_ext &&
           master == o.master && std::equal(sio, sio + 5, o.sio);
}

// Only the core and master digests take the context; the others read the live devices, so call
// this while the machine is still in the state to be recorded. The five SIO parts are kept apart
// so that a mismatch shows where it lies.
MachineDigests machine_digests(const GuestCpuContext* ctx) {
    MachineDigests d{};
    d.core = netplay_core_digest(ctx);
    d.av = netplay_av_digest();
    d.spu = netplay_spu_digest();
    d.aux = netplay_aux_digest();
    d.baseline_ext = netplay_baseline_ext_digest();
    d.master = netplay_master_digest(ctx);
    NetplaySioDigestParts sio;
    netplay_sio_digest_parts(&sio);
    std::copy(sio.part, sio.part + 5, d.sio);
    return d;
}

std::string describe(const MachineDigests& d) {
    // The text is 129 characters at its longest, with eight digits for each value, so it fits.
    char text[200];
    std::snprintf(text, sizeof text, "core=%08X av=%08X spu=%08X aux=%08X ext=%08X master=%08X sio=%08X/%08X/%08X/%08X/%08X",
                  d.core, d.av, d.spu, d.aux, d.baseline_ext, d.master, d.sio[0], d.sio[1], d.sio[2], d.sio[3],
                  d.sio[4]);
    return text;
}

bool state_machine_reset(std::string* error) {
    if (!test_rom_machine_init(error)) return false;
    // What a session's bring-up resets besides the devices, so that every boot in the process
    // starts from the same machine.
    spu_init();
    psx_icache_reset();
    dirty_ram_reset_for_boot();
    psx_kernel_bless_reset_for_boot();
    return true;
}

// Returns false at the first step that fails; a program that does not parse is never loaded.
bool state_machine_boot(const char* program, std::string* error) {
    if (!state_machine_reset(error)) return false;
    const auto exe = Krovaneth::PS1ExeParser::parse_file(guest_artefact_path(std::string(program) + ".exe"), error);
    return exe.has_value() && test_rom_load_exe(*exe, error);
}

// Returns true only if the last payload ends exactly at the blob's end; a header alone gives no
// sections. The header's section count is not consulted. On failure the output may hold the
// sections read so far.
bool blob_parse(const std::vector<uint8_t>& blob, ParsedBlob* out) {
    if (blob.size() < BOOT_STATE_HEADER_BYTES) return false;
    out->header.assign(blob.begin(), blob.begin() + BOOT_STATE_HEADER_BYTES);
    out->sections.clear();
    size_t at = BOOT_STATE_HEADER_BYTES;
    while (at < blob.size()) {
        if (blob.size() - at < BOOT_STATE_RECORD_BYTES) return false;
        BootStateSection record;
        // Payloads of any length come before a record, so it may be unaligned and is copied out.
        std::memcpy(&record, blob.data() + at, sizeof record);
        at += sizeof record;
        // Compared with the bytes left, because adding a huge length to the offset could wrap
        // round.
        if (record.length > blob.size() - at) return false;
        out->sections.push_back({record.id, record.compressed,
                                 std::vector<uint8_t>(blob.begin() + long(at), blob.begin() + long(at + record.length))});
        at += record.length;
    }
    return true;
}

// The count and lengths are written from the actual sections, so an edited list still gives a
// consistent blob. The header must be full size, since the count is written into it.
std::vector<uint8_t> blob_build(const ParsedBlob& parsed) {
    std::vector<uint8_t> blob = parsed.header;
    const uint32_t count = uint32_t(parsed.sections.size());
    std::memcpy(blob.data() + offsetof(BootStateHeader, section_count), &count, 4);
    for (const BlobSection& s : parsed.sections) {
        const BootStateSection record = {s.id, s.compressed, s.payload.size()};
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
        blob.insert(blob.end(), bytes, bytes + sizeof record);
        blob.insert(blob.end(), s.payload.begin(), s.payload.end());
    }
    return blob;
}

// Returns the first match. The pointer goes into the vector, so adding or removing sections can
// invalidate it.
BlobSection* blob_find(ParsedBlob* parsed, uint32_t id) {
    for (BlobSection& s : parsed->sections)
        if (s.id == id) return &s;
    return nullptr;
}

// Removes every section with this id and keeps the order of the rest.
void blob_remove(ParsedBlob* parsed, uint32_t id) {
    auto& v = parsed->sections;
    v.erase(std::remove_if(v.begin(), v.end(), [id](const BlobSection& s) { return s.id == id; }), v.end());
}
