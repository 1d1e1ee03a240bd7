# Shared by the source checks run with cmake -P (CheckLayers.cmake,
# CheckNumberReaders.cmake).

# The lines of a source that match a pattern, outside comment lines (comments
# may name what the check forbids), stripped and with ';' dropped so each
# stays one list item.
function(code_lines_matching out file pattern)
  file(STRINGS ${file} lines REGEX "${pattern}")
  set(found)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*(//|/?\\*)")
      continue()
    endif()
    string(STRIP "${line}" shown)
    string(REPLACE ";" "" shown "${shown}")
    list(APPEND found "${shown}")
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The sources (.cpp, .h, .c, .y) of the folders under SOURCE_DIR, relative
# to it, but the files given and those of the "file=why" exceptions.
function(checked_sources out folders files exceptions)
  set(allowed ${files})
  foreach(entry IN LISTS exceptions)
    string(FIND "${entry}" "=" at)
    string(SUBSTRING "${entry}" 0 ${at} file)
    list(APPEND allowed ${file})
  endforeach()
  set(found)
  foreach(folder IN LISTS folders)
    file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.h
         ${SOURCE_DIR}/${folder}/*.c ${SOURCE_DIR}/${folder}/*.y)
    foreach(file IN LISTS sources)
      if(NOT file IN_LIST allowed)
        list(APPEND found ${file})
      endif()
    endforeach()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Fails the check with the faults found under a heading, one a line;
# otherwise touches STAMP, when given, to say the check passed.
function(report_source_faults heading)
  if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "${heading}:\n  ${text}")
  endif()
  if(STAMP)
    file(TOUCH ${STAMP})
  endif()
endfunction()
