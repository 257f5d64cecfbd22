# The shard cache tests: an overlay whose functions a test shard implements, and a caller.
psx_add_guest_program(NAME shard_overlay SOURCES shard_overlay.s ENTRY _start LOAD_ADDRESS 0x80100000)
psx_add_guest_program(NAME shard_main SOURCES shard_main.s ENTRY _start)
