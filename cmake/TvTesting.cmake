include(GoogleTest)

# Tests never see the developer's own home, display or runtime folder.
set(TV_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)
set(TV_TEST_RUNTIME ${CMAKE_BINARY_DIR}/test-runtime)
file(MAKE_DIRECTORY ${TV_TEST_HOME})
file(MAKE_DIRECTORY ${TV_TEST_RUNTIME})
file(CHMOD ${TV_TEST_RUNTIME} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# tv_add_test(<area> SOURCES ... LIBS ... [EXCLUDE <gtest pattern>])
# One GoogleTest executable per area; every test name starts with the area. EXCLUDE leaves the tests it
# matches out of the one-process-per-test listing (the area then runs them itself, in one process).
function(tv_add_test area)
  cmake_parse_arguments(T "" "EXCLUDE" "SOURCES;LIBS" ${ARGN})
  set(target test_${area})
  add_executable(${target} ${T_SOURCES})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${target} PRIVATE tv_test_support ${T_LIBS})
  # Every test compiles with -pthread, as the host of their precompiled header does: the flag defines a macro that
  # the system headers look at.
  target_compile_options(${target} PRIVATE -pthread)
  tv_reuse_precompiled_headers(${target} tv_test_pch)
  # The environment comes through a launcher: a list-valued ENVIRONMENT property does not survive test
  # discovery in this CMake (only its first entry would reach the tests).
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR
    "${CMAKE_COMMAND};-E;env;QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${TV_TEST_RUNTIME};HOME=${TV_TEST_HOME};XDG_DATA_HOME=${TV_TEST_HOME}/.local/share;XDG_CONFIG_HOME=${TV_TEST_HOME}/.config;TV_BUILD_BIN=${CMAKE_BINARY_DIR}/bin")
  set(filter)
  if(T_EXCLUDE)
    set(filter TEST_FILTER "-${T_EXCLUDE}")
  endif()
  gtest_discover_tests(${target}
    TEST_PREFIX "${area}."
    ${filter}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      TIMEOUT 300)
endfunction()

# tv_add_test_group(<area> <name> FILTER <gtest pattern> [ENVIRONMENT <VAR=value>] [TIMEOUT <s>])
# One CTest entry, "<area>.<name>", that runs every test of the area's executable matching the pattern in one
# process: for tests that share something slow to start (the vendor's document database emulator).
function(tv_add_test_group area name)
  cmake_parse_arguments(G "" "FILTER;ENVIRONMENT;TIMEOUT" "" ${ARGN})
  if(NOT G_TIMEOUT)
    set(G_TIMEOUT 600)
  endif()
  add_test(NAME ${area}.${name} COMMAND test_${area} --gtest_filter=${G_FILTER} --gtest_brief=0)
  set_tests_properties(${area}.${name} PROPERTIES TIMEOUT ${G_TIMEOUT})
  if(G_ENVIRONMENT)
    set_tests_properties(${area}.${name} PROPERTIES ENVIRONMENT "${G_ENVIRONMENT}")
  endif()
endfunction()
