# The shadow-diff tests: an overlay beside shard_overlay whose functions the test shard implements.
psx_add_guest_program(NAME shadow_overlay SOURCES shadow_overlay.s ENTRY _start LOAD_ADDRESS 0x80100800)
