# Fails when a source reads a text file a line at a time into a buffer of its
# own (fgets, fgetws, getline and getdelim into a char buffer, an istream's
# getline member): a line longer than the buffer comes in pieces and its tail
# is read as a line. foundation/LineReader.h reads each line whole.
#   cmake -DSOURCE_DIR=<tree> [-DSTAMP=<file>] -P CheckLineReaders.cmake
set(checked_folders foundation library expression mix tags services devices http media bridge server fuzz tools bench)
# file=why; the reason is for the reader of this list.
set(exceptions)

# A call, not a member or a longer name; the POSIX getline takes the address
# of its buffer, std::getline a stream and a std::string, which is whole.
set(before "(^|[^A-Za-z0-9_.>:])(::|std::)?")
set(pattern "${before}(fgets|fgetws|u_fgets|getdelim)[ \t]*\\(|${before}getline[ \t]*\\([ \t]*&|(\\.|->)getline[ \t]*\\(")

cmake_policy(SET CMP0007 NEW)
cmake_policy(SET CMP0057 NEW)
include(${CMAKE_CURRENT_LIST_DIR}/SourceCheckReport.cmake)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "CheckLineReaders: set SOURCE_DIR")
endif()

set(faults)
checked_sources(files "${checked_folders}" "" "${exceptions}")
foreach(file IN LISTS files)
  code_lines_matching(lines ${SOURCE_DIR}/${file} "${pattern}")
  foreach(shown IN LISTS lines)
    list(APPEND faults "${file}: reads lines into a buffer of its own, not foundation/LineReader.h: ${shown}")
  endforeach()
endforeach()

report_source_faults("Lines read in pieces (foundation/LineReader.h reads each whole)")
