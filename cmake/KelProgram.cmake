# The programs are declared from one table, util/programs.txt. Each folder
# under util/ calls kel_declare_programs() for its rows, which builds each
# program from NAME.cpp into build/bin, links it as its row says, installs it,
# and checks that doc/man/NAME.1 and tests/programs/NAME_test.cpp exist. The
# rest of the build (kel's list, the completion, the tests, the Debian
# package, kel_boot_image's steps) takes its programs from the same table:
#   KEL_PROGRAMS           the programs kel runs, in the table's order
#   KEL_PROGRAM_TABLE      the table's path
#   KEL_ROW_<name>_<FIELD> a row's fields (FOLDER, LINKS, LIBRARIES, READS,
#                          WRITES, STREAMS, STEP, OTHERS, USAGE, SAMPLE,
#                          NAMED, STDOUT, STDIN)
# A folder adds its other sources after the declaration (kelinfo does).
#
# Linking is decided here alone, the same for every program, so that no
# program falls between two policies. By default a program links glibc, and
# where it calls them libelf with zlib (imgload, kelinfo) and libm (kelinfo),
# as the system's shared libraries: their security updates then reach it, and
# ldd and dpkg-shlibdeps see them. --as-needed, whatever the toolchain's
# default, drops every library that a program calls nothing from: imgdump
# links the image library but reads no ELF file, and g++ puts libm on every
# link. The C++ and GCC run times are linked in statically, which keeps
# start-up near that of a static program. KEL_STATIC links everything
# statically, libelf's and zlib's archives and libm too, so that a program
# runs on any Linux machine of its architecture. The sanitizers' run times
# link only dynamically.
#
# Every build is hardened as Debian hardens a package (dpkg-buildflags with
# DEB_BUILD_MAINT_OPTIONS=hardening=+all): the stack protector, fortified
# libc calls where the build optimises, stack clash probes, control-flow
# protection where the processor has it, and the dynamic loader's relocations
# all made at start-up and then read-only (relro, bind now). Only those: the
# optimisation and debug flags stay the build type's. PIE is the compiler's
# default on Debian. The tests then test the programs that ship. The
# sanitizers and the fuzz targets go without, as their run times take the
# libc calls for their own checks. .comment, which the C run time's objects
# and the compiler add to every program, is removed after each link, and
# from the installed library's archive, as dh_strip does.
set(KEL_HARDENING_LINK_OPTIONS "")
if(NOT KEL_SANITIZE AND NOT KEL_FUZZ)
  include(CheckCXXCompilerFlag)
  add_compile_options(-fstack-protector-strong $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  foreach(flag IN ITEMS -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "KEL_HAS${flag}" has)
    check_cxx_compiler_flag(${flag} ${has})
    if(${has})
      add_compile_options(${flag})
    endif()
  endforeach()
  set(KEL_HARDENING_LINK_OPTIONS -Wl,-z,relro -Wl,-z,now)
endif()

# kel_libelf is libelf as the image library links it: the shared library, or
# under KEL_STATIC the archives with what they need; kel_crypto and kel_zlib
# are libcrypto (imgsum's SHA-2) and zlib (its CRC-32) the same way.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBELF REQUIRED IMPORTED_TARGET libelf)
add_library(kel_libelf INTERFACE)
if(KEL_STATIC)
  if(KEL_SANITIZE OR KEL_FUZZ)
    message(FATAL_ERROR "KEL_STATIC cannot be combined with KEL_SANITIZE or KEL_FUZZ, "
                        "whose run times link only dynamically")
  endif()
  foreach(lib IN LISTS LIBELF_STATIC_LIBRARIES)
    find_library(KEL_${lib}_ARCHIVE lib${lib}.a HINTS ${LIBELF_STATIC_LIBRARY_DIRS})
    if(NOT KEL_${lib}_ARCHIVE)
      message(FATAL_ERROR "KEL_STATIC needs lib${lib}.a, which libelf links "
                          "(Debian packages libelf-dev and zlib1g-dev)")
    endif()
    target_link_libraries(kel_libelf INTERFACE ${KEL_${lib}_ARCHIVE})
  endforeach()
  target_include_directories(kel_libelf INTERFACE ${LIBELF_INCLUDE_DIRS})
  set(KEL_LINK_OPTIONS -static)
else()
  target_link_libraries(kel_libelf INTERFACE PkgConfig::LIBELF)
  set(KEL_LINK_OPTIONS -Wl,--as-needed)
  if(NOT KEL_SANITIZE AND NOT KEL_FUZZ)
    list(APPEND KEL_LINK_OPTIONS -static-libstdc++ -static-libgcc)
  endif()
endif()

# -static makes the linker take libcrypto.a and libz.a for -lcrypto and -lz.
find_path(KEL_OPENSSL_INCLUDE openssl/evp.h)
find_path(KEL_ZLIB_INCLUDE zlib.h)
if(NOT KEL_OPENSSL_INCLUDE OR NOT KEL_ZLIB_INCLUDE)
  message(FATAL_ERROR "imgsum needs libcrypto's and zlib's headers (Debian packages libssl-dev and "
                      "zlib1g-dev)")
endif()
add_library(kel_crypto INTERFACE)
target_link_libraries(kel_crypto INTERFACE crypto)
add_library(kel_zlib INTERFACE)
target_link_libraries(kel_zlib INTERFACE z)

set(KEL_PROGRAM_TABLE ${PROJECT_SOURCE_DIR}/util/programs.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KEL_PROGRAM_TABLE})
set(kelFields FOLDER LINKS LIBRARIES READS WRITES STREAMS STEP OTHERS USAGE SAMPLE NAMED STDOUT
              STDIN)
