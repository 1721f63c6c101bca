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
  endif()
endfunction()
