// The savestate tests' machine: the test backend booted with the state_lockstep guest program,
// the machine's digests gathered into one comparable record, and a reader and writer of a
// state blob's section records so tests can take a blob apart and put a changed one together.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/guest_cpu_context.h"

// What the tests compare: every digest the netplay peers and the self-check use.
struct MachineDigests {
    uint32_t core, av, spu, aux, baseline_ext, master, sio[5];
    bool operator==(const MachineDigests& other) const;
    bool operator!=(const MachineDigests& other) const { return !(*this == other); }
};
MachineDigests machine_digests(const GuestCpuContext* ctx);
std::string describe(const MachineDigests& d);

// Fresh machine (test backend, SPU) with the program loaded and not yet run; false with error.
bool state_machine_boot(const char* program, std::string* error);
// A fresh machine with nothing loaded: what a state load starts from.
bool state_machine_reset(std::string* error);

enum : uint32_t { STATE_TEST_BIOS = 0x1B105C0D, STATE_TEST_ENTRY = 0x80010000 };

// One section record of a blob, payload included.
struct BlobSection {
    uint32_t id;
    uint32_t compressed;
    std::vector<uint8_t> payload;
};
struct ParsedBlob {
    std::vector<uint8_t> header;  // 36 bytes
    std::vector<BlobSection> sections;
};
// False when the blob's records do not add up.
bool blob_parse(const std::vector<uint8_t>& blob, ParsedBlob* out);
// The blob again, with the header's section count set to the sections present.
std::vector<uint8_t> blob_build(const ParsedBlob& parsed);
BlobSection* blob_find(ParsedBlob* parsed, uint32_t id);
void blob_remove(ParsedBlob* parsed, uint32_t id);
