# GPU: a fixed scene of every primitive kind, drawn for the golden-image test.
psx_add_guest_program(NAME gpu_scene SOURCES gpu_scene.s ENTRY _start)
# Its reference picture is kept beside the GPU tests and copied next to the program.
configure_file(${PROJECT_SOURCE_DIR}/tests/gpu/golden/gpu_scene.png ${PSX_GUEST_OUTPUT_DIR}/gpu_scene_golden.png
               COPYONLY)
