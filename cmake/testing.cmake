# The test helpers: the include path of tests/, and one function per kind of test binary.
# quillon_test(NAME SOURCES a.cpp b.cpp LIBS x y [LABELS l]): one GoogleTest binary.
function(quillon_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} quillon_testsupport GTest::gtest GTest::gmock GTest::gtest_main quillon_warnings)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  # A list value would split the PROPERTIES pairs; labels are joined with ";" escaped.
  string(REPLACE ";" "\\;" labels "${T_LABELS}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${labels}")
  # Building a test builds the program it may run, so it never runs a stale one.
  add_dependencies(${name} quillon)
endfunction()

add_library(quillon_testsupport INTERFACE)
target_include_directories(quillon_testsupport INTERFACE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(quillon_testsupport INTERFACE quillon_base)
# The binary the tests run (support/quillon.h); $QUILLON_BIN overrides it.
target_compile_definitions(quillon_testsupport INTERFACE QUILLON_BUILT_BINARY="$<TARGET_FILE:quillon>")

# quillon_server_test(NAME SOURCES a.cpp LIBS x y [APART Suite.Case ...]): a GoogleTest
# binary whose tests use the real database servers of tests/support/servers.h. It runs as
# one ctest test, so its servers start once for the whole program rather than once for
# each case. A case named under APART, one that waits out a time limit without needing a
# server, runs as a ctest test of its own, side by side with the rest.
function(quillon_server_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;APART" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} quillon_test_servers quillon_testsupport
    GTest::gtest GTest::gmock GTest::gtest_main quillon_warnings)
  set(tests ${name})
  set(rest "")
  foreach(case IN LISTS T_APART)
    add_test(NAME ${name}.${case} COMMAND ${name} --gtest_filter=${case})
    list(APPEND tests ${name}.${case})
    list(APPEND rest ${case})
  endforeach()
  if(rest)
    list(JOIN rest ":" rest)
    add_test(NAME ${name} COMMAND ${name} --gtest_filter=-${rest})
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${tests} PROPERTIES LABELS "e2e;server" TIMEOUT 300)
  add_dependencies(${name} quillon)
endfunction()
