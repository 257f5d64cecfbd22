# Guest programs: small MIPS R3000 programs the build assembles for tests that run them and let
# them check their own results.
#
# psx_add_guest_program(NAME <name> SOURCES <file.s>...
#                       [LOAD_ADDRESS <addr>]   default 0x80010000
#                       [ENTRY <symbol|addr>]   default the load address
#                       [STACK <addr>])         default guest-pack's 0x801FFF00
#   Assembles the sources in order (`.include` finds files next to each source), links them into
#   one contiguous image from the load address and writes to ${CMAKE_BINARY_DIR}/tests/guest/:
#   <name>.elf (for disassembly and symbols), <name>.bin (the memory image) and, unless the program
#   is linked into the BIOS ROM, <name>.exe (a PS-X EXE).
#
# psx_add_test_bios(NAME <name> PROGRAM <guest program>)
#   Pads a guest program linked at the reset vector (LOAD_ADDRESS 0xBFC00000) to a full 512 KiB
#   BIOS image <name>.rom in the same directory.
#
# Every output hangs off the custom target psx_guest_programs, which every test program depends
# on, so call these after tests/guest has defined it.

set(PSX_GUEST_OUTPUT_DIR ${CMAKE_BINARY_DIR}/tests/guest)
set(PSX_GUEST_DEFAULT_LOAD_ADDRESS 0x80010000)
set(PSX_GUEST_BIOS_BASE 0xBFC00000)
set(PSX_GUEST_BIOS_END 0xBFC80000)

# One contiguous image from the load address given with -Ttext, so the raw binary objcopy extracts
# is exactly what sits in memory. Zero-initialised data is folded into .data to become part of the
# image (nothing clears memory for a guest program), and a section the script does not place fails
# the link instead of landing outside the image.
set(PSX_GUEST_LINKER_SCRIPT ${PSX_GUEST_OUTPUT_DIR}/guest.ld)
file(CONFIGURE OUTPUT ${PSX_GUEST_LINKER_SCRIPT} @ONLY CONTENT [=[
OUTPUT_ARCH(mips)
SECTIONS
{
  .text : { *(.text .text.*) }
  .rodata : ALIGN(4) { *(.rodata .rodata.*) }
  .data : ALIGN(4) {
    *(.data .data.*) *(.sdata .sdata.*)
    *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON)
  }
  /DISCARD/ : {
    *(.reginfo) *(.MIPS.abiflags) *(.pdr) *(.gnu.attributes) *(.mdebug.*) *(.comment) *(.note .note.*)
  }
}
]=])

function(_psx_guest_find_binutils)
  foreach(tool IN ITEMS as ld objcopy)
    string(TOUPPER ${tool} upper)
    find_program(PSX_MIPSEL_${upper} mipsel-linux-gnu-${tool})
    if(NOT PSX_MIPSEL_${upper})
      message(FATAL_ERROR "mipsel-linux-gnu-${tool} was not found. The guest test programs are "
        "assembled with the MIPS cross binutils: install the Debian package "
        "binutils-mipsel-linux-gnu (scripts/install-deps does).")
    endif()
  endforeach()
endfunction()

function(_psx_guest_require_address what value)
  if(NOT value MATCHES "^(0[xX][0-9a-fA-F]+|[0-9]+)$")
    message(FATAL_ERROR "${what} '${value}' is not a number (hexadecimal with 0x, or decimal)")
  endif()
endfunction()

