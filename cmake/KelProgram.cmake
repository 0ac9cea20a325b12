# kel_program(NAME [IMAGE] [STANDALONE] [FRONT_END] [SOURCES file...]
#             [LIBRARIES lib...]) declares one program of the suite, and is the
# only place that does: it builds NAME from NAME.cpp (or the sources given)
# into build/bin, links it, installs it, and records it in the suite's list,
# from which the front end, the completion, the manual page check, the tests
# and the list check take their programs. Every program needs doc/man/NAME.1
# and tests/programs/NAME_test.cpp; configure stops without them.
#   IMAGE       the program reads or writes memory images (links kelimage,
#               and with it libelf)
#   STANDALONE  the program links nothing of the suite but its checked I/O
#               (asciiload)
#   FRONT_END   kel itself, which runs the others and is not one of them
#   LIBRARIES   system libraries that the program's own sources call, by the
#               name the linker takes (kelinfo's picture: m)
#
# How programs link is decided here alone, for every program alike, so that
# none can fall between two policies. By default a program links glibc, and
# libelf with zlib (imgload, kelinfo) and libm (kelinfo) where it calls them,
# as the system's shared libraries, so that their security updates reach it
# and ldd and dpkg-shlibdeps see them. --as-needed, whatever the toolchain's
# default, keeps a library out of every program that calls none of it:
# imgdump links the image library but reads no ELF file, and g++ puts libm
# on every link. The C++ and GCC run times are carried inside, which keeps
# start-up near that of a program linked whole. KEL_STATIC links everything
# whole, libelf's and zlib's archives and libm too, for a program that runs
# on any Linux machine of its architecture. The sanitizers bring run times of
# their own, which link only dynamically.
#
# kel_libelf is libelf as the image library links it: the shared library, or
# under KEL_STATIC the archives with what they need.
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

function(kel_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "IMAGE;STANDALONE;FRONT_END" "" "SOURCES;LIBRARIES")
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
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
  target_link_options(${name} PRIVATE ${KEL_LINK_OPTIONS})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(NOT arg_FRONT_END)
    set_property(GLOBAL APPEND PROPERTY KEL_PROGRAMS ${name})
  endif()
endfunction()
