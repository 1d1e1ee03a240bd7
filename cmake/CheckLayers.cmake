# Fails when a source file includes a header of a folder above its own, or
# an outside C library's header outside the folder that wraps that library.
#   cmake -DSOURCE_DIR=<tree> [-DSTAMP=<file>] -P CheckLayers.cmake
# The layers, lowest first; a file may include headers of its own folder and
# of the folders before it.
set(layers foundation library expression mix tags services devices http media bridge server)
# Outside headers (a path prefix) and the one folder allowed to include them.
set(outside_headers "expat.h=foundation" "openssl/evp.h=tags" "openssl/ssl.h=services" "openssl/err.h=services" "openssl/x509v3.h=services" "FLAC/=tags" "ogg/=tags" "vorbis/=tags" "avahi-core/=media" "avahi-common/=media" "jni.h=bridge")

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "CheckLayers: set SOURCE_DIR")
endif()

set(faults)
set(rank 0)
foreach(layer IN LISTS layers)
  set(rank_${layer} ${rank})
  math(EXPR rank "${rank} + 1")
endforeach()

foreach(layer IN LISTS layers)
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${layer}/*.cpp ${SOURCE_DIR}/${layer}/*.h
       ${SOURCE_DIR}/${layer}/*.c ${SOURCE_DIR}/${layer}/*.y)
  foreach(file IN LISTS files)
    file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*$" "\\1" header "${line}")
      if(line MATCHES "\"")
        string(REGEX MATCH "^[^/]+" top "${header}")
        if(DEFINED rank_${top} AND rank_${top} GREATER rank_${layer})
          list(APPEND faults "${file}: includes ${header} from ${top}, a layer above ${layer}")
        endif()
      endif()
      foreach(entry IN LISTS outside_headers)
        string(REPLACE "=" ";" pair "${entry}")
        list(GET pair 0 prefix)
        list(GET pair 1 owner)
        string(FIND "${header}" "${prefix}" at)
        if(at EQUAL 0 AND NOT layer STREQUAL owner)
          list(APPEND faults "${file}: includes ${header}, which only ${owner} may include")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Includes against the layer order:\n  ${text}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