file(STRINGS ${KEL_PROGRAM_TABLE} kelRows REGEX "^[a-z]")
set(KEL_PROGRAMS "")
set(KEL_TABLE_NAMES "")
foreach(row IN LISTS kelRows)
  string(REPLACE "|" ";" cells "${row}")
  list(LENGTH cells n)
  if(NOT n EQUAL 14)
    message(FATAL_ERROR "util/programs.txt: ${n} fields, not 14, in the row: ${row}")
  endif()
  list(POP_FRONT cells name)
  string(STRIP "${name}" name)
  foreach(field IN LISTS kelFields)
    list(POP_FRONT cells value)
    string(STRIP "${value}" value)
    set(KEL_ROW_${name}_${field} "${value}")
  endforeach()
  list(APPEND KEL_TABLE_NAMES ${name})
  if(NOT KEL_ROW_${name}_LINKS STREQUAL "front")
    list(APPEND KEL_PROGRAMS ${name})
  endif()
endforeach()

# Removes .comment from what target builds, a program or an archive, as
# dh_strip does.
function(kel_drop_comment target)
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:${target}>
                     VERBATIM)
endfunction()

function(kel_program name)
  set(links ${KEL_ROW_${name}_LINKS})
  foreach(need IN ITEMS doc/man/${name}.1 tests/programs/${name}_test.cpp)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${need})
      message(FATAL_ERROR "program ${name} has no ${need}")
    endif()
  endforeach()
  if(links STREQUAL "alone")
    add_executable(${name} ${name}.cpp $<TARGET_OBJECTS:kelio>)
    target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:kelio,INTERFACE_INCLUDE_DIRECTORIES>)
  else()
    add_executable(${name} ${name}.cpp)
    target_link_libraries(${name} PRIVATE kelcli)
  endif()
  if(links STREQUAL "image")
    target_link_libraries(${name} PRIVATE kelimage)
  endif()
  string(REPLACE " " ";" libraries "${KEL_ROW_${name}_LIBRARIES}")
  foreach(lib IN LISTS libraries)
    if(lib STREQUAL "elf")
      target_link_libraries(${name} PRIVATE kel_libelf)
    elseif(lib STREQUAL "crypto")
      target_link_libraries(${name} PRIVATE kel_crypto)
    elseif(lib STREQUAL "z")
      target_link_libraries(${name} PRIVATE kel_zlib)
    elseif(NOT lib STREQUAL "none")
      target_link_libraries(${name} PRIVATE ${lib})
    endif()
  endforeach()
  target_link_options(${name} PRIVATE ${KEL_LINK_OPTIONS} ${KEL_HARDENING_LINK_OPTIONS})
  kel_drop_comment(${name})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# Declares the programs of the table that live in the calling folder.
function(kel_declare_programs)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  foreach(name IN LISTS KEL_TABLE_NAMES)
    if(KEL_ROW_${name}_FOLDER STREQUAL folder)
      kel_program(${name})
    endif()
  endforeach()
endfunction()
