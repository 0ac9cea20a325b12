# The programs are declared from one table, util/programs.txt: each folder
# under util/ calls kel_declare_programs() for its rows, which builds each
# from NAME.cpp into build/bin, links it as its row says, installs it and
# checks that it has doc/man/NAME.1 and tests/programs/NAME_test.cpp. The
# rest of the build (kel's list, the completion, the tests, the Debian
# package, kel_boot_image's steps) takes its programs from the same table:
#   KEL_PROGRAMS           the programs kel runs, in the table's order
#   KEL_PROGRAM_TABLE      the table's path
#   KEL_ROW_<name>_<FIELD> a row's fields (FOLDER, LINKS, READS, WRITES,
#                          STREAMS, STEP, OTHERS, USAGE, SAMPLE, NAMED,
#                          STDOUT, STDIN)
#
# How programs link, for every program alike. By default a program links
# glibc, and libelf and zlib (and kelinfo's libm) where it reads an ELF file
# (draws its picture), as the system's shared libraries, so that their
# security updates reach it, and carries the C++ and GCC run times inside,
# which keeps its start-up near that of a program linked whole. KEL_STATIC
# links everything whole, libelf's and zlib's archives too, for a program that
# runs on any Linux machine of its architecture. The sanitizers bring run times
# of their own, which link only dynamically.
#
# kel_libelf is libelf as the image library links it: by default only its
# headers, the shared library opened when the first ELF file is read
# (kellazy.h), so that imgload and kelinfo do not load it at every start;
# under KEL_STATIC the archives with what they need, called directly
# (KEL_LINKED_WHOLE).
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
  add_compile_definitions(KEL_LINKED_WHOLE)
  set(KEL_LINK_OPTIONS -static)
else()
  target_include_directories(kel_libelf INTERFACE ${LIBELF_INCLUDE_DIRS})
  target_link_libraries(kel_libelf INTERFACE ${CMAKE_DL_LIBS})
  set(KEL_LINK_OPTIONS "")
  if(NOT KEL_SANITIZE AND NOT KEL_FUZZ)
    set(KEL_LINK_OPTIONS -static-libstdc++ -static-libgcc)
  endif()
endif()

set(KEL_PROGRAM_TABLE ${PROJECT_SOURCE_DIR}/util/programs.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KEL_PROGRAM_TABLE})
set(kelFields FOLDER LINKS READS WRITES STREAMS STEP OTHERS USAGE SAMPLE NAMED STDOUT STDIN)
file(STRINGS ${KEL_PROGRAM_TABLE} kelRows REGEX "^[a-z]")
set(KEL_PROGRAMS "")
set(KEL_TABLE_NAMES "")
foreach(row IN LISTS kelRows)
  string(REPLACE "|" ";" cells "${row}")
  list(LENGTH cells n)
  if(NOT n EQUAL 13)
    message(FATAL_ERROR "util/programs.txt: ${n} fields, not 13, in the row: ${row}")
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

# kel_program(NAME) builds one program of the table.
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
  target_link_options(${name} PRIVATE ${KEL_LINK_OPTIONS})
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
