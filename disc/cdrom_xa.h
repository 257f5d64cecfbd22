// CD-ROM sound: XA-ADPCM sectors met during a data read and CD audio tracks started by Play, both
// pushed into the SPU's CD audio input as 44,100 Hz stereo frames.
#pragma once

#include <cstdint>

extern "C" {
// 1 while the last decoded sector began or continued an XA stream.
int cdrom_xa_stream_active(void);
}

// Histories to 0, stream identity to 0xFF, stream inactive.
void reset_xa_state(void);
// Clears the playing flag, track, countdown and the owed end-of-track interrupt.
void stop_cd_audio(void);
// Plays from lba in track, the first sector one single-speed sector period from now.
void start_cd_audio(int32_t lba, int32_t track);
// Every sector read: raw is the 2,352-byte sector, info the header mode byte and the subheader's
// file, channel, submode and coding. 1 when the sector was consumed as XA audio.
int maybe_deliver_xa_audio(const uint8_t* raw, int32_t lba, const uint8_t* info);
// The CD audio step of cdrom_advance.
void process_cdda_stream(uint32_t cycles);
