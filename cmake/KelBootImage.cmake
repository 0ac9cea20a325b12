# kel_boot_image(NAME ELF <target or file> [option...] [<target or file> [option...]]...
#                [BYTE_ORDER le|be] [OVERLAP same|first|last|error] [ENTRY addr]
#                [STEPS program [option...] [| program [option...]]...]
#                [FORMAT bin|ihex|srec] [FILL byte] [OUTPUT file] [CHECK [REGIONS script]]
#                [INSIST bstart|byteorder...] [MANIFEST file])
# adds the target NAME, which makes a boot image of an ELF executable, or of
# several firmware files merged, for a flasher: imgload, each step, then
# imgdump. kel-build(7) tells the rest.
# The package config sets KEL_BIN_DIR, where the suite's programs are, and
# KEL_BOOT_HELPER, the script that runs the steps and checks at build time.
find_program(KEL_SH sh REQUIRED NO_CMAKE_FIND_ROOT_PATH)

# With CHECK, kelinfo checks a result in its layout (kelboot.sh check says
# why). It reads kel_boot_image's variables from the caller's scope.
function(_kel_boot_check kind file)
  if(NOT arg_CHECK OR kind STREQUAL "words")
    return()
  endif()
  get_filename_component(stem ${file} NAME_WE)
  set(report ${dir}/${stem}.txt)
  # The regions checked against, which the command's output follows.
  _kel_boot_args(${dir}/${stem}.check.args ${regions})
  add_custom_command(OUTPUT ${report}
                     COMMAND ${helper} check ${bin} ${dir} ${kind} ${file} ${report} ${arg_FILL} ${arg_OVERLAP}
                             ${arg_ENTRY} ${regions} ${insist} ${inputs}
                     DEPENDS ${file} ${inputDepends} ${bin}/kelinfo ${KEL_BOOT_HELPER} ${regionsDepends}
                             ${dir}/${stem}.check.args
                     COMMENT "kel ${name}: check ${stem}.kel"
                     VERBATIM)
  set(checks ${checks} ${report} PARENT_SCOPE)
endfunction()

# With CHECK, imgsum checks the value an imgsum step wrote on that step's
# result and on each later one until a step packs or joins the image
# (kelboot.sh sum says why).
function(_kel_boot_sum file)
  if(NOT arg_CHECK)
    return()
  endif()
  get_filename_component(stem ${file} NAME_WE)
  set(report ${dir}/${stem}.sum.txt)
  add_custom_command(OUTPUT ${report}
                     COMMAND ${helper} sum ${bin} ${kind} ${file} ${report} ${ARGN}
                     DEPENDS ${file} ${bin}/imgsum ${KEL_BOOT_HELPER}
                     COMMENT "kel ${name}: imgsum -check ${stem}.kel"
                     VERBATIM)
  set(checks ${checks} ${report} PARENT_SCOPE)
endfunction()

# Writes a command's arguments to file, and only when they change. The
# command's output depends on the file, so it is made again when its
# arguments change, even with a generator that does not compare command
# lines.
function(_kel_boot_args file)
  list(JOIN ARGN "\n" new)
  if(EXISTS ${file})
    file(READ ${file} old)
  endif()
  if(NOT old STREQUAL "${new}\n")
    file(WRITE ${file} "${new}\n")
  endif()
endfunction()

