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

# The statically linked ICU's data: only the items that the command-line tool reads, in place of
# ICU's whole table (31 MB in libicudata.a): the rules that find user-perceived characters, by
# which it cuts the texts of its lines. Made at build time from that table with ICU's own tools
# (icu-devtools, which libicu-dev brings): the table is libicudata.a's one object.
find_program(VELMO_ICUPKG icupkg PATHS /usr/sbin REQUIRED)
find_program(VELMO_GENCCODE genccode PATHS /usr/sbin REQUIRED)
string(REGEX MATCH "^[0-9]+" _icu_major "${ICU_icu-uc_VERSION}")
set(_icu_package icudt${_icu_major}l)
set(_icu_dir ${CMAKE_BINARY_DIR}/icu-data)
set(_icu_items brkitr/root.res brkitr/char.brk)
string(REPLACE ";" "\n" _icu_list "${_icu_items}")
file(CONFIGURE OUTPUT ${_icu_dir}/items.txt CONTENT "${_icu_list}\n")
add_custom_command(OUTPUT ${_icu_dir}/icudt${_icu_major}_dat.c
  COMMAND ${CMAKE_COMMAND} -E rm -rf work
  COMMAND ${CMAKE_COMMAND} -E make_directory work/items work/whole
  COMMAND ${CMAKE_AR} x ${VELMO_STATIC_icudata} ${_icu_package}_dat.o
  COMMAND ${CMAKE_OBJCOPY} -O binary -j .rodata ${_icu_package}_dat.o work/whole/${_icu_package}.dat
  COMMAND ${VELMO_ICUPKG} -x items.txt -d work/items work/whole/${_icu_package}.dat
  # Those items refer to rules of other kinds, which stay out.
  COMMAND ${VELMO_ICUPKG} --ignore-deps -a items.txt -s work/items new work/${_icu_package}.dat
  # The file's name makes the name of the entry point, which ICU looks for without the "l".
  COMMAND ${CMAKE_COMMAND} -E rename work/${_icu_package}.dat work/icudt${_icu_major}.dat
  COMMAND ${VELMO_GENCCODE} -q -d . work/icudt${_icu_major}.dat
  COMMAND ${CMAKE_COMMAND} -E rm -rf work ${_icu_package}_dat.o
  DEPENDS ${VELMO_STATIC_icudata} ${_icu_dir}/items.txt
  WORKING_DIRECTORY ${_icu_dir}
  COMMENT "Taking the command-line tool's ICU data out of ICU's table"
  VERBATIM)
add_library(velmo_icu_data STATIC ${_icu_dir}/icudt${_icu_major}_dat.c)
target_link_libraries(velmo_icu_data PRIVATE PkgConfig::ICU)
set_target_properties(velmo_icu_data PROPERTIES C_STANDARD 99)

velmo_switchable_dependency(velmo_icu SHARED PkgConfig::ICU
  STATIC ${VELMO_STATIC_icui18n} ${VELMO_STATIC_icuuc} velmo_icu_data ${CMAKE_DL_LIBS} m)
velmo_switchable_dependency(velmo_crypto SHARED OpenSSL::Crypto
  STATIC ${VELMO_STATIC_crypto} ${CMAKE_DL_LIBS} Threads::Threads)
velmo_switchable_dependency(velmo_ssl SHARED OpenSSL::SSL OpenSSL::Crypto
  STATIC ${VELMO_STATIC_ssl} ${VELMO_STATIC_crypto} ${CMAKE_DL_LIBS} Threads::Threads)
velmo_switchable_dependency(velmo_png SHARED PkgConfig::PNG STATIC ${VELMO_STATIC_png16} ${VELMO_STATIC_z} m)