function(psx_add_guest_program)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;LOAD_ADDRESS;ENTRY;STACK" "SOURCES")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_NAME OR NOT arg_SOURCES)
    list(JOIN ARGV " " given)
    message(FATAL_ERROR "usage: psx_add_guest_program(NAME <name> SOURCES <file.s>... "
      "[LOAD_ADDRESS <addr>] [ENTRY <symbol|addr>] [STACK <addr>]), got: ${given}")
  endif()
  set(name ${arg_NAME})
  set(target psx_guest_${name})
  if(TARGET ${target})
    message(FATAL_ERROR "guest program '${name}' is defined twice")
  endif()
  if(NOT TARGET psx_guest_programs)
    message(FATAL_ERROR "guest program '${name}': psx_guest_programs is not defined yet")
  endif()
  _psx_guest_find_binutils()

  set(load ${PSX_GUEST_DEFAULT_LOAD_ADDRESS})
  if(DEFINED arg_LOAD_ADDRESS)
    set(load ${arg_LOAD_ADDRESS})
  endif()
  _psx_guest_require_address("guest program '${name}': LOAD_ADDRESS" ${load})
  set(entry ${load})
  if(DEFINED arg_ENTRY)
    set(entry ${arg_ENTRY})
  endif()
  math(EXPR load_value "${load}")
  math(EXPR rom_base "${PSX_GUEST_BIOS_BASE}")
  math(EXPR rom_end "${PSX_GUEST_BIOS_END}")
  set(in_rom FALSE)
  if(load_value GREATER_EQUAL rom_base AND load_value LESS rom_end)
    set(in_rom TRUE)
  endif()

  set(out_dir ${PSX_GUEST_OUTPUT_DIR})
  set(obj_dir ${out_dir}/obj/${name})
  file(MAKE_DIRECTORY ${obj_dir})

  set(objects "")
  foreach(source IN LISTS arg_SOURCES)
    get_filename_component(source_path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(source_dir ${source_path} DIRECTORY)
    get_filename_component(source_file ${source_path} NAME)
    if(NOT source_file MATCHES "\\.s$")
      message(FATAL_ERROR "guest program '${name}': ${source} is not a .s assembly file")
    endif()
    set(object ${obj_dir}/${source_file}.o)
    if(object IN_LIST objects)
      message(FATAL_ERROR "guest program '${name}': two sources are named ${source_file}")
    endif()
    list(APPEND objects ${object})
    add_custom_command(OUTPUT ${object}
      COMMAND ${PSX_MIPSEL_AS} -march=r3000 -EL --fatal-warnings -I ${source_dir}
              --MD ${object}.d -o ${object} ${source_path}
      DEPENDS ${source_path}
      DEPFILE ${object}.d
      COMMENT "Assembling guest program ${name}: ${source_file}"
      VERBATIM)
  endforeach()

  # ld resolves ENTRY (symbol or number) into the ELF header, where guest-pack reads it; an
  # unknown symbol is a warning to ld, made fatal here.
  set(elf ${out_dir}/${name}.elf)
  set(map ${obj_dir}/${name}.map)
  add_custom_command(OUTPUT ${elf}
    BYPRODUCTS ${map}
    COMMAND ${PSX_MIPSEL_LD} -EL -nostdlib --fatal-warnings --orphan-handling=error
            -T ${PSX_GUEST_LINKER_SCRIPT} -Ttext=${load} -e ${entry}
            -Map ${map} -o ${elf} ${objects}
    DEPENDS ${objects} ${PSX_GUEST_LINKER_SCRIPT}
    COMMENT "Linking guest program ${name} at ${load}"
    VERBATIM)

  set(bin ${out_dir}/${name}.bin)
  add_custom_command(OUTPUT ${bin}
    COMMAND ${PSX_MIPSEL_OBJCOPY} -O binary -j .text -j .rodata -j .data ${elf} ${bin}
    DEPENDS ${elf}
    COMMENT "Extracting guest program ${name}.bin"
    VERBATIM)
  set(outputs ${elf} ${bin})

  if(NOT in_rom)
    set(stack_args "")
    if(DEFINED arg_STACK)
      set(stack_args --stack ${arg_STACK})
    endif()
    set(exe ${out_dir}/${name}.exe)
    add_custom_command(OUTPUT ${exe}
      COMMAND guest-pack exe ${bin} ${exe} --load ${load} --entry-from ${elf} ${stack_args}
      DEPENDS ${bin} ${elf} guest-pack
      COMMENT "Packing guest program ${name}.exe"
      VERBATIM)
    list(APPEND outputs ${exe})
  elseif(DEFINED arg_STACK)
    message(FATAL_ERROR "guest program '${name}' is linked into the BIOS ROM, where STACK means nothing")
  endif()

  add_custom_target(${target} DEPENDS ${outputs})
  set_target_properties(${target} PROPERTIES PSX_GUEST_BIN ${bin} PSX_GUEST_LOAD_ADDRESS ${load_value})
  add_dependencies(psx_guest_programs ${target})
endfunction()

function(psx_add_test_bios)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;PROGRAM" "")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_NAME OR NOT arg_PROGRAM)
    list(JOIN ARGV " " given)
    message(FATAL_ERROR "usage: psx_add_test_bios(NAME <name> PROGRAM <guest program>), got: ${given}")
  endif()
  set(program_target psx_guest_${arg_PROGRAM})
  set(target psx_test_bios_${arg_NAME})
  if(NOT TARGET ${program_target})
    message(FATAL_ERROR "test BIOS '${arg_NAME}': no guest program '${arg_PROGRAM}' "
      "(define it first with psx_add_guest_program)")
  endif()
  if(TARGET ${target})
    message(FATAL_ERROR "test BIOS '${arg_NAME}' is defined twice")
  endif()
  get_target_property(bin ${program_target} PSX_GUEST_BIN)
  get_target_property(load ${program_target} PSX_GUEST_LOAD_ADDRESS)
  math(EXPR reset_vector "${PSX_GUEST_BIOS_BASE}")
  if(NOT load EQUAL reset_vector)
    message(FATAL_ERROR "test BIOS '${arg_NAME}': guest program '${arg_PROGRAM}' must be linked "
      "with LOAD_ADDRESS ${PSX_GUEST_BIOS_BASE}, the reset vector")
  endif()

  set(rom ${PSX_GUEST_OUTPUT_DIR}/${arg_NAME}.rom)
  add_custom_command(OUTPUT ${rom}
    COMMAND guest-pack bios ${bin} ${rom}
    DEPENDS ${bin} guest-pack
    COMMENT "Packing test BIOS ${arg_NAME}.rom"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${rom})
  add_dependencies(${target} ${program_target})
  add_dependencies(psx_guest_programs ${target})
endfunction()
