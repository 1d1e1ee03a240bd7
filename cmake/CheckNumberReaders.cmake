# Fails when a source reads a number with the C or C++ library's own
# readers (atoi, strtol, stoi, sscanf, from_chars and their kin) instead of
# foundation's (foundation/WholeNumber.h): those take "5abc" as 5 and "abc"
# as 0, so every value from outside goes through the one reader that reads it
# whole or refuses it with its cause.
#   cmake -DSOURCE_DIR=<tree> [-DSTAMP=<file>] -P CheckNumberReaders.cmake
# A call may stay on the list below only where a file format is read in the
# form that format itself is written, by the library that reads the format.
# Each entry excuses one call: the file, the call as written, and why; a
# second call of the same text in the file needs its own entry, and an entry
# whose call is gone fails the check too, so the list stays exact.
set(checked_folders foundation library expression mix tags services devices http media bridge server fuzz tools bench)
# The readers themselves.
set(reader_files foundation/WholeNumber.cpp foundation/DateAndTime.cpp)
# file|call|why; the reason is shown nowhere, it is for the reader of this list.
set(exceptions
  # Kernel files (/proc/self/status, /proc/stat, /proc/<pid>/stat) in the
  # layout proc(5) gives them, and the move notes this program writes itself.
  "foundation/FileMove.cpp|std::strtoul(text.c_str() + at, &stop, 10)|a move note's length field, written by this program"
  "foundation/FileMove.cpp|std::sscanf(text.c_str() + at, \"%llu %llu %lld %lld %ld\"|a move note's file identity, written by this program"
  "foundation/FileMove.cpp|std::strtol(name.c_str(), &end, 10)|the process id in a lock name this program makes"
  "foundation/TemporaryFiles.cpp|std::sscanf(line.c_str(), \"btime %lld\", &seconds)|/proc/stat"
  "foundation/TemporaryFiles.cpp|std::sscanf(at + 1, \" %*s|/proc/<pid>/stat"
  "foundation/TemporaryFiles.cpp|number = number * 10 + (middle[at++] - '0')|the process id in a temporary name this program makes"
  "foundation/ReplacementFile.cpp|std::sscanf(line.c_str(), \"Umask: %o\", &value)|/proc/self/status"
  # Tag texts: a track "3/12", a gain "-6.20 dB", a count "0012" are read by
  # their leading number, as the tag formats are written by every tagger.
  "foundation/TextCompare.cpp|wcstol(text.c_str(), nullptr, 10)|a track or disc number of a tag"
  "foundation/TextCompare.cpp|wcstol(text.c_str() + slash + 1, nullptr, 10)|the count of a tag's \"n/m\""
  # The wide leading-number readers the embedding interface offers.
  "foundation/WideText.h|int _wtoi(const wchar_t* text)|declared for embedders"
  "foundation/WideText.h|long _wtol(const wchar_t* text)|declared for embedders"
  "foundation/WideText.cpp|int _wtoi(const wchar_t* text) {|defined for embedders"
  "foundation/WideText.cpp|long value = _wtol(text)|_wtoi is _wtol saturated"
  "foundation/WideText.cpp|long _wtol(const wchar_t* text) { return text ? wcstol(text, nullptr, 10) : 0; }|defined for embedders"
  "tags/id3/ID3Reader.cpp|wcstol(text.c_str(), nullptr, 10)|ID3 frame texts"
  "tags/id3/Id3TagParser.cpp|strtol(value.c_str(), nullptr, 10)|the ID3 play counter text"
  "tags/id3/Id3TagParser.cpp|fields_.trackGain = strtod(value.c_str(), nullptr)|ReplayGain texts"
  "tags/id3/Id3TagParser.cpp|fields_.trackPeak = strtod(value.c_str(), nullptr)|ReplayGain texts"
  "tags/id3/Id3TagParser.cpp|fields_.albumGain = strtod(value.c_str(), nullptr)|ReplayGain texts"
  "tags/id3/Id3TagParser.cpp|fields_.albumPeak = strtod(value.c_str(), nullptr)|ReplayGain texts"
  "tags/id3/Id3v1.cpp|wcstol(fields.trackText.c_str(), nullptr, 10)|the ID3v1 track byte from the track text"
  "tags/mpeg/MpegScan.cpp|wcstol(text.c_str(), nullptr, 10)|ID3 texts of an MPEG scan"
  "tags/vorbis/VorbisCommentTags.cpp|wcstol(text.c_str(), nullptr, 10)|Vorbis comment texts"
  "tags/vorbis/CommentKeys.cpp|return strtod(value.c_str(), nullptr)|Vorbis ReplayGain texts"
  "tags/vorbis/CommentKeys.cpp|return strtod_l(value.c_str(), nullptr, cLocale)|Vorbis ReplayGain texts"
  "devices/AutoTagFixes.cpp|std::wcstol(text.c_str(), nullptr, 10)|track numbers of tag texts"
  # The iTunes library file, read as iTunes writes it.
  "devices/itunes/ITunesImport.cpp|std::strtoll(text.c_str(), nullptr, 10)|integers of the iTunes library XML"
  "devices/DateParse.cpp|std::sscanf(text, \"%d-%d-%d%n\"|dates of the iTunes library XML"
  "devices/DateParse.cpp|std::sscanf(rest + 1, \"%d:%d:%d\"|times of the iTunes library XML"
  # A device record's file name this program made ("thunk12.dat").
  "devices/DeviceRegistry.cpp|number = std::min<long long>(number * 10 + (c - L'0'), INT_MAX)|device record names this program makes"
  # A field's width in a file-name pattern ("%title{20}"), capped as read.
  "devices/FilePattern.cpp|if (value < 100000) value = value * 10 + (text[i] - '0')|a pattern field's width"
  # Filter operands by the leading number, as the client's filter editor
  # and the library file have always given them ("3 stars", "-5").
  "library/filters/SongFilter.cpp|return wcstoll(text.c_str(), nullptr, 10)|a filter's number operand"
  "library/filters/SongFilter.cpp|sscanf(utf8.c_str(), \"%02d/%02d/%04d\", &month, &day, &year)|a filter's m/d/y day"
  "library/filters/SongFilter.cpp|strtoll(toUTF8(text.c_str()).c_str(), nullptr, 10)|a filter's count of days"
  # Benchmark programs: their own reports, /proc files and arguments.
  "bench/SyntheticLibrary.cpp||benchmark arguments"
  "bench/api_bench.cpp||the load generator's report"
  "bench/cache_bench.cpp||/proc/self/statm and its own timings file"
  "bench/folder_save_bench.cpp||benchmark arguments"
  "bench/listener_bench.cpp||its own report and arguments"
  "bench/Commands.cpp||/proc/self/status"
  "bench/save_load_bench.cpp||its own timings file")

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

