# A check whose tool is missing skips itself. At its end, configure lists the
# checks that will not run here and the Debian package that brings each, so
# that a skip is never a surprise.
#
# kel_check_tool(VAR PROGRAM PACKAGE WHAT) finds PROGRAM into VAR; when it is
# missing, WHAT (the checks that need it) will not run, and PACKAGE brings it.
# kel_check_missing(PACKAGE WHAT) records a check that will not run for any
# other reason the caller found.
# kel_report_checks() prints the summary.

function(kel_check_missing package what)
  set_property(GLOBAL APPEND PROPERTY KEL_CHECKS_NOT_RUN "${what}: ${package}")
endfunction()

function(kel_check_tool var program package what)
  find_program(${var} ${program})
  if(NOT ${var})
    kel_check_missing(${package} "${what} (no ${program})")
  endif()
endfunction()

function(kel_report_checks)
  get_property(notRun GLOBAL PROPERTY KEL_CHECKS_NOT_RUN)
  if(NOT notRun)
    message(STATUS "Every check of the suite can run here")
    return()
  endif()
  list(LENGTH notRun count)
  message(STATUS "${count} kinds of check will not run here; the Debian package that brings each:")
  foreach(line IN LISTS notRun)
    message(STATUS "  ${line}")
  endforeach()
endfunction()
