# Translating guest programs at build time.
#
# quendar_translate(<target>
#   PREFIX <prefix>              function prefix: game_46edc2 style names
#   GUEST <name>                 a guest built by quendar_guest(NAME <name> ..): its LE
#                                executable and load base (INPUT and BASE may then be left out)
#   INPUT <file>                 the guest program (an LE executable, or a flat binary with FLAT)
#   BASE <hex>                   load base
#   [FLAT] [ENTRY <hex>]         INPUT is a flat binary loaded at BASE; entry (default BASE)
#   [PROFILE <file>]             program facts: extra entries, natives, hooks, patches
#   [PARTS <n>]                  number of generated function files (default 4)
#   [PROGRAM_NAME <text>] [HOST_FILE <text>] [DOS_PATH <text>]   program descriptor fields
#   [IMAGE]                      also emit the image bytes and <prefix>_load_image()
#   [NO_SUMMARIES]               store and reload everything at every call (benchmarks)
#   [NO_INNER_JUMPS]             computed JMPs through a register loaded from a table
#                                further up go through the code map (benchmarks)
#   [NO_FRAME_SLOTS]             every word of a frame stays in guest memory (benchmarks)
#   [NO_CALL_CHECKS]             no body that checks esp and ebp after calls of code not
#                                followed (benchmarks, tests)
#   [NO_LOW_BYTES]               a read of AL, CL, DL or BL masks its register (tests)
#   [DEPENDS <targets or files>...])
#
# Runs the native translator from ${QUENDAR_HOST_TOOLS}/bin at build time into
# ${CMAKE_CURRENT_BINARY_DIR}/<target>_gen and makes <target> a static library
# of the generated code, linked with the runtime.  It defines <prefix>_program,
# <prefix>_code_map, <prefix>_code_map_count and <prefix>_hooks.

# The compile options of translated code, also written to
# translated_options.txt in the build folder for bench/size.sh.
#
# Registers are locals that some paths never read.  The stores of register
# and flag variables into cpu are many short runs of neighbouring fields;
# packed into vector stores they move every variable through vector registers
# on the hot paths, so that packing is off.
set(QUENDAR_TRANSLATED_OPTIONS -Wno-unused-label -Wno-unused-but-set-variable -fno-tree-slp-vectorize)
# gcc 12 follows the bytes of a value through shifts, masks and ORs to merge
# loads (the bswap pass) and stores (store merging), and both take a value
# built from the halves of two neighbouring loaded words (as a 16-bit SHRD by
# 16 of two registers loaded one after the other is) for a plain load of the
# second word: the register stays unchanged.  Guest code can form any such
# pattern, so both are off for translated code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND QUENDAR_TRANSLATED_OPTIONS -fdisable-tree-bswap -fno-store-merging)
endif()
# All the state translated code uses (cpu, guest_mem, pending_ret, poll_flag)
# is in the statically linked program itself, so it is reached directly and
# not through the pointer that mingw's default code model keeps for data a
# DLL might provide.
if(MINGW)
  list(APPEND QUENDAR_TRANSLATED_OPTIONS -mcmodel=small)
endif()
# gcc notes every -fdisable- pass once per file, with no option to keep it
# quiet: the compiles of translated code run through a filter that drops
# that one note (the command and its flags are unchanged).
function(quendar_drop_pass_note target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_HOST_UNIX)
    # the filter runs any launcher the build already has (a compiler cache)
    set(filter sh ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/drop_pass_note.sh)
    get_target_property(launcher ${target} CXX_COMPILER_LAUNCHER)
    if(launcher)
      list(APPEND filter ${launcher})
    endif()
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${filter}")
  endif()
endfunction()
string(REPLACE ";" " " quendar_translated_options_text "${QUENDAR_TRANSLATED_OPTIONS}")
file(WRITE ${CMAKE_BINARY_DIR}/translated_options.txt "${quendar_translated_options_text}\n")

