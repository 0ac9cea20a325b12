# Run by cpack for each package it makes, after CPackConfig.cmake: what is
# decided when the package is made, not when the build folder was configured.

# Depends read from the programs by dpkg-shlibdeps (which runs file on each),
# where both are there now; else the packages the default build links.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(KEL_CPACK_SHLIBDEPS dpkg-shlibdeps)
  find_program(KEL_CPACK_FILE file)
  if(KEL_CPACK_SHLIBDEPS AND KEL_CPACK_FILE)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_KEL_PLAIN_DEPENDS}")
    message(STATUS "kel: no dpkg-shlibdeps or file (Debian packages dpkg-dev and file): "
                   "Depends: ${CPACK_KEL_PLAIN_DEPENDS}, without versions")
  endif()
endif()

# The install that cpack runs next writes pkg-config's file (cmake/kelutil-pc.cmake).
# A package installs at a prefix known now, which the file names; an archive
# may be unpacked anywhere, and its file finds the tree from where it lies.
if(CPACK_GENERATOR MATCHES "^(DEB|RPM)$")
  set(ENV{KEL_PC_RELOCATABLE} "")
else()
  set(ENV{KEL_PC_RELOCATABLE} 1)
endif()
