# Fails when a source reads a number with the C or C++ library's own
# readers (atoi, strtol, stoi, sscanf, from_chars and their kin) instead of
# foundation's (foundation/WholeNumber.h): those take "5abc" as 5 and "abc"
# as 0, so every value from outside goes through the one reader that reads it
# whole or refuses it with its cause.
#   cmake -DSOURCE_DIR=<tree> [-DSTAMP=<file>] -P CheckNumberReaders.cmake
# A file may stay on the list below only where a file format is read in the
# form that format itself is written, by the library that reads the format.
set(checked_folders foundation library expression mix tags services devices http media bridge server fuzz tools bench)
# The readers themselves.
set(reader_files foundation/WholeNumber.cpp)
# file=why; the reason is shown nowhere, it is for the reader of this list.
set(exceptions
  # Kernel files (/proc/self/status, /proc/stat, /proc/<pid>/stat) in the
  # layout proc(5) gives them, and the move notes this program writes itself.
  "foundation/FileMove.cpp=move notes and lock names this program writes"
  "foundation/TemporaryFiles.cpp=/proc/stat and /proc/<pid>/stat"
  "foundation/ReplacementFile.cpp=/proc/self/status"
  # Tag texts: a track "3/12", a gain "-6.20 dB", a count "0012" are read by
  # their leading number, as the tag formats are written by every tagger.
  "foundation/TextCompare.cpp=track and disc numbers of tags, \"n/m\""
  "foundation/WideText.cpp=the wide leading-number readers tag texts use"
  "foundation/WideText.h=the wide leading-number readers tag texts use"
  "tags/id3/ID3Reader.cpp=ID3 frame texts"
  "tags/id3/Id3TagParser.cpp=ID3 play counter and ReplayGain texts"
  "tags/id3/Id3v1.cpp=the ID3v1 track byte from the track text"
  "tags/mpeg/MpegScan.cpp=ID3 texts of an MPEG scan"
  "tags/vorbis/VorbisCommentTags.cpp=Vorbis comment texts"
  "tags/vorbis/CommentKeys.cpp=Vorbis ReplayGain texts"
  "devices/AutoTagFixes.cpp=track numbers of tag texts"
  # The iTunes library file, read as iTunes writes it.
  "devices/itunes/ITunesImport.cpp=integers of the iTunes library XML"
  # Filter operands as the library file stores them (numbers, m/d/y days).
  "library/filters/SongFilter.cpp=filter operands of the library file"
  # Benchmark programs: their own reports, /proc files and arguments.
  "bench/SyntheticLibrary.cpp=benchmark arguments"
  "bench/api_bench.cpp=the load generator's report"
  "bench/cache_bench.cpp=/proc/self/statm and its own timings file"
  "bench/folder_save_bench.cpp=benchmark arguments"
  "bench/listener_bench.cpp=its own report and arguments"
  "bench/Commands.cpp=/proc/self/status"
  "bench/save_load_bench.cpp=its own timings file"
  # The dates of the iTunes library XML, as iTunes writes them.
  "devices/DateParse.cpp=dates of the iTunes library XML")

# A call, not a member or a longer name: no identifier character, '.', '>'
# or ':' of another scope before it.
set(before "(^|[^A-Za-z0-9_.>:])(::|std::)?")
set(readers "ato(i|l|ll|f)|strto(l|ul|ll|ull|d|f|ld|imax|umax)(_l)?|wcsto(l|ul|ll|ull|d|f|ld)|_wto(i|l)|sto(i|l|ll|ul|ull|d|f|ld)|v?f?s?w?scanf|from_chars")
set(pattern "${before}(${readers})[ \t]*\\(")

cmake_policy(SET CMP0007 NEW)
cmake_policy(SET CMP0057 NEW)
include(${CMAKE_CURRENT_LIST_DIR}/SourceCheckReport.cmake)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "CheckNumberReaders: set SOURCE_DIR")
endif()

set(faults)
checked_sources(files "${checked_folders}" "${reader_files}" "${exceptions}")
foreach(file IN LISTS files)
  code_lines_matching(lines ${SOURCE_DIR}/${file} "${pattern}")
  foreach(shown IN LISTS lines)
    string(REGEX MATCH "${pattern}" call "${shown}")
    string(REGEX MATCH "(${readers})[ \t]*\\($" call "${call}")
    string(REGEX REPLACE "[ \t]*\\($" "" call "${call}")
    list(APPEND faults "${file}: reads a number with ${call}, not foundation's readers: ${shown}")
  endforeach()
endforeach()

report_source_faults("Numbers read outside foundation's readers (foundation/WholeNumber.h)")
