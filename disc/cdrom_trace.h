// CD-ROM diagnostics: the register trace, command and sector histories, sector timing records,
// probe counters and the netplay bisect lines, and the debug state copy. The controller calls
// these at every event; none of them changes what the guest sees.
#pragma once

#include <cstdint>

// Register-trace kinds.
enum : uint8_t {
    CDROM_TRACE_READ = 'R',
    CDROM_TRACE_WRITE = 'W',
    CDROM_TRACE_COMMAND = 'C',
    CDROM_TRACE_QUEUED = 'Q',
    CDROM_TRACE_INTERRUPT = 'I',
    CDROM_TRACE_RAISED = 'F',
    CDROM_TRACE_MASKED = 'f',
    CDROM_TRACE_INIT = 'N',
    CDROM_TRACE_SECTOR = 'S',
    CDROM_TRACE_KEPT_OUT = 's',
    CDROM_TRACE_OVERRUN = 'O',
    CDROM_TRACE_INT1_REPLACED = 'P',
    CDROM_TRACE_DMA_WORD = 'D',
};

// Flags of a sector timing record.
enum : uint8_t {
    CDROM_TIMING_DATA = 0x01,
    CDROM_TIMING_DMA_REFILL = 0x02,
    CDROM_TIMING_PENDED = 0x04,
    CDROM_TIMING_LOST = 0x08,
    CDROM_TIMING_ARMED = 0x10,
    CDROM_TIMING_EXPOSED = 0x20,
};

enum CdromProbe {
    CDROM_PROBE_READ_START,
    CDROM_PROBE_PAUSE,
    CDROM_PROBE_SEEK,
    CDROM_PROBE_MOTOR,
    CDROM_PROBE_STOP,
};

// Register trace; cdrom_trace_reset clears it with the command and sector histories.
void cdrom_trace_record(uint8_t kind, uint32_t address, uint32_t value, uint8_t width);
void cdrom_trace_reset(void);
uint64_t cdrom_trace_sequence(void);

void cdrom_command_history_record(uint8_t kind, uint8_t cmd, const uint8_t* params, int count);
// One sector read: the bytes delivered (a ring slot's, or the user data of a sector kept out).
void cdrom_sector_history_record(int32_t lba, uint32_t bytes, const uint8_t* preview, int entered_ring,
                                 int xa_decoded, int kept_out);

// Sector timing: the schedule of the next sector (0: none), a record per sector read, and the
// records of the pended INT1 and the INT1 last set.
void cdrom_timing_schedule(uint64_t due);
int64_t cdrom_timing_open(int32_t lba);
void cdrom_timing_flag(int64_t seq, uint8_t flags);
void cdrom_timing_arm(int64_t seq);
void cdrom_timing_pend(int64_t seq);      // marks an older pended record lost
int64_t cdrom_timing_pended(void);
void cdrom_timing_forget_pended(void);
void cdrom_timing_expose(void);           // IRQ 2 raised for an INT1
void cdrom_probe_count(CdromProbe probe, uint32_t cycles);

// Netplay bisect lines ("ISSUE", "QUEUE", "DONE") and the read-start line.
void cdrom_bisect_command(const char* label, uint8_t cmd, const uint8_t* params, int count);
void cdrom_bisect_read_start(uint32_t first_period);

// What the bisect lines ask of the layers above the drive: whether to print the command lines
// now, the netplay tick, whether a rollback is replaying, the cycles since the last VBlank. Until
// the runtime's wiring installs the real table nothing asks for the lines and the rest answer 0.
struct CdromBisectHooks {
    int (*active)(void);
    uint32_t (*sim_tick)(void);
    int (*resimulating)(void);
    uint32_t (*cycles_since_vblank)(void);
};
// Installs a table (every entry set); null puts the neutral one back.
void cdrom_bisect_hooks_install(const CdromBisectHooks* table);
