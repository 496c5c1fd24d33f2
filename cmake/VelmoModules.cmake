# Shared compile settings and the one way a module, an executable or a test suite is declared.
# Sources are found by glob, so adding a file to a module needs no edit here.

add_library(velmo_options INTERFACE)
target_compile_options(velmo_options INTERFACE -Wall -Wextra $<$<BOOL:${VELMO_WERROR}>:-Werror>)
# GCC's known false positives in C++, off for the whole tree rather than file by file: it takes
# Asio's recycled coroutine frames, allocated and freed by one frame allocator, for a mismatched
# new and delete (GCC bug 109224); and GCC 12 at -O3 sees overlapping copies in the inlined
# concatenation of std::string.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(velmo_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-mismatched-new-delete>)
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(velmo_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
  endif()
endif()
target_include_directories(velmo_options INTERFACE ${PROJECT_SOURCE_DIR})
if(VELMO_SANITIZE)
  target_compile_options(velmo_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(velmo_options INTERFACE -fsanitize=address,undefined)
endif()

# velmo_library(Name [DEPS lib...]): a static library of every .cpp/.c under Name/.
function(velmo_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  # A subfolder with a CMakeLists.txt of its own is a library of its own, which this one does
  # not take in (and so does not link what that one needs).
  file(GLOB_RECURSE own_lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(own_list IN LISTS own_lists)
    get_filename_component(own_dir ${own_list} DIRECTORY)
    foreach(source IN LISTS sources)
      string(FIND "${source}" "${own_dir}/" at)
      if(at EQUAL 0)
        list(REMOVE_ITEM sources ${source})
      endif()
    endforeach()
  endforeach()
  if(NOT sources)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE velmo_options ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC velmo_options ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

include(GoogleTest)

# velmo_unit_program(target): a program that tests labelled unit run, built by the target
# unit-tests, so that the sanitizer build need not build the view and end-to-end suites.
function(velmo_unit_program target)
  set_property(GLOBAL APPEND PROPERTY VELMO_UNIT_PROGRAMS ${target})
endfunction()

# velmo_test_suite(Module [DEPS lib...] [LABELS label...]): one GoogleTest executable of every
# .cpp under tests/Module/, linked with the suites' shared VelmoTestSupport, each of its cases
# registered with CTest on its own, so that `ctest -j` spreads a suite over the machine.
function(velmo_test_suite module)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${module}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(target ${module}Tests)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE velmo_options ${ARG_DEPS} VelmoTestSupport GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    VELMO_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/${module}/data"
    VELMO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(unit IN_LIST ARG_LABELS)
    velmo_unit_program(${target})
  endif()
  # Listed when ctest starts, so that building never runs a test program. A parameterised case
  # is named by its suite's name generator alone: the printed parameter, which CMake would
  # otherwise append to a named case, is a byte dump for most structs.
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300)
endfunction()

# velmo_program(name LIBRARY lib [DEPS lib...]): the executable `name` built from main.cpp in this
# folder, a thin entry over the static library `lib` of the folder's other .cpp files, which the
# test suites link too.
function(velmo_program name)
  cmake_parse_arguments(ARG "" "LIBRARY" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  add_library(${ARG_LIBRARY} STATIC ${sources})
  target_link_libraries(${ARG_LIBRARY} PUBLIC velmo_options ${ARG_DEPS})
  add_executable(${name} main.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARY})
endfunction()
