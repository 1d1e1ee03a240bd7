# Fails when a source file includes a header of a folder above its own, or
# an outside C library's header outside the folder that wraps that library,
# or when a source outside foundation/ opens, sets up or uses a socket,
# closes or writes a descriptor, starts a thread or a child process, or
# renames a file itself: those go through foundation's toolkit (Socket.h,
# FileHandles.h, Threads.h, ChildProcess.h, ReplacementFile.h) so every copy
# behaves the same.
#   cmake -DSOURCE_DIR=<tree> [-DSTAMP=<file>] -P CheckLayers.cmake
# The layers, lowest first; a file may include headers of its own folder and
# of the folders before it. The fuzz targets sit on top and may reach any layer.
set(layers foundation library expression mix tags services devices http media bridge server fuzz)
# Outside headers (a path prefix) and the one folder allowed to include them.
set(outside_headers "expat.h=foundation" "openssl/evp.h=foundation" "openssl/ssl.h=services" "openssl/err.h=services" "openssl/x509v3.h=services" "FLAC/=tags" "ogg/=tags" "vorbis/=tags" "avahi-core/=media" "avahi-common/=media" "jni.h=bridge")

# Folders that reach the system only through foundation.
set(edge_folders library expression mix tags services devices http media bridge server bench tools fuzz)
# A call, not a member or a longer name: no identifier character, '.', '>' or
# ':' of another scope before it. accept and rename are matched with their
# system argument counts, so visitors and natives of the same name pass; the
# socket transfers and options are system calls only (std::bind is not),
# shutdown takes two arguments, close one and write three.
set(before "(^|[^A-Za-z0-9_.>:])(::|std::)?")
set(system "(^|[^A-Za-z0-9_.>:])(::)?")
set(edge_calls
  "socket=${before}socket[ \t]*\\("
  "accept=${before}accept4?[ \t]*\\([^,]*,[^,]*,"
  "pthread_create=pthread_create[ \t]*\\("
  "posix_spawn=${before}posix_spawnp?[ \t]*\\("
  "rename=${before}rename[ \t]*\\([^,]*,[^,]*\\)"
  "socket transfer=${system}(send|sendto|sendmsg|recv|recvfrom|recvmsg)[ \t]*\\("
  "socket option=${system}(setsockopt|getsockopt|bind|listen)[ \t]*\\("
  "shutdown=${system}shutdown[ \t]*\\([^,()]*,"
  "close=${system}close[ \t]*\\([^,()]*(\\([^()]*\\))?[^,()]*\\)"
  "write=${system}p?write[ \t]*\\([^,()]*,[^,()]*(\\([^()]*\\))?[^,()]*,")

cmake_policy(SET CMP0007 NEW)
include(${CMAKE_CURRENT_LIST_DIR}/SourceCheckReport.cmake)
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

foreach(folder IN LISTS edge_folders)
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.h
       ${SOURCE_DIR}/${folder}/*.c ${SOURCE_DIR}/${folder}/*.y)
  foreach(file IN LISTS files)
    foreach(entry IN LISTS edge_calls)
      string(FIND "${entry}" "=" at)
      string(SUBSTRING "${entry}" 0 ${at} name)
      math(EXPR from "${at} + 1")
      string(SUBSTRING "${entry}" ${from} -1 pattern)
      code_lines_matching(lines ${SOURCE_DIR}/${file} "${pattern}")
      foreach(shown IN LISTS lines)
        list(APPEND faults "${file}: calls ${name} outside foundation: ${shown}")
      endforeach()
    endforeach()
  endforeach()
endforeach()

report_source_faults("Includes against the layer order, or system calls outside foundation")
