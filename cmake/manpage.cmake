# Writes a manual page as it is installed: the title line's source field,
# "kel" in doc/man, becomes "kel <version>", so that every page names the
# version it documents while the pages in the tree stay readable with man -l.
#   cmake -DIN=<page> -DOUT=<page> -DVERSION=<version> -DGZIP=<gzip> -P manpage.cmake
file(READ ${IN} page)
string(REGEX REPLACE "\n(\\.TH [^ \n]+ [0-9] [^ \n]+) kel " "\n\\1 \"kel ${VERSION}\" " versioned
                     "\n${page}")
if(versioned STREQUAL "\n${page}")
  message(FATAL_ERROR "${IN}: no title line whose source is kel")
endif()
string(SUBSTRING "${versioned}" 1 -1 versioned)
file(WRITE ${OUT} "${versioned}")
# And gzipped as installed: -n leaves out the name and time, so that the same
# page always compresses to the same bytes.
execute_process(COMMAND ${GZIP} -9n -c ${OUT} OUTPUT_FILE ${OUT}.gz COMMAND_ERROR_IS_FATAL ANY)
