# Every dependency comes from Debian's packages (scripts/install-deps.sh installs them).

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
# libcurl with nghttp2: only the HTTP clients link it (Platform/URLSession), never velmo.
find_package(CURL 7.88 REQUIRED)
find_package(Boost 1.81 REQUIRED CONFIG)
find_package(GTest REQUIRED)
# The updater unpacks zip archives with it.
find_package(LibArchive 3.6 REQUIRED)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)

# llhttp: Debian's node-llhttp ships the C sources and the header, not a library.
# Ask the package where they are, so no folder is written into the build.
set(_llhttp_hints)
execute_process(COMMAND dpkg -L node-llhttp OUTPUT_VARIABLE _llhttp_files
  ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _llhttp_rc)
if(_llhttp_rc EQUAL 0)
  string(REPLACE "\n" ";" _llhttp_files "${_llhttp_files}")
  foreach(f IN LISTS _llhttp_files)
    get_filename_component(_dir "${f}" DIRECTORY)
    list(APPEND _llhttp_hints "${_dir}")
  endforeach()
  list(REMOVE_DUPLICATES _llhttp_hints)
endif()
find_path(LLHTTP_INCLUDE_DIR llhttp.h HINTS ${_llhttp_hints} PATH_SUFFIXES llhttp include/llhttp
  PATHS /usr/share/include /usr/include REQUIRED)
set(LLHTTP_SOURCES)
foreach(src llhttp.c api.c http.c)
  find_file(LLHTTP_${src} ${src} HINTS ${_llhttp_hints} PATH_SUFFIXES llhttp PATHS /usr/share REQUIRED
    NO_CACHE)
  list(APPEND LLHTTP_SOURCES ${LLHTTP_${src}})
endforeach()
add_library(llhttp STATIC ${LLHTTP_SOURCES})
target_include_directories(llhttp SYSTEM PUBLIC ${LLHTTP_INCLUDE_DIR})
set_target_properties(llhttp PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 99)
target_compile_options(llhttp PRIVATE -w)

if(VELMO_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# The libraries the command-line tool links statically. Agents run `velmo hook` on every tool
# call, and each shared library costs the process a measurable part of its start, so an
# executable that sets the target property VELMO_STATIC_DEPS gets the static archives of these
# dependencies; every other target gets the shared forms. The property is read on the
# executable being linked, so the libraries in between need not know.
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)

function(velmo_switchable_dependency name)
  cmake_parse_arguments(ARG "" "" "SHARED;STATIC" ${ARGN})
  add_library(${name} INTERFACE)
  set(static "$<BOOL:$<TARGET_PROPERTY:VELMO_STATIC_DEPS>>")
  foreach(item IN LISTS ARG_STATIC)
    target_link_libraries(${name} INTERFACE "$<${static}:${item}>")
  endforeach()
  foreach(item IN LISTS ARG_SHARED)
    target_link_libraries(${name} INTERFACE "$<$<NOT:${static}>:${item}>")
  endforeach()
endfunction()

foreach(archive icui18n icuuc icudata ssl crypto png16 z)
  find_library(VELMO_STATIC_${archive} NAMES lib${archive}.a REQUIRED)
endforeach()
velmo_switchable_dependency(velmo_icu SHARED PkgConfig::ICU
  STATIC ${VELMO_STATIC_icui18n} ${VELMO_STATIC_icuuc} ${VELMO_STATIC_icudata} ${CMAKE_DL_LIBS} m)
velmo_switchable_dependency(velmo_crypto SHARED OpenSSL::Crypto
  STATIC ${VELMO_STATIC_crypto} ${CMAKE_DL_LIBS} Threads::Threads)
velmo_switchable_dependency(velmo_ssl SHARED OpenSSL::SSL OpenSSL::Crypto
  STATIC ${VELMO_STATIC_ssl} ${VELMO_STATIC_crypto} ${CMAKE_DL_LIBS} Threads::Threads)
velmo_switchable_dependency(velmo_png SHARED PkgConfig::PNG STATIC ${VELMO_STATIC_png16} ${VELMO_STATIC_z} m)
