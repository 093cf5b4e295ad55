# Shared helpers for the module folders.
#
# Every module folder (engine/src/<m>, engine/tests/<m>, backend/src/<m>, ...) carries its own
# CMakeLists.txt, so areas grow without editing a central list.

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)

# Adds an area folder (engine, backend, testing, bench) when it has a CMakeLists.txt.
function(rk_add_area area)
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${area}/CMakeLists.txt)
    return()
  endif()
  add_subdirectory(${area})
endfunction()

# Adds each child folder that has a CMakeLists.txt, in a stable order.
function(rk_add_subdirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Common warnings for our own targets.
function(rk_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()

# A target whose units include Asio, Beast or the JSON library: it links Asio's compiled parts and,
# with RK_PCH on, shares the one precompiled header.
function(rk_heavy_pch target)
  if(RK_PCH)
    target_precompile_headers(${target} REUSE_FROM rk_pch)
  endif()
  target_link_libraries(${target} PRIVATE rk_asio)
endfunction()

# Leaves sources out of the target's unity batches: they define file-local names that another
# source of the same target defines too.
function(rk_unity_skip)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# rk_test(name [SERIAL] [HEAVY filter] SOURCES ... LIBS ...): one GoogleTest executable registered
# with CTest; SERIAL runs its tests with nothing else beside them (they follow the wall clock);
# the tests HEAVY's GoogleTest filter names (media encodes and decodes at length) each claim four
# of ctest's -j slots, so that no more than a few of them run at once, and are taken for hung only
# after 15 minutes, which one takes on a machine busy with other work.
function(rk_test name)
  cmake_parse_arguments(T "SERIAL" "HEAVY" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE RK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             RK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  rk_warnings(${name})
  # Test code itself compiles at -O1: a quarter less compile time than -O2, and the engine
  # libraries under test keep their own level.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-O1>)
  set(serial)
  if(T_SERIAL)
    set(serial RUN_SERIAL TRUE)
  endif()
  if(T_HEAVY)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${T_HEAVY}"
                         TEST_LIST ${name}_HEAVY_TESTS
                         PROPERTIES TIMEOUT 900 PROCESSORS 4 ${serial})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${T_HEAVY}"
                         PROPERTIES TIMEOUT 300 ${serial})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${serial})
  endif()
endfunction()
