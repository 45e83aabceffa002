# Warnings for our own code only; third-party headers come in as SYSTEM.
add_library(velliq_warnings INTERFACE)
target_compile_options(velliq_warnings INTERFACE -Wall -Wextra -Werror)

# velliq_test(NAME [SOURCES file...] [LIBS lib...] [LABELS label...] [ENV VAR=value...]
#             [WRAP wrapper...] [COMMAND command arg...] [TIMEOUT seconds])
# Registers one CTest test; every test goes through here, so all get the same
# locale, time zone, timeout and sanitizer settings.
#   SOURCES  builds NAME as a GoogleTest binary (gtest, gmock and gtest_main linked;
#            sources with their own main keep it).
#   COMMAND  what runs instead of the binary NAME: its binary with arguments
#            ($<TARGET_FILE:...> for built ones, e.g. --gtest_filter=...), another
#            test's binary, or a script. Without SOURCES, NAME also becomes a target
#            that builds the binaries the command names, so a test's name is always
#            something to build (the AddressSanitizer pass builds its tests by name).
#   WRAP     runs the command inside these, the first outermost: with-pulse,
#            with-xvfb-tray, with-keyring (tests/support) or dbus-run-session.
#   LABELS   "threaded" puts the test in the ThreadSanitizer pass, "asan" in the
#            AddressSanitizer one.
#   TIMEOUT  seconds, 600 unless given.
function(velliq_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV;WRAP;COMMAND" ${ARGN})
  set(sources ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  if(sources)
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main velliq_warnings)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  elseif(T_LIBS)
    message(FATAL_ERROR "velliq_test(${name}): LIBS without SOURCES")
  elseif(NOT T_COMMAND)
    message(FATAL_ERROR "velliq_test(${name}): neither SOURCES nor COMMAND")
  endif()

  if(T_COMMAND)
    set(command ${T_COMMAND})
  else()
    set(command $<TARGET_FILE:${name}>)
  endif()
  if(NOT sources AND NOT TARGET ${name})
    add_custom_target(${name})
    string(REGEX MATCHALL "\\$<TARGET_FILE:[^>]+>" used "${T_COMMAND}")
    foreach(expression IN LISTS used)
      string(REGEX REPLACE "^\\$<TARGET_FILE:(.+)>$" "\\1" target "${expression}")
      add_dependencies(${name} ${target})
    endforeach()
  endif()

  list(REVERSE T_WRAP)
  foreach(wrapper IN LISTS T_WRAP)
    if(wrapper STREQUAL "dbus-run-session")
      # What the bus starts on demand (the accessibility bus) ends with the test.
      list(PREPEND command ${PROJECT_SOURCE_DIR}/tests/support/reap-session dbus-run-session --)
    elseif(wrapper MATCHES "^(with-pulse|with-xvfb-tray|with-keyring)$")
      list(PREPEND command ${PROJECT_SOURCE_DIR}/tests/support/${wrapper})
    else()
      message(FATAL_ERROR "velliq_test(${name}): unknown WRAP ${wrapper}")
    endif()
  endforeach()

  add_test(NAME ${name} COMMAND ${command})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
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
