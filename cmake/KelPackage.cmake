# cpack -G DEB or -G TGZ in the build folder packs what cmake --install lays
# down. The Debian package is meant to pass lintian as it is: the
# programs stripped, the pages and the changelog compressed with gzip -9n, a
# machine-readable copyright file, a Maintainer with an address, a long
# description, and Depends read from the programs themselves. Built twice
# with SOURCE_DATE_EPOCH set, it is the same file byte for byte.

# Whoever builds packages for others sets their own name and address here; the
# default is a placeholder that reaches no one.
set(KEL_MAINTAINER "kel maintainers <maintainers@kel.example>"
    CACHE STRING "Maintainer of the Debian package and signer of its changelog, as Name <address>")
if(NOT KEL_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "KEL_MAINTAINER must read Name <address>, not \"${KEL_MAINTAINER}\"")
endif()

set(KEL_DOC_BUILD_DIR ${CMAKE_BINARY_DIR}/doc)

# copyright, in Debian's machine-readable form, from the licence itself.
file(READ LICENSE licence)
string(REGEX MATCH "\nCopyright \\([cC]\\) ([^\n]*)" holder "${licence}")
set(holder ${CMAKE_MATCH_1})
string(REGEX REPLACE "^[^\n]*\n\n[^\n]*\n\n" "" licence "${licence}")
string(REGEX REPLACE "\n+$" "" licence "${licence}")
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " licence " ${licence}")
file(WRITE ${KEL_DOC_BUILD_DIR}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: ${PROJECT_NAME}\n"
     "Upstream-Contact: ${KEL_MAINTAINER}\n"
     "\n"
     "Files: *\n"
     "Copyright: ${holder}\n"
     "License: Expat\n"
     "Comment: the MIT licence, as LICENSE in the source tree holds it\n"
     "\n"
     "Files: util/kelimage/uf2families.txt tests/uf2/*.uf2\n"
     "Copyright: Microsoft Corporation\n"
     "License: Expat\n"
     "Comment: the registered UF2 families, which imgdump and imgload name, as the UF2\n"
     " format's list gives them, and UF2 files that the format's converter made, which\n"
     " the tests compare with (tests/uf2/README.md)\n"
     "\n"
     "License: Expat\n"
     "${licence}\n")
