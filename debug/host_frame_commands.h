// Handlers of the device commands that read the host frame (turbo loads, the turbo audio sink,
// load transitions, movie skipping, audio output), the root counters and the CD-ROM DMA
// history. Each is a row of the command table.
#pragma once

extern "C" {

void cmd_turbo_loads(int id, const char* request_json);
void cmd_turbo_audio_sink(int id, const char* request_json);
void cmd_load_transitions(int id, const char* request_json);
void cmd_fmv_state(int id, const char* request_json);
void cmd_audio_stats(int id, const char* request_json);
void cmd_timers_state(int id, const char* request_json);
void cmd_dma_cdrom_history(int id, const char* request_json);

}  // extern "C"