# A digit loop written by hand reads numbers as leniently: "v * 10 + (c - '0')".
set(digit_loop "(\\*[ \t]*10[ \t]*\\+|\\*=[ \t]*10[ \t]*;)")

# Excused calls of each file: an empty call excuses the whole file (the
# benchmarks' own programs).
set(excused_files)
set(index 0)
foreach(entry IN LISTS exceptions)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 file)
  list(GET fields 1 call)
  string(MAKE_C_IDENTIFIER "${file}" key)
  if(call STREQUAL "")
    list(APPEND excused_files ${file})
  else()
    list(APPEND calls_${key} ${index})
    set(call_${index} "${call}")
    set(file_${index} "${file}")
    math(EXPR index "${index} + 1")
  endif()
endforeach()
set(call_count ${index})

set(faults)
set(used)
checked_sources(files "${checked_folders}" "${reader_files};${excused_files}" "")
foreach(file IN LISTS files)
  string(MAKE_C_IDENTIFIER "${file}" key)
  code_lines_matching(lines ${SOURCE_DIR}/${file} "${pattern}")
  code_lines_matching(loops ${SOURCE_DIR}/${file} "${digit_loop}")
  list(APPEND lines ${loops})
  foreach(shown IN LISTS lines)
    set(excused FALSE)
    foreach(candidate IN LISTS calls_${key})
      if(NOT candidate IN_LIST used)
        string(FIND "${shown}" "${call_${candidate}}" at)
        if(at GREATER -1)
          list(APPEND used ${candidate})
          set(excused TRUE)
          break()
        endif()
      endif()
    endforeach()
    if(excused)
      continue()
    endif()
    if(shown MATCHES "${pattern}")
      string(REGEX MATCH "${pattern}" call "${shown}")
      string(REGEX MATCH "(${readers})[ \t]*\\($" call "${call}")
      string(REGEX REPLACE "[ \t]*\\($" "" call "${call}")
      list(APPEND faults "${file}: reads a number with ${call}, not foundation's readers: ${shown}")
    else()
      list(APPEND faults "${file}: reads digits by hand, not with foundation's readers: ${shown}")
    endif()
  endforeach()
endforeach()

# An excused call no longer in its file: the entry goes too.
if(call_count GREATER 0)
  math(EXPR last "${call_count} - 1")
  foreach(index RANGE ${last})
    if(NOT index IN_LIST used AND EXISTS ${SOURCE_DIR}/${file_${index}})
      list(APPEND faults "${file_${index}}: excused call not found: ${call_${index}}")
    endif()
  endforeach()
endif()

report_source_faults("Numbers read outside foundation's readers (foundation/WholeNumber.h)")
