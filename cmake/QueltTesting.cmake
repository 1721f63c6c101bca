# GoogleTest: the packaged one on Linux; a cross build supplies GTest for Windows.
find_package(GTest REQUIRED)
include(GoogleTest)

if(WIN32)
  # Test programs run under Wine (the toolchain's emulator), all in one prefix
  # that the first test makes.
  set(QUELT_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine)
  set(QUELT_WINE_ENVIRONMENT "WINEPREFIX=${QUELT_WINE_PREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
  if(NOT TEST wine_prefix)
    add_test(NAME wine_prefix COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/windows/wine-prefix.sh ${QUELT_WINE_PREFIX})
    set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix)
  endif()
endif()

# The ThreadSanitizer stage (test preset "tsan") runs the tests labelled
# "threads", chosen by name so that new tests join by their names alone:
#  - Thread, Race, InFlight, Concurren: tests that run several threads, among
#    them the release races (calls in flight while another thread finalises);
#  - the lock suites (LockCallbacks, ProcessMutex, StoreLock): most cases wait
#    for a lock on a second thread;
#  - WhileThePathChanges: log lines from several threads while the path moves.
set(QUELT_THREAD_TESTS [[Thread|Race|InFlight|Concurren|^(LockCallbacks|ProcessMutex|StoreLock)\.|WhileThePathChanges]])
# quelt's pseudo-terminal tests stay out whatever their names: they stop,
# continue and interrupt the prompting child, and TSan's deferred signal
# handling stalls them.
set(QUELT_THREAD_TESTS_EXCLUDED [[^QueltTest\..*(Terminal|Prompt)]])

# CTest learns a program's test names only when it lists them at test time,
# so the labels are set by a script that runs right after that listing.
function(quelt_label_thread_tests name)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${script}
    "foreach(test IN LISTS ${name}_TESTS)\n"
    "  if(test MATCHES [[${QUELT_THREAD_TESTS}]] AND NOT test MATCHES [[${QUELT_THREAD_TESTS_EXCLUDED}]])\n"
    "    set_tests_properties(\"\${test}\" PROPERTIES LABELS threads)\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# quelt_add_gtest(<name> SOURCES ... LIBS ...): a test program whose cases CTest lists one by one.
# On Windows it is one CTest test per program: every Wine process start costs a second or more.
function(quelt_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  if(WIN32)
    # Z: is Wine's drive for the Unix root.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine_prefix
      ENVIRONMENT "QUELT_TEST_TMP=Z:${CMAKE_CURRENT_BINARY_DIR}/tmp;${QUELT_WINE_ENVIRONMENT}")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "QUELT_TEST_TMP=${CMAKE_CURRENT_BINARY_DIR}/tmp")
    quelt_label_thread_tests(${name})
  endif()
endfunction()
