# Every dependency comes from Debian's packages (scripts/install-deps.sh installs them).

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Boost 1.81 REQUIRED CONFIG)
find_package(GTest REQUIRED)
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
