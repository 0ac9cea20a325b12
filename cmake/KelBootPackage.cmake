# find_package(kel) with kel_boot_image(), and kel.mk for make: the package
# config beside kelutil's, whose library target it includes, and the build-time
# script both run, installed once in the data folder.
include(CMakePackageConfigHelpers)
set(KEL_DATA_DIR ${CMAKE_INSTALL_DATADIR}/kel)
# The programs belong to no target architecture: their package lives outside
# the library's multiarch folder, where a cross build (whose compiler has no
# such folder) finds it too.
set(KEL_CMAKE_DIR lib/cmake/kel)
file(RELATIVE_PATH KEL_KELUTIL_FROM_KEL ${CMAKE_INSTALL_PREFIX}/${KEL_CMAKE_DIR}
     ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/cmake/kelutil)
configure_package_config_file(cmake/kelConfig.cmake.in ${CMAKE_BINARY_DIR}/kelConfig.cmake
                              INSTALL_DESTINATION ${KEL_CMAKE_DIR}
                              PATH_VARS CMAKE_INSTALL_BINDIR KEL_DATA_DIR)
# The programs run on the build machine, so a cross build, whose target
# differs in pointer size, takes the package too.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kelConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/kelConfig.cmake ${CMAKE_BINARY_DIR}/kelConfigVersion.cmake
              cmake/KelBootImage.cmake
        DESTINATION ${KEL_CMAKE_DIR})

file(RELATIVE_PATH KEL_MK_BIN ${CMAKE_INSTALL_FULL_DATADIR}/kel ${CMAKE_INSTALL_FULL_BINDIR})
configure_file(cmake/kel.mk.in ${CMAKE_BINARY_DIR}/kel.mk @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kel.mk cmake/kelboot.sh DESTINATION ${KEL_DATA_DIR})
