# GPU: a display and drawing-environment set-up through the GP0 and GP1 ports, with a VRAM round
# trip and a GPU information query read back through GPUREAD.
psx_add_guest_program(NAME gpu_ports SOURCES gpu_ports.s ENTRY _start)
# GPUSTAT's field bit and the MDEC status after a reset, read back.
psx_add_guest_program(NAME status_regs SOURCES status_regs.s ENTRY _start)
