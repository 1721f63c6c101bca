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
# "threads": each test program names its own in THREAD_TESTS where it is
# declared (the tests that run several threads or wait for a lock on a second
# thread). CTest learns a program's test names only when it lists them at
# test time, so the labels are set by a script that runs right after that
# listing; a name that the program no longer has becomes a failing test, so
# that a renamed test cannot leave the stage unseen.
function(quelt_label_thread_tests name)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  # IN_LIST needs its policy: CTest reads this file with the old ones unless
  # a discovery ran first in the same run.
  file(WRITE ${script}
    "cmake_policy(SET CMP0057 NEW)\n"
    "foreach(test IN ITEMS ${ARGN})\n"
    "  if(test IN_LIST ${name}_TESTS)\n"
    "    set_tests_properties(\"\${test}\" PROPERTIES LABELS threads)\n"
    "  else()\n"
    "    add_test(\"${name}: no test \${test} for the threads label\" \"${CMAKE_COMMAND}\" -E false)\n"
    "    set_tests_properties(\"${name}: no test \${test} for the threads label\" PROPERTIES LABELS threads)\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# quelt_add_gtest(<name> SOURCES ... LIBS ... [THREAD_TESTS Suite.Name ...]): a test program whose
# cases CTest lists one by one; THREAD_TESTS are its cases for the ThreadSanitizer stage.
# On Windows it is one CTest test per program: every Wine process start costs a second or more.
function(quelt_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;THREAD_TESTS" ${ARGN})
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
    if(T_THREAD_TESTS)
      quelt_label_thread_tests(${name} ${T_THREAD_TESTS})
    endif()
  endif()
endfunction()
