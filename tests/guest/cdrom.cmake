# CD-ROM: a driver that reads three sectors at double speed by INT1 and DMA channel 3.
psx_add_guest_program(NAME cdrom_read SOURCES cdrom_read.s ENTRY _start)
# Loads a file whose place and length the host leaves in RAM, by ReadN, INT1 and DMA.
psx_add_guest_program(NAME cdrom_file SOURCES cdrom_file.s ENTRY _start)
# CD audio: Setmode with CD-DA on and Play of track 2, then waits while the drive plays.
psx_add_guest_program(NAME cdrom_play SOURCES cdrom_play.s ENTRY _start)
