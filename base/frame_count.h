// The host frame counter: how many host frames (one per emulated VBlank) have run.
//
// The host frame increments it at the start of every frame and the session loop sets it back to
// 0 at every pass; rollback restores it with the machine. The machine core and the devices only
// read it, to stamp diagnostic records (dispatch rings, DMA history, the CD-ROM's last sector
// frame) with the frame they belong to. It lives here, in the core, so that those readers need
// nothing from the host side.
#pragma once

#include <cstdint>

extern "C" {

// Host frames so far.
extern uint64_t s_frame_count;

}  // extern "C"
