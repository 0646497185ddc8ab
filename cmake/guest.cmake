# Rules that build the project's own 32-bit guest programs into LE executables
# with the native tools (nasm, gcc -m32, ld, the LE writer).
#
#   quendar_guest(NAME <name> BASE <hex load base> SOURCES <.asm and .c files>
#                 [ADDRESS <hex link address>] [ENTRY <symbol>] [STACK <size>]
#                 [CFLAGS <extra C flags>...] [ASMFLAGS <extra nasm flags>...]
#                 [CC <C compiler>])
#
# Compiles and links the sources at ADDRESS (default: BASE + 10000h, the
# address of the first object of an LE program) with ld -q so that the
# relocations stay in the ELF, and turns the result into an LE executable that
# the runtime's loader places at exactly the linked addresses when it is given
# BASE as the load base.  CC names another C compiler (clang) for the .c files;
# CFLAGS come after the project's flags, so an -O level there takes over.
# Outputs, all in ${CMAKE_CURRENT_BINARY_DIR}/<name>/:
#   <name>.EXE   the LE executable
#   <name>.elf   the linked ELF (with relocations and symbols)
#   <name>.bin   flat dump of the ELF's loaded sections from their lowest address
#   <name>.syms  its symbols (nm -n)
# The custom target is guest_<name>.  Its properties QUENDAR_GUEST_EXE,
# QUENDAR_GUEST_ELF, QUENDAR_GUEST_BIN, QUENDAR_GUEST_SYMS, QUENDAR_GUEST_DIR,
# QUENDAR_GUEST_BASE and QUENDAR_GUEST_ADDRESS (both 0x-prefixed hex) name
# them, and the variables <name>_EXE, <name>_ELF, <name>_BIN are set in the
# caller's scope.
#
# The LE writer is the lewriter target when it exists in this build (the
# native tools build), else ${QUENDAR_HOST_TOOLS}/bin/lewriter.

find_program(QUENDAR_NASM nasm REQUIRED NO_CMAKE_FIND_ROOT_PATH)
find_program(QUENDAR_GUEST_CC gcc REQUIRED NO_CMAKE_FIND_ROOT_PATH)
find_program(QUENDAR_GUEST_LD ld REQUIRED NO_CMAKE_FIND_ROOT_PATH)
find_program(QUENDAR_GUEST_OBJCOPY objcopy REQUIRED NO_CMAKE_FIND_ROOT_PATH)
find_program(QUENDAR_GUEST_NM nm REQUIRED NO_CMAKE_FIND_ROOT_PATH)

set(QUENDAR_GUEST_CFLAGS -m32 -ffreestanding -fno-pic -fno-pie -fno-stack-protector -mno-sse -mno-mmx
  -march=i486 -O2 -fno-asynchronous-unwind-tables -Wall)

function(quendar_guest)
  cmake_parse_arguments(G "" "NAME;BASE;ADDRESS;ENTRY;STACK;CC" "SOURCES;CFLAGS;ASMFLAGS" ${ARGN})
  if(NOT G_NAME OR NOT G_BASE OR NOT G_SOURCES)
    message(FATAL_ERROR "quendar_guest needs NAME, BASE and SOURCES")
  endif()
  string(REGEX REPLACE "^0[xX]" "" base_hex "${G_BASE}")
  math(EXPR base "0x${base_hex}" OUTPUT_FORMAT HEXADECIMAL)
  if(G_ADDRESS)
    string(REGEX REPLACE "^0[xX]" "" address_hex "${G_ADDRESS}")
    math(EXPR address "0x${address_hex}" OUTPUT_FORMAT HEXADECIMAL)
  else()
    math(EXPR address "${base} + 0x10000" OUTPUT_FORMAT HEXADECIMAL)
  endif()
  if(NOT G_ENTRY)
    set(G_ENTRY _start)
  endif()
  if(NOT G_CC)
    set(G_CC ${QUENDAR_GUEST_CC})
  endif()

  if(TARGET lewriter)
    set(writer $<TARGET_FILE:lewriter>)
    set(writer_dep lewriter)
  else()
    set(writer ${QUENDAR_HOST_TOOLS}/bin/lewriter)
    set(writer_dep ${writer})
  endif()
  set(stack_args)
  if(G_STACK)
    set(stack_args --stack ${G_STACK})
  endif()

  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${G_NAME})
  set(objects)
  foreach(src ${G_SOURCES})
    get_filename_component(src "${src}" ABSOLUTE)
    get_filename_component(file "${src}" NAME)
    get_filename_component(ext "${src}" LAST_EXT)
    set(obj ${dir}/obj/${file}.o)
    if(ext STREQUAL ".asm")
      add_custom_command(OUTPUT ${obj}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/obj
        COMMAND ${QUENDAR_NASM} -f elf32 ${G_ASMFLAGS} -MD ${obj}.d -o ${obj} ${src}
        DEPENDS ${src} DEPFILE ${obj}.d
        COMMENT "nasm ${file}" VERBATIM)
    elseif(ext STREQUAL ".c")
      add_custom_command(OUTPUT ${obj}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/obj
        COMMAND ${G_CC} ${QUENDAR_GUEST_CFLAGS} ${G_CFLAGS} -MD -MF ${obj}.d -c -o ${obj} ${src}
        DEPENDS ${src} DEPFILE ${obj}.d
        COMMENT "${G_CC} -m32 ${file}" VERBATIM)
    else()
      message(FATAL_ERROR "quendar_guest: ${src} is neither .asm nor .c")
    endif()
    list(APPEND objects ${obj})
  endforeach()

  set(elf ${dir}/${G_NAME}.elf)
  set(exe ${dir}/${G_NAME}.EXE)
  set(bin ${dir}/${G_NAME}.bin)
  set(syms ${dir}/${G_NAME}.syms)
  add_custom_command(OUTPUT ${elf} ${bin} ${syms}
    COMMAND ${QUENDAR_GUEST_LD} -m elf_i386 -q -Ttext=${address} -e ${G_ENTRY} --build-id=none
            -z noexecstack -o ${elf} ${objects}
    COMMAND ${QUENDAR_GUEST_OBJCOPY} -O binary ${elf} ${bin}
    COMMAND sh -c "${QUENDAR_GUEST_NM} -n ${elf} > ${syms}"
    DEPENDS ${objects}
    COMMENT "ld ${G_NAME}.elf at ${address}" VERBATIM)
  add_custom_command(OUTPUT ${exe}
    COMMAND ${writer} --base ${base} ${stack_args} -o ${exe} ${elf}
    DEPENDS ${elf} ${writer_dep}
    COMMENT "lewriter ${G_NAME}.EXE" VERBATIM)
  add_custom_target(guest_${G_NAME} ALL DEPENDS ${exe} ${bin} ${syms})
  set_target_properties(guest_${G_NAME} PROPERTIES
    QUENDAR_GUEST_EXE ${exe} QUENDAR_GUEST_ELF ${elf} QUENDAR_GUEST_BIN ${bin}
    QUENDAR_GUEST_SYMS ${syms} QUENDAR_GUEST_DIR ${dir}
    QUENDAR_GUEST_BASE ${base} QUENDAR_GUEST_ADDRESS ${address})
  set(${G_NAME}_EXE ${exe} PARENT_SCOPE)
  set(${G_NAME}_ELF ${elf} PARENT_SCOPE)
  set(${G_NAME}_BIN ${bin} PARENT_SCOPE)
endfunction()
