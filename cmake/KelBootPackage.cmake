# Installs find_package(kel) with kel_boot_image(), and kel.mk for make.
# kel's package config includes kelutil's library target. kelboot.sh, the
# script that both run at build time, is installed once, in the data folder.
include(CMakePackageConfigHelpers)
set(KEL_DATA_DIR ${CMAKE_INSTALL_DATADIR}/kel)
# The programs belong to no target architecture, so their package lives
# outside the library's multiarch folder. A cross build, whose compiler has no
# such folder, finds it there too.
set(KEL_CMAKE_DIR lib/cmake/kel)
file(RELATIVE_PATH KEL_KELUTIL_FROM_KEL ${CMAKE_INSTALL_PREFIX}/${KEL_CMAKE_DIR}
     ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/cmake/kelutil)
configure_package_config_file(cmake/kelConfig.cmake.in ${CMAKE_BINARY_DIR}/kelConfig.cmake
                              INSTALL_DESTINATION ${KEL_CMAKE_DIR}
                              PATH_VARS CMAKE_INSTALL_BINDIR KEL_DATA_DIR)
# ARCH_INDEPENDENT: the programs run on the build machine, so a cross build
# for a target of another pointer size may use the package too.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kelConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/kelConfig.cmake ${CMAKE_BINARY_DIR}/kelConfigVersion.cmake
              cmake/KelBootImage.cmake
        DESTINATION ${KEL_CMAKE_DIR})

file(RELATIVE_PATH KEL_MK_BIN ${CMAKE_INSTALL_FULL_DATADIR}/kel ${CMAKE_INSTALL_FULL_BINDIR})

# Writes the steps into kelboot.sh and kel.mk from the table of programs:
# which programs are steps, the layout of each one's result, the file each
# reads besides its input, and (kelboot.sh only) each one's command line.
set(KEL_STEPS "")
set(KEL_STEP_KINDS "")
set(KEL_STEP_READS "")
set(KEL_STEP_RUNS "")
set(KEL_MK_STEPS "")
set(stepNames ${KEL_PROGRAMS})
list(SORT stepNames)
foreach(name IN LISTS stepNames)
  if(KEL_ROW_${name}_STEP STREQUAL "none")
    continue()
  endif()
  list(APPEND KEL_STEPS ${name})
  string(REPLACE "," " " mkKinds "${KEL_ROW_${name}_STEP}")
  string(APPEND KEL_MK_STEPS "kel.makes.${name} := ${mkKinds}\n")
  if(NOT KEL_ROW_${name}_OTHERS STREQUAL "none")
    string(APPEND KEL_MK_STEPS "kel.extra.${name} := ${KEL_ROW_${name}_OTHERS}\n")
  endif()
  string(REPLACE "," ";" kinds "${KEL_ROW_${name}_STEP}")
  foreach(pair IN LISTS kinds)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 from)
    list(GET pair 1 to)
    if(to STREQUAL "*")
      set(to [["$1"]])
    endif()
    string(APPEND KEL_STEP_KINDS "  ${name}:${from}) echo ${to} ;;\n")
  endforeach()
  set(others ${KEL_ROW_${name}_OTHERS})
  if(others STREQUAL "1")
    string(APPEND KEL_STEP_READS "  ${name}) [ $# -gt 0 ] && printf '%s\\n' \"$1\" ;;\n")
  elseif(NOT others STREQUAL "none")
    string(APPEND KEL_STEP_READS "  ${name})\n    while [ $# -gt 1 ]; do\n"
           "      [ \"$1\" = ${others} ] && printf '%s\\n' \"$2\"\n      shift\n    done\n    ;;\n")
  endif()
  string(REPLACE " " ";" words "${KEL_ROW_${name}_NAMED}")
  set(run [["$bin/$program"]])
  foreach(word IN LISTS words)
    if(word STREQUAL "OPTS")
      string(APPEND run [[ "$@"]])
    elseif(word STREQUAL "IN")
      string(APPEND run [[ "$in"]])
    elseif(word STREQUAL "OUT")
      string(APPEND run [[ "$out"]])
    elseif(NOT word STREQUAL "")
      string(APPEND run " ${word}")
    endif()
  endforeach()
  string(APPEND KEL_STEP_RUNS "  ${name}) ${run} ;;\n")
endforeach()
list(JOIN KEL_STEPS " " KEL_STEPS)
string(PREPEND KEL_MK_STEPS "kel.steps := ${KEL_STEPS}\n")
foreach(part KINDS READS RUNS)
  string(REGEX REPLACE "\n$" "" KEL_STEP_${part} "${KEL_STEP_${part}}")
endforeach()
string(REGEX REPLACE "\n$" "" KEL_MK_STEPS "${KEL_MK_STEPS}")
configure_file(cmake/kelboot.sh.in ${CMAKE_BINARY_DIR}/kelboot.sh @ONLY)
configure_file(cmake/kel.mk.in ${CMAKE_BINARY_DIR}/kel.mk @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kel.mk ${CMAKE_BINARY_DIR}/kelboot.sh DESTINATION ${KEL_DATA_DIR})

# The starter firmware project, for a user to copy and build with either.
install(DIRECTORY examples/firmware DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
