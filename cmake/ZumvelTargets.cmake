# Helpers that keep every subsystem target and test executable set up the same way.

# The warnings every target is built with; the build shows none on Debian 12 or 13.
set(ZUMVEL_WARNINGS -Wall -Wextra)

# zumvel_add_library(<name> SOURCES ... LINKS ...)
# One static library per subsystem folder; the folder above src/ is the include root,
# so code includes "chat/ChatMessage.h".
function(zumvel_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LINKS})
  target_compile_options(${name} PRIVATE ${ZUMVEL_WARNINGS})
  target_compile_definitions(${name} PUBLIC QT_NO_KEYWORDS)
endfunction()

# zumvel_add_test(<name> SOURCES ... LINKS ... [SERIAL])
# One GoogleTest executable per subsystem; each case becomes its own CTest entry, with
# ZUMVEL_TEST_TIMEOUT seconds to run (longer for a sanitized build).
set(ZUMVEL_TEST_TIMEOUT 120 CACHE STRING "Seconds each test case may run")
function(zumvel_add_test name)
  cmake_parse_arguments(ARG "SERIAL" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} zumvel_test_support GTest::gtest GTest::gmock)
  target_compile_options(${name} PRIVATE ${ZUMVEL_WARNINGS})
  # Qt's test macros carry absolute folders; dropping them lets clones share ccache hits.
  set_target_properties(${name} PROPERTIES QT_TESTCASE_BUILDDIR ".")
  target_compile_options(${name} PRIVATE -UQT_TESTCASE_SOURCEDIR)
  # A GTEST_SKIP shows as skipped in CTest, not as passed.
  set(props TIMEOUT ${ZUMVEL_TEST_TIMEOUT} SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  if(ARG_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
