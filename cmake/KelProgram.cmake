# kel_program(NAME [IMAGE] [STANDALONE] [SOURCES file...]) declares one program
# of the suite, and is the only place that does: it builds NAME from NAME.cpp
# (or the sources given) into build/bin, links it, installs it, and records it
# in the suite's list, from which the front end, the completion, the manual
# page check, the tests and the list check take their programs. Every program
# needs doc/man/NAME.1 and tests/programs/NAME_test.cpp; configure stops
# without them.
#   IMAGE       the program reads or writes memory images (links kelimage)
#   STANDALONE  the program links nothing of the suite but its checked I/O
#               (asciiload)
#   FRONT_END   kel itself, which runs the others and is not one of them
#
# The link options are decided here alone, so that no program can fall
# between two policies.
# How programs link. A program linked whole starts without the dynamic loader
# and without mapping the C++ run time, which is most of the time a small file
# takes; one that needs a shared library (libelf) at least carries the C++ and
# GCC run times in itself. The image programs link libelf whole too where its
# archives are installed (as libelf-dev and zlib1g-dev install them). The
# sanitizers bring run times of their own, which link only dynamically.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBELF REQUIRED IMPORTED_TARGET libelf)
find_library(KEL_LIBELF_ARCHIVE libelf.a)
find_library(KEL_LIBZ_ARCHIVE libz.a)
set(KEL_PROGRAM_LINK_OPTIONS "")
set(KEL_IMAGE_LINK_OPTIONS "")
set(KEL_IMAGE_LIBELF PkgConfig::LIBELF)
if(NOT KEL_SANITIZE AND NOT KEL_FUZZ)
  set(KEL_PROGRAM_LINK_OPTIONS -static)
  if(KEL_LIBELF_ARCHIVE AND KEL_LIBZ_ARCHIVE)
    set(KEL_IMAGE_LIBELF ${LIBELF_STATIC_LDFLAGS})
    set(KEL_IMAGE_LINK_OPTIONS -static)
  else()
    set(KEL_IMAGE_LINK_OPTIONS -static-libstdc++ -static-libgcc)
  endif()
endif()

function(kel_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "IMAGE;STANDALONE;FRONT_END" "" "SOURCES")
  if(NOT arg_SOURCES)
    set(arg_SOURCES ${name}.cpp)
  endif()
  foreach(need IN ITEMS doc/man/${name}.1 tests/programs/${name}_test.cpp)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${need})
      message(FATAL_ERROR "program ${name} has no ${need}")
    endif()
  endforeach()

  if(arg_STANDALONE)
    add_executable(${name} ${arg_SOURCES} $<TARGET_OBJECTS:kelio>)
    target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:kelio,INTERFACE_INCLUDE_DIRECTORIES>)
  else()
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE kelcli)
  endif()
  if(arg_IMAGE)
    target_link_libraries(${name} PRIVATE kelimage)
    target_link_options(${name} PRIVATE ${KEL_IMAGE_LINK_OPTIONS})
  else()
    target_link_options(${name} PRIVATE ${KEL_PROGRAM_LINK_OPTIONS})
  endif()
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(NOT arg_FRONT_END)
    set_property(GLOBAL APPEND PROPERTY KEL_PROGRAMS ${name})
  endif()
endfunction()
