# CD-ROM: a driver that reads three sectors at double speed by INT1 and DMA channel 3.
psx_add_guest_program(NAME cdrom_read SOURCES cdrom_read.s ENTRY _start)
