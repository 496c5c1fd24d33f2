# Fails on an include from one subsystem folder of a library to another (VelmoShared/Cloud ->
# VelmoShared/Sealing) that AllowedFolderEdges.txt does not list, so that a new dependency
# between folders, and with it a new cycle, is a decision taken in review.
#   cmake -DROOT=<source dir> -DALLOWED=<list> -P FolderEdges.cmake

cmake_minimum_required(VERSION 3.25)

set(libraries Platform VelmoShared VelmoCore VelmoBridgeCore VelmoMacUI VelmoAgentLogos)

file(STRINGS "${ALLOWED}" allowed_lines)
set(allowed "")
foreach(line IN LISTS allowed_lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  list(APPEND allowed "${line}")
endforeach()

set(found "")
foreach(library IN LISTS libraries)
  file(GLOB_RECURSE sources RELATIVE "${ROOT}" "${ROOT}/${library}/*.h" "${ROOT}/${library}/*.hpp"
    "${ROOT}/${library}/*.cpp" "${ROOT}/${library}/*.c")
  foreach(source IN LISTS sources)
    string(REPLACE "/" ";" parts "${source}")
    list(LENGTH parts depth)
    if(depth LESS 3)
      continue()
    endif()
    list(GET parts 1 folder)
    file(STRINGS "${ROOT}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(include IN LISTS includes)
      if(NOT include MATCHES "\"${library}/([^/\"]+)/[^\"]+\"")
        continue()
      endif()
      set(target "${CMAKE_MATCH_1}")
      if(target STREQUAL folder)
        continue()
      endif()
      set(edge "${library}/${folder} -> ${library}/${target}")
      if(NOT edge IN_LIST allowed AND NOT edge IN_LIST found)
        list(APPEND found "${edge}")
        string(REGEX MATCH "\"[^\"]+\"" included "${include}")
        message(SEND_ERROR "${edge} is not an allowed folder edge (${source} includes ${included})")
      endif()
    endforeach()
  endforeach()
endforeach()
