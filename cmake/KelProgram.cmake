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
  endif()
  target_link_options(${name} PRIVATE ${KEL_LINK_OPTIONS})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(NOT arg_FRONT_END)
    set_property(GLOBAL APPEND PROPERTY KEL_PROGRAMS ${name})
  endif()
endfunction()
