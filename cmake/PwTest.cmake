# SPDX-License-Identifier: MIT
# pw_add_test(NAME SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s])
# One QtTest executable per area, run headless, each with a fresh config folder.
function(pw_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS} parcelwright_warnings)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PW_RUNTIME_DIR})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # QtTest's own watchdog (300 s a function) must not end a slow function before ctest's
  # timeout, which is the one chosen for the test on a busy machine.
  math(EXPR function_timeout "${T_TIMEOUT} * 1000")
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;PW_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR};PW_BIN_DIR=${PW_RUNTIME_DIR};QTEST_FUNCTION_TIMEOUT=${function_timeout}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
