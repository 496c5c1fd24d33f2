# Shared compile settings and the one way a module, an executable or a test suite is declared.
# Sources are found by glob, so adding a file to a module needs no edit here.

add_library(velmo_options INTERFACE)
target_compile_options(velmo_options INTERFACE -Wall -Wextra $<$<BOOL:${VELMO_WERROR}>:-Werror>)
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
  if(NOT sources)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE velmo_options ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC velmo_options ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# velmo_test_suite(Module [DEPS lib...] [LABELS label...]): one GoogleTest executable of every
# .cpp under tests/Module/, registered with CTest.
function(velmo_test_suite module)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${module}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(target ${module}Tests)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE velmo_options ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    VELMO_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/${module}/data"
    VELMO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 900)
endfunction()