install(FILES ${KEL_DOC_BUILD_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The changelog, in Debian's form, made from NEWS (cmake/changelog says how a
# release reads there); its newest release must be the version project() sets.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS NEWS cmake/changelog)
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/cmake/changelog ${PROJECT_SOURCE_DIR}/NEWS ${PROJECT_NAME}
                        ${PROJECT_VERSION} "${KEL_MAINTAINER}"
                OUTPUT_FILE ${KEL_DOC_BUILD_DIR}/changelog RESULT_VARIABLE failed
                ERROR_VARIABLE why)
if(failed)
  message(FATAL_ERROR "NEWS: ${why}")
endif()
execute_process(COMMAND ${GZIP} -9n -c ${KEL_DOC_BUILD_DIR}/changelog
                OUTPUT_FILE ${KEL_DOC_BUILD_DIR}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${KEL_DOC_BUILD_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The README, compressed as Debian wants documentation of more than 4 KiB,
# and the examples: the folder as a whole, whatever it comes to hold.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS README.md)
execute_process(COMMAND ${GZIP} -9n -c ${PROJECT_SOURCE_DIR}/README.md
                OUTPUT_FILE ${KEL_DOC_BUILD_DIR}/README.md.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${KEL_DOC_BUILD_DIR}/README.md.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples USE_SOURCE_PERMISSIONS)

# lintian's overrides, each with its reason. The four misspelt messages are
# kept as they are because scripts match them byte for byte; the pages quote
# them as the programs print them.
set(overrides "")
foreach(typo IN ITEMS "keyimage Unkown Unknown" "textpack Uknown Unknown" "lenshift unkown unknown"
                      "entryprefix uknown unknown")
  string(REPLACE " " ";" typo "${typo}")
  list(POP_FRONT typo program misspelt)
  string(APPEND overrides
         "# ${program} prints \"${misspelt}\" as it always has: scripts match its messages byte for byte.\n"
         "kel: spelling-error-in-binary ${misspelt} ${typo} [usr/bin/${program}]\n"
         "# ${program}(1) quotes that message as ${program} prints it.\n"
         "kel: typo-in-manual-page ${misspelt} ${typo} [usr/share/man/man1/${program}.1.gz:*]\n")
endforeach()
# A static build is linked whole on purpose.
if(KEL_STATIC)
  string(APPEND overrides
         "# Built with KEL_STATIC: programs that run on any Linux machine, whatever it has installed.\n"
         "kel: statically-linked-binary [usr/bin/*]\n"
         "# libelf reads compressed ELF sections through zlib, both linked in for the same reason.\n"
         "kel: embedded-library zlib [usr/bin/*]\n")
endif()
file(WRITE ${KEL_DOC_BUILD_DIR}/lintian-overrides "${overrides}")
install(FILES ${KEL_DOC_BUILD_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME ${PROJECT_NAME})

set(CPACK_PACKAGE_VENDOR "the kel developers")
set(CPACK_PACKAGE_CONTACT "${KEL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tools that prepare boot images for a device's boot loader")
set(CPACK_PACKAGE_DESCRIPTION
    "Small command-line programs, each doing one job on the 32-bit words of a
boot image: they load firmware from ELF, Intel HEX, S-records, UF2 or raw
binary, shape it into the boot tables, section streams, keyed images,
checksummed blocks and packets a boot loader takes, and write it out again as
raw binary, Intel HEX, S-records, UF2 or the text of a C array. Every image
passes between the programs as a KEL data file, a text file of one word a
line.
.
kelinfo reports and checks the structure of each of these layouts; kel lists
the programs and runs them. The package also holds libkelutil, the library
that reads and writes KEL data files, callable from C, with its header, a
CMake package and a pkg-config file.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KEL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion, man-db")
# Depends: dpkg-shlibdeps reads the packages of the libraries the programs
# link (libc's, and libelf's for imgload and kelinfo) from the programs
# themselves; it needs file too. Whether they are there is asked when the
# package is made (cmake/KelCPack.cmake), so that a build folder configured
# before dpkg-dev was installed still gets versions. Without either tool,
# Depends names, unversioned, libc's package and the package that holds each
# other library the programs link, as dpkg (on every Debian machine) knows
# it: libelf1 or libelf1t64, by the release.
if(NOT KEL_STATIC)
  set(plain libc6)
  set(linked "")
  foreach(name IN LISTS KEL_PROGRAMS)
    string(REPLACE " " ";" libraries "${KEL_ROW_${name}_LIBRARIES}")
    list(APPEND linked ${libraries})
  endforeach()
  list(REMOVE_DUPLICATES linked)
  list(REMOVE_ITEM linked none m)  # libm is libc's
  find_program(KEL_DPKG_QUERY dpkg-query)
  set(fallback_elf libelf1)  # where dpkg cannot say
  set(fallback_crypto libssl3)
  set(fallback_z zlib1g)
  foreach(lib IN LISTS linked)
    set(owner "")
    if(lib STREQUAL "elf")
      set(library ${LIBELF_LINK_LIBRARIES})
    else()
      find_library(KEL_LIB_${lib} ${lib})
      set(library ${KEL_LIB_${lib}})
    endif()
    if(KEL_DPKG_QUERY AND library)
      # The linker's name leads to the run-time library, whose package it is.
      get_filename_component(library "${library}" REALPATH)
      execute_process(COMMAND ${KEL_DPKG_QUERY} -S "${library}" OUTPUT_VARIABLE owner ERROR_QUIET
                      OUTPUT_STRIP_TRAILING_WHITESPACE)
      string(REGEX REPLACE "[:,].*" "" owner "${owner}")
    endif()
    if(NOT owner)
      set(owner ${fallback_${lib}})
    endif()
    list(APPEND plain ${owner})
  endforeach()
  list(JOIN plain ", " CPACK_KEL_PLAIN_DEPENDS)
endif()
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/KelCPack.cmake)
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(KEL_FILE file)
if(DPKG_SHLIBDEPS AND KEL_FILE)
  set(KEL_PACKAGE_SHLIBDEPS ON)
else()
  set(KEL_PACKAGE_SHLIBDEPS OFF)
  kel_check_missing("dpkg-dev and file"
                    "Depends of the Debian package read from the programs, unless they are there when cpack runs (it names the libraries' packages unversioned instead)")
endif()
include(CPack)
