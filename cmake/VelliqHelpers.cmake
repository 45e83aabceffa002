# Warnings for our own code only; third-party headers come in as SYSTEM.
add_library(velliq_warnings INTERFACE)
target_compile_options(velliq_warnings INTERFACE -Wall -Wextra -Werror)

# velliq_test(NAME SOURCES... [LIBS ...] [LABELS ...])
# One GoogleTest binary registered with CTest; LABELS "threaded" puts it in the
# ThreadSanitizer pass.
function(velliq_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main velliq_warnings)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  set(env "TZ=UTC" "LC_ALL=C" ${T_ENV})
  if(VELLIQ_TSAN)
    list(APPEND env "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 suppressions=${PROJECT_SOURCE_DIR}/tests/support/tsan.supp")
  endif()
  if(VELLIQ_ASAN)
    # Qt and fontconfig keep caches until exit; only use-after-free and overflows count.
    list(APPEND env "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1")
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
endfunction()
