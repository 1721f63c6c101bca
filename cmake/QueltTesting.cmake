# GoogleTest: the packaged one on Linux; a cross build supplies GTest for Windows.
find_package(GTest REQUIRED)
include(GoogleTest)

# quelt_add_gtest(<name> SOURCES ... LIBS ...): a test program whose cases CTest lists one by one.
function(quelt_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "QUELT_TEST_TMP=${CMAKE_CURRENT_BINARY_DIR}/tmp")
endfunction()