function(quendar_translate target)
  cmake_parse_arguments(T "FLAT;IMAGE;NO_SUMMARIES;NO_INNER_JUMPS;NO_FRAME_SLOTS;NO_CALL_CHECKS;NO_LOW_BYTES" "PREFIX;GUEST;INPUT;BASE;ENTRY;PROFILE;PARTS;PROGRAM_NAME;HOST_FILE;DOS_PATH"
                        "DEPENDS" ${ARGN})
  if(T_GUEST)
    if(NOT T_INPUT)
      get_target_property(T_INPUT guest_${T_GUEST} QUENDAR_GUEST_EXE)
    endif()
    if(NOT T_BASE)
      get_target_property(T_BASE guest_${T_GUEST} QUENDAR_GUEST_BASE)
    endif()
    list(APPEND T_DEPENDS guest_${T_GUEST})
  endif()
  if(NOT T_PREFIX OR NOT T_INPUT OR NOT T_BASE)
    message(FATAL_ERROR "quendar_translate(${target}): PREFIX, INPUT and BASE are required")
  endif()
  if(NOT T_PARTS)
    set(T_PARTS 4)
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_gen")
  set(tool "${QUENDAR_HOST_TOOLS}/bin/translator")
  set(args --prefix ${T_PREFIX} --base ${T_BASE} --out ${out} --parts ${T_PARTS})
  set(deps ${tool} ${T_INPUT} ${T_DEPENDS})
  if(T_FLAT)
    list(APPEND args --flat)
  endif()
  if(T_ENTRY)
    list(APPEND args --entry ${T_ENTRY})
  endif()
  if(T_PROFILE)
    list(APPEND args --profile ${T_PROFILE})
    list(APPEND deps ${T_PROFILE})
  endif()
  if(T_IMAGE)
    list(APPEND args --image)
  endif()
  if(T_NO_SUMMARIES)
    list(APPEND args --no-summaries)
  endif()
  if(T_NO_INNER_JUMPS)
    list(APPEND args --no-inner-jumps)
  endif()
  if(T_NO_FRAME_SLOTS)
    list(APPEND args --no-frame-slots)
  endif()
  if(T_NO_CALL_CHECKS)
    list(APPEND args --no-call-checks)
  endif()
  if(T_NO_LOW_BYTES)
    list(APPEND args --no-low-bytes)
  endif()
  foreach(field PROGRAM_NAME HOST_FILE DOS_PATH)
    if(T_${field})
      string(TOLOWER ${field} opt)
      string(REPLACE "_" "-" opt ${opt})
      if(opt STREQUAL "program-name")
        set(opt "name")
      endif()
      list(APPEND args --${opt} ${T_${field}})
    endif()
  endforeach()
  set(outputs "${out}/${T_PREFIX}_decls.h" "${out}/${T_PREFIX}_map.cpp")
  math(EXPR last "${T_PARTS} - 1")
  foreach(i RANGE ${last})
    list(APPEND outputs "${out}/${T_PREFIX}_part${i}.cpp")
  endforeach()
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${tool} ${args} ${T_INPUT}
    DEPENDS ${deps}
    COMMENT "Translating ${T_INPUT} (${T_PREFIX})"
    VERBATIM)
  add_library(${target} STATIC ${outputs})
  target_include_directories(${target} PUBLIC ${out})
  target_link_libraries(${target} PUBLIC quendar_runtime)
  target_compile_options(${target} PRIVATE ${QUENDAR_TRANSLATED_OPTIONS})
  quendar_drop_pass_note(${target})
endfunction()

# quendar_flat_nasm(<output-variable> <name> <source.asm>): assembles a flat
# binary (nasm -f bin) into ${CMAKE_CURRENT_BINARY_DIR}/<name>.bin for tests
# that feed the translator raw code.
function(quendar_flat_nasm var name source)
  set(bin "${CMAKE_CURRENT_BINARY_DIR}/${name}.bin")
  add_custom_command(OUTPUT ${bin}
    COMMAND nasm -f bin -I${CMAKE_SOURCE_DIR}/tests/guests/ -o ${bin} ${source}
    DEPENDS ${source} ${CMAKE_SOURCE_DIR}/tests/guests/flat.inc
    COMMENT "Assembling ${name}.bin"
    VERBATIM)
  add_custom_target(${name}_bin DEPENDS ${bin})
  set(${var} ${bin} PARENT_SCOPE)
endfunction()
