# One static library per source folder: every .cpp of the folder, found anew
# at each build so that adding a file needs no edit here.
function(ky_folder_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
  else()
    add_library(${name} INTERFACE)
  endif()
  get_target_property(kind ${name} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  else()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    # A batch shares one parse of the headers and one copy of the inline
    # and template code they share, which the sanitizers make costly to
    # compile: the names a file keeps to itself must differ from those of
    # the other files of its folder.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ${KY_FAST_COMPILE})
    if(KY_FUZZ)
      # libFuzzer's coverage counters and comparison hooks, for the fuzzers
      # that link the library; in every other program the sanitizer
      # runtime's empty hooks take them.
      target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  endif()
endfunction()

# Precompiles the headers that follow for `target`, once for each `group`:
# the group's first target precompiles them and the others, whose compile
# flags are the same, reuse its.
function(ky_shared_precompiled_headers target group)
  get_property(owner GLOBAL PROPERTY KY_PCH_OWNER_${group})
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    target_precompile_headers(${target} PRIVATE ${ARGN})
    set_property(GLOBAL PROPERTY KY_PCH_OWNER_${group} ${target})
  endif()
endfunction()

# One GoogleTest program per test folder, linking the libraries it tests.
function(ky_folder_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # GoogleTest's header, precompiled once for every test program.
  ky_shared_precompiled_headers(${name} gtest <gtest/gtest.h>)
  # In batches, as the libraries are (ky_folder_library): a folder's test
  # files keep names of their own apart.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${KY_FAST_COMPILE})
  target_compile_definitions(${name} PRIVATE
    KY_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KY_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KY_SOURCE_DIR=${PROJECT_SOURCE_DIR};KY_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()
