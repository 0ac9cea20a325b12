# Run by the install: writes pkg-config's file for the prefix installed to,
# and installs it. The path written is the prefix itself, so that pkg-config
# knows a system folder such as /usr/include for one and leaves it out of the
# flags; where cpack makes an archive that may be unpacked anywhere
# (KEL_PC_RELOCATABLE, set by cmake/KelCPack.cmake), it is the way up from
# the file's own folder instead. Given KEL_PC_IN, KEL_PC_OUT, KEL_PC_UP (the
# prefix from the file's folder), PROJECT_VERSION, CMAKE_INSTALL_LIBDIR and
# CMAKE_INSTALL_INCLUDEDIR.
if("$ENV{KEL_PC_RELOCATABLE}")
  set(KEL_PC_PREFIX "\${pcfiledir}/${KEL_PC_UP}")
else()
  get_filename_component(KEL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
  if(KEL_PC_PREFIX STREQUAL "/")
    set(KEL_PC_PREFIX "")
  endif()
endif()
configure_file(${KEL_PC_IN} ${KEL_PC_OUT} @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig" TYPE FILE
     FILES ${KEL_PC_OUT})
