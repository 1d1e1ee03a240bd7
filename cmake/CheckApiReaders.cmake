# Fails when an /api command reads its request's raw arguments by hand
# (splitArgument, givenFlag, ApiArgument::is, a loop over the argument texts)
# instead of through the rows of its table, which read each value with
# foundation's reader of its kind and store it into the command's settings:
# a hand reader takes what its rows would refuse, and the reference of the
# command no longer says what it reads.
#   cmake -DSOURCE_DIR=<tree> [-DSTAMP=<file>] -P CheckApiReaders.cmake
# http/ApiArguments.* hold the row machinery itself.
set(machinery http/ApiArguments.h http/ApiArguments.cpp)
# Files let read by hand, file=why; an entry whose file reads through its
# rows alone fails the check too, so the list stays exact.
set(exceptions)

set(before "(^|[^A-Za-z0-9_:])")
set(calls "${before}(splitArgument|givenFlag)[ \t]*\\(")
set(is_call "(\\.|->)is[ \t]*\\([ \t]*(\\*|apiparameter::|p::)")
set(loop "for[ \t]*\\([^;]*[ \t]:[ \t]*([A-Za-z_]+(\\.|->))?arguments[ \t]*\\)")
set(pattern "${calls}|${is_call}|${loop}")

cmake_policy(SET CMP0007 NEW)
cmake_policy(SET CMP0057 NEW)
include(${CMAKE_CURRENT_LIST_DIR}/SourceCheckReport.cmake)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "CheckApiReaders: set SOURCE_DIR")
endif()

set(faults)
set(excused)
foreach(entry IN LISTS exceptions)
  string(FIND "${entry}" "=" at)
  string(SUBSTRING "${entry}" 0 ${at} file)
  list(APPEND excused ${file})
endforeach()
file(GLOB sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/http/Api*.cpp ${SOURCE_DIR}/http/Api*.h)
list(SORT sources)
foreach(file IN LISTS sources)
  if(file IN_LIST machinery)
    continue()
  endif()
  code_lines_matching(lines ${SOURCE_DIR}/${file} "${pattern}")
  if(file IN_LIST excused)
    if(NOT lines)
      list(APPEND faults "${file}: reads through its rows alone, its exception goes")
    endif()
    continue()
  endif()
  foreach(shown IN LISTS lines)
    if(shown MATCHES "${loop}")
      list(APPEND faults "${file}: loops over the raw arguments, not its rows: ${shown}")
    else()
      string(REGEX MATCH "${calls}|${is_call}" call "${shown}")
      string(REGEX REPLACE "^[^A-Za-z_.>-]+|[ \t]*\\(.*$" "" call "${call}")
      string(REGEX REPLACE "^(\\.|->)is$" "ApiArgument::is" call "${call}")
      list(APPEND faults "${file}: reads arguments by hand with ${call}, not its rows: ${shown}")
    endif()
  endforeach()
endforeach()

report_source_faults("/api arguments read by hand, not through the command's rows (http/ApiArguments.h)")