function(kel_boot_image name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "CHECK" "BYTE_ORDER;OVERLAP;ENTRY;FORMAT;FILL;OUTPUT;MANIFEST;REGIONS"
                        "ELF;STEPS;INSIST")
  set(me "kel_boot_image(${name})")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${me}: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "${me}: no value for ${arg_KEYWORDS_MISSING_VALUES}")
  endif()
  if(NOT arg_ELF)
    message(FATAL_ERROR "${me}: ELF names no target or file")
  endif()
  if(NOT DEFINED arg_BYTE_ORDER)
    set(arg_BYTE_ORDER elf)
  elseif(NOT arg_BYTE_ORDER MATCHES "^(le|be)$")
    message(FATAL_ERROR "${me}: BYTE_ORDER is le or be, not ${arg_BYTE_ORDER}")
  endif()
  if(NOT DEFINED arg_OVERLAP)
    set(arg_OVERLAP -)
  elseif(NOT arg_OVERLAP MATCHES "^(same|first|last|error)$")
    message(FATAL_ERROR "${me}: OVERLAP is same, first, last or error, not ${arg_OVERLAP}")
  endif()
  if(NOT DEFINED arg_ENTRY)
    set(arg_ENTRY -)
  endif()
  # The linker script, or regions file, whose MEMORY the checks hold every
  # section to. Its INCLUDEs are not followed for the rebuild.
  set(regions -)
  set(regionsDepends "")
  if(DEFINED arg_REGIONS)
    if(NOT arg_CHECK)
      message(FATAL_ERROR "${me}: REGIONS is checked with CHECK: give CHECK")
    endif()
    get_filename_component(regions "${arg_REGIONS}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set(regionsDepends ${regions})
  endif()
  if(NOT DEFINED arg_FORMAT)
    set(arg_FORMAT bin)
  elseif(NOT arg_FORMAT MATCHES "^(bin|ihex|srec)$")
    message(FATAL_ERROR "${me}: FORMAT is bin, ihex or srec, not ${arg_FORMAT}")
  endif()
  # What CHECK takes as meant though it looks like a slip: a keyimage -bstart
  # other than the table's address, a BYTE_ORDER other than the ELF's.
  foreach(word IN LISTS arg_INSIST)
    if(NOT word MATCHES "^(bstart|byteorder)$")
      message(FATAL_ERROR "${me}: INSIST is bstart or byteorder, not ${word}")
    endif()
  endforeach()
  list(JOIN arg_INSIST "," insist)
  if(insist STREQUAL "")
    set(insist -)
  endif()
  set(bin ${KEL_BIN_DIR})
  foreach(program IN ITEMS imgload imgdump kelinfo)
    if(NOT EXISTS ${bin}/${program})
      message(FATAL_ERROR "${me}: the suite has no ${bin}/${program}")
    endif()
  endforeach()
  if(DEFINED arg_FILL)
    execute_process(COMMAND ${bin}/imgdump --help OUTPUT_VARIABLE help ERROR_QUIET)
    if(NOT help MATCHES "-fill")
      message(FATAL_ERROR "${me}: FILL needs imgdump -fill")
    endif()
  else()
    set(arg_FILL -)
  endif()
  set(extension ${arg_FORMAT})
  if(arg_FORMAT STREQUAL "ihex")
    set(extension hex)
  endif()
  if(NOT arg_OUTPUT)
    set(arg_OUTPUT ${name}.${extension})
  endif()
  get_filename_component(output ${arg_OUTPUT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})

  # Each input, a target or a file, is followed by the options that say how
  # imgload reads it. A word that begins with - is an option, and the word
  # after one that takes a value is its value, whatever it holds.
  set(inputs "")
  set(inputDepends "")
  set(inputNames "")
  set(value "")
  foreach(word IN LISTS arg_ELF)
    if(NOT value STREQUAL "")
      list(APPEND inputs ${word})
      set(value "")
      continue()
    elseif(word MATCHES "^-")
      if(inputNames STREQUAL "")
        message(FATAL_ERROR "${me}: ELF: ${word} has no input before it: an input's options follow it")
      elseif(word MATCHES "^-(format|addr|offset|only|remove)$")
        set(value ${word})
      elseif(NOT word MATCHES "^-(vaddr|sections|bss)$")
        message(FATAL_ERROR "${me}: ELF: ${word} is not an option of an input: "
                            "-format, -addr, -offset, -only, -remove, -vaddr, -sections or -bss")
      endif()
      list(APPEND inputs ${word})
    elseif(TARGET "${word}")
      list(APPEND inputs $<TARGET_FILE:${word}>)
      list(APPEND inputDepends ${word})
      list(APPEND inputNames ${word})
    else()
      get_filename_component(file "${word}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      get_filename_component(fileName ${file} NAME)
      list(APPEND inputs ${file})
      list(APPEND inputDepends ${file})
      list(APPEND inputNames ${fileName})
    endif()
  endforeach()
  if(NOT value STREQUAL "")
    message(FATAL_ERROR "${me}: ELF: ${value} needs a value")
  endif()
  list(JOIN inputNames " " inputNames)
  set(helper ${KEL_SH} ${KEL_BOOT_HELPER})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.kel)
  file(MAKE_DIRECTORY ${dir})

  _kel_boot_args(${dir}/load.args ${bin} ${arg_BYTE_ORDER} ${arg_FILL} ${arg_OVERLAP} ${arg_ENTRY} ${insist}
                 ${arg_ELF})
  add_custom_command(OUTPUT ${dir}/table.kel ${dir}/order
                     COMMAND ${helper} load ${bin} ${dir} ${arg_BYTE_ORDER} ${arg_FILL} ${arg_OVERLAP} ${arg_ENTRY}
                             ${inputs}
                     DEPENDS ${inputDepends} ${bin}/imgload ${KEL_BOOT_HELPER} ${dir}/load.args
                     COMMENT "kel ${name}: imgload ${inputNames}"
                     VERBATIM)
  set(checks "")
  _kel_boot_check(elftable ${dir}/table.kel)

  set(kind elftable)
  set(in ${dir}/table.kel)
  set(step "")
  set(index 0)
  set(sum "")  # the options of the imgsum step whose value is checked
  set(sumKind "")
  set(manifestSteps "")
  set(manifestDepends "")
  if(arg_STEPS)
    list(APPEND arg_STEPS |)
  endif()
  foreach(word IN LISTS arg_STEPS)
    if(NOT word STREQUAL "|")
      list(APPEND step ${word})
      continue()
    endif()
    math(EXPR index "${index} + 1")
    if(NOT step)
      message(FATAL_ERROR "${me}: step ${index} is empty")
    endif()
    list(POP_FRONT step program)
    set(inKind ${kind})
    execute_process(COMMAND ${helper} kind ${kind} ${program} OUTPUT_VARIABLE kind
                    ERROR_VARIABLE error RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0)
      string(REGEX REPLACE "^kel_boot_image: |\n$" "" error "${error}")
      message(FATAL_ERROR "${me}: step ${index}: ${error}")
    endif()
    execute_process(COMMAND ${helper} reads ${program} ${step} OUTPUT_VARIABLE reads
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REPLACE "\n" ";" reads "${reads}")
    list(TRANSFORM reads PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ REGEX "^[^/$]")
    set(out ${dir}/${index}-${program}.kel)
    _kel_boot_args(${dir}/${index}-${program}.args ${bin} ${program} ${step})
    # Steps run in the source folder, so that a key named without a folder is
    # found there.
    add_custom_command(OUTPUT ${out}
                       COMMAND ${helper} step ${bin} ${in} ${inKind} ${out} ${program} ${step}
                       DEPENDS ${in} ${bin}/${program} ${reads} ${KEL_BOOT_HELPER}
                               ${dir}/${index}-${program}.args
                       WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                       COMMENT "kel ${name}: ${index} ${program}"
                       VERBATIM)
    _kel_boot_check(${kind} ${out})
    if(program STREQUAL "imgsum")
      set(sum ${step})
      set(sumKind ${kind})
    elseif(reads OR NOT kind STREQUAL sumKind)
      set(sum "")
    endif()
    if(sum)
      _kel_boot_sum(${out} ${sum})
    endif()
    list(LENGTH step count)
    list(APPEND manifestSteps ${program} ${count} ${step})
    list(APPEND manifestDepends ${out} ${bin}/${program} ${reads})
    set(in ${out})
    set(step "")
  endforeach()

  set(readBack "")
  set(check no)
  if(arg_CHECK)
    set(readBack ${bin}/imgload)
    set(check yes)
  endif()
  get_filename_component(outputName ${output} NAME)
  _kel_boot_args(${dir}/dump.args ${bin} ${arg_FORMAT} ${arg_FILL} ${check} ${output})
  add_custom_command(OUTPUT ${output}
                     COMMAND ${helper} dump ${bin} ${dir} ${arg_FORMAT} ${arg_FILL} ${check} ${in} ${output}
                     DEPENDS ${in} ${checks} ${dir}/table.kel ${bin}/imgdump ${readBack} ${KEL_BOOT_HELPER}
                             ${dir}/dump.args
                     COMMENT "kel ${name}: imgdump ${outputName}"
                     VERBATIM)

  # The manifest runs in the source folder, as the steps do, so that it finds
  # the files they read.
  set(manifest "")
  if(DEFINED arg_MANIFEST)
    get_filename_component(manifest ${arg_MANIFEST} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
    get_filename_component(manifestName ${manifest} NAME)
    list(LENGTH inputs count)
    set(checker "")
    if(arg_CHECK)
      set(checker ${bin}/kelinfo)
    endif()
    set(manifestArgs ${bin} ${dir} ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${manifest} ${name} ${arg_FORMAT}
                     ${arg_FILL} ${arg_OVERLAP} ${arg_ENTRY} ${check} ${output} ${count})
    _kel_boot_args(${dir}/manifest.args ${manifestArgs} ${arg_ELF} ${manifestSteps})
    add_custom_command(OUTPUT ${manifest}
                       COMMAND ${helper} manifest ${manifestArgs} ${inputs} ${manifestSteps}
                       DEPENDS ${output} ${dir}/table.kel ${manifestDepends} ${inputDepends} ${bin}/imgload
                               ${bin}/imgdump ${checker} ${KEL_BOOT_HELPER} ${dir}/manifest.args
                       WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                       COMMENT "kel ${name}: manifest ${manifestName}"
                       VERBATIM)
  endif()
  add_custom_target(${name} ALL DEPENDS ${output} ${manifest})
endfunction()
