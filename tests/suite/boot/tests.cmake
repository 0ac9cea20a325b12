# What the tests add to their copy of the starter project, included at its
# end. Without a cross compiler the host's example firmware stands in for the
# Cortex-M one, and the check script has the copy's flash address made its
# (0x20000). blink-table is the bare table, to hold against objcopy's image.
# The test sets FIRST_STEP, for an image whose steps begin with it; BIG_ELF,
# an ELF file to make an image of too; MERGE, "SETTINGS APP OVERLAP ORDER
# ENTRY", for an image of the firmware merged with settings.hex (made for
# address 0) moved to SETTINGS and app.bin, raw binary at APP (ORDER elf gives
# no BYTE_ORDER, ENTRY - no ENTRY); REGIONS, a linker script whose MEMORY a
# keyed image is checked against; and TRY, the arguments of one more image,
# whose ELF is blink.elf unless they begin with ELF, with a manifest.

# The package brings the data-file library too, a library of the build machine.
if(NOT TARGET kelutil::kelutil)
  message(FATAL_ERROR "find_package(kel) gives no kelutil::kelutil")
endif()

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "arm")
  set(flash 0x08000000)
else()
  set_property(TARGET blink.elf PROPERTY SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/firmware.c)
  set_property(TARGET blink.elf PROPERTY COMPILE_OPTIONS -O1 -g -ffreestanding -fno-pic -fno-asynchronous-unwind-tables
                                                         -ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
                                                         -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
  set_property(TARGET blink.elf PROPERTY LINK_OPTIONS -nostdlib -static -no-pie -Wl,--build-id=none -T
                                                      ${CMAKE_CURRENT_SOURCE_DIR}/firmware.ld)
  set_property(TARGET blink.elf PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/firmware.ld)
  set(flash 0x20000)
endif()

kel_boot_image(blink-table ELF blink.elf CHECK)

if(FIRST_STEP)
  separate_arguments(first UNIX_COMMAND "${FIRST_STEP}")
  kel_boot_image(blink-bad ELF blink.elf
                 STEPS ${first} | keyimage -bstart ${flash} -key signed.kel | chunksum 1024
                 CHECK)
  set_target_properties(blink-bad PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
if(BIG_ELF)
  kel_boot_image(big ELF ${BIG_ELF} CHECK)
  set_target_properties(big PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
if(MERGE)
  separate_arguments(merge UNIX_COMMAND "${MERGE}")
  list(POP_FRONT merge settings app overlap order entry)
  set(more "")
  if(NOT order STREQUAL "elf")
    list(APPEND more BYTE_ORDER ${order})
  endif()
  if(NOT entry STREQUAL "-")
    list(APPEND more ENTRY ${entry})
  endif()
  kel_boot_image(merged ELF blink.elf settings.hex -offset ${settings} app.bin -format bin -addr ${app}
                 ${more} OVERLAP ${overlap} CHECK)
  set_target_properties(merged PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
if(REGIONS)
  kel_boot_image(fitted ELF blink.elf STEPS keyimage -bstart ${flash} -key signed.kel
                 REGIONS ${REGIONS} CHECK)
  set_target_properties(fitted PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
if(TRY)
  separate_arguments(try UNIX_COMMAND "${TRY}")
  if(NOT try MATCHES "^ELF;")
    list(PREPEND try ELF blink.elf)
  endif()
  kel_boot_image(try ${try} MANIFEST try.json)
  set_target_properties(try PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
