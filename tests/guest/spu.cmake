# SPU: a voice driver that uploads ADPCM blocks by the transfer FIFO and by DMA channel 4, sets up
# voice 0 and keys it on.
psx_add_guest_program(NAME spu_voice_upload SOURCES spu_voice_upload.s ENTRY _start)
# A looping square-wave tone for 120 VBlanks, then an end of the session (host audio tests).
psx_add_guest_program(NAME spu_tone SOURCES spu_tone.s ENTRY _start)
