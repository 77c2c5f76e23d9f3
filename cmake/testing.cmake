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

# The file naming the directory of the data directories that every server of a ctest run
# starts from (tests/support/servers.h), made empty by the fixture "servers" before the
# first test that may start a server and removed after the last.
set(QUILLON_SERVER_TEMPLATES ${CMAKE_BINARY_DIR}/server-templates)

# quillon_server_test(NAME SOURCES a.cpp LIBS x y [TOGETHER]): a GoogleTest binary whose
# tests use the real database servers of tests/support/servers.h. Each case runs as a
# ctest test of its own, NAME.Suite.Case, side by side with the rest: a server starts
# from the run's templates in a fraction of a second, so cases need not share one.
# TOGETHER runs the program as one ctest test instead, for cases that share something
# costly the program makes once (a seeded database). (APART, which once named the cases
# to run on their own, is still accepted and changes nothing.)
function(quillon_server_test name)
  cmake_parse_arguments(T "TOGETHER" "" "SOURCES;LIBS;APART" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} quillon_test_servers quillon_testsupport
    GTest::gtest GTest::gmock GTest::gtest_main quillon_warnings)
  set(environment "QUILLON_SERVER_TEMPLATES=${QUILLON_SERVER_TEMPLATES}")
  if(T_TOGETHER)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "e2e;server" TIMEOUT 300
      FIXTURES_REQUIRED servers ENVIRONMENT "${environment}")
  else()
    gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED servers ENVIRONMENT "${environment}")
    # Two labels: a list would not survive the discovery's command line, so they are set
    # by a script ctest reads after the discovered tests, which it names in ${name}_TESTS.
    set(labels ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${labels} "if(${name}_TESTS)\n"
      "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"e2e;server\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels})
  endif()
  add_dependencies(${name} quillon)
endfunction()
