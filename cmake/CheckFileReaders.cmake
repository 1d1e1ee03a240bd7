# Fails when a source of the program opens a file to read it by itself
# (fopen or wcsfopen with a reading mode, open, _wopen or openat read-only,
# an ifstream) instead of through foundation/ReadFile.h: those wait for a
# named pipe's writer, read a link to /dev/zero forever and take a folder for
# an empty file, where the one reader refuses each by name.
#   cmake -DSOURCE_DIR=<tree> [-DSTAMP=<file>] -P CheckFileReaders.cmake
# A folder opened to be synced or listed (O_DIRECTORY) is no file read, and
# a file opened to be written is none either.
set(checked_folders foundation library expression mix tags services devices http media bridge server)
# The reader itself, and the wide-name calls it is built on.
set(reader_files foundation/ReadFile.cpp foundation/FileSystem.cpp)

# A call, not a member or a longer name: no identifier character, '.', '>'
# or ':' of another scope before it.
set(before "(^|[^A-Za-z0-9_.>:])(::|std::)?")
set(stream_opens "${before}(fopen|wcsfopen|_wfopen|freopen)[ \t]*\\([^;]*L?\"r")
set(descriptor_opens "${before}(open|_wopen|openat|open64)[ \t]*\\([^;]*O_RDONLY")
set(stream_classes "${before}(ifstream|fstream|basic_ifstream|basic_fstream)([^A-Za-z0-9_]|$)")

cmake_policy(SET CMP0007 NEW)
cmake_policy(SET CMP0057 NEW)
include(${CMAKE_CURRENT_LIST_DIR}/SourceCheckReport.cmake)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "CheckFileReaders: set SOURCE_DIR")
endif()

set(faults)
checked_sources(files "${checked_folders}" "${reader_files}" "")
foreach(file IN LISTS files)
  code_lines_matching(lines ${SOURCE_DIR}/${file} "${stream_opens}")
  code_lines_matching(streams ${SOURCE_DIR}/${file} "${stream_classes}")
  code_lines_matching(descriptors ${SOURCE_DIR}/${file} "${descriptor_opens}")
  # A folder opened to be synced or listed is no file read.
  list(FILTER descriptors EXCLUDE REGEX "O_DIRECTORY")
  list(APPEND lines ${streams} ${descriptors})
  list(FILTER lines EXCLUDE REGEX "^#[ \t]*include")
  foreach(shown IN LISTS lines)
    string(REGEX MATCH "(wcsfopen|_wfopen|freopen|fopen|openat|open64|_wopen|open|basic_ifstream|basic_fstream|ifstream|fstream)" call "${shown}")
    list(APPEND faults "${file}: opens a file to read with ${call}, not foundation/ReadFile.h: ${shown}")
  endforeach()
endforeach()

report_source_faults("Files opened to read outside foundation's reader (foundation/ReadFile.h)")
