# Writes a manual page as it is installed: the title line's source field,
# "kel" in doc/man, becomes "kel <version>", so that every page names the
# version it documents while the pages in the tree stay readable with man -l.
#   cmake -DIN=<page> -DOUT=<page> -DVERSION=<version> -P manpage.cmake
file(READ ${IN} page)
string(REGEX REPLACE "\n(\\.TH [^ \n]+ [0-9] [^ \n]+) kel " "\n\\1 \"kel ${VERSION}\" " versioned
                     "\n${page}")
if(versioned STREQUAL "\n${page}")
  message(FATAL_ERROR "${IN}: no title line whose source is kel")
endif()
string(SUBSTRING "${versioned}" 1 -1 versioned)
file(WRITE ${OUT} "${versioned}")
