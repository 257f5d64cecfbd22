# GPU: a display and drawing-environment set-up through the GP0 and GP1 ports, with a VRAM round
# trip and a GPU information query read back through GPUREAD.
psx_add_guest_program(NAME gpu_ports SOURCES gpu_ports.s ENTRY _start)
