# Installation for host developers: the three libraries and their headers, a
# CMake package (find_package(QueltHavenVorn)), a pkg-config file, and quelt.
include(CMakePackageConfigHelpers)

set(QUELT_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/QueltHavenVorn)

if(NOT WIN32)
  # tolq loads vorn from beside itself, as quelthavenvorn loads both.
  set_target_properties(tolq PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

install(TARGETS quelthavenvorn vorn tolq EXPORT QueltHavenVornTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(TARGET quelt)
  install(TARGETS quelt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# One include folder: the system's header, and for hosts that call the
# companions themselves, their headers and the shared records.
install(FILES
  ${CMAKE_SOURCE_DIR}/include/quelthavenvorn.h
  ${CMAKE_SOURCE_DIR}/include/callback_table.h
  ${CMAKE_SOURCE_DIR}/include/companions.h
  ${CMAKE_SOURCE_DIR}/companion/vorn/include/vorn.h
  ${CMAKE_SOURCE_DIR}/companion/tolq/include/tolq.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT QueltHavenVornTargets NAMESPACE QueltHavenVorn:: DESTINATION ${QUELT_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/QueltHavenVornConfig.cmake.in
  ${CMAKE_BINARY_DIR}/QueltHavenVornConfig.cmake
  INSTALL_DESTINATION ${QUELT_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/QueltHavenVornConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/QueltHavenVornConfig.cmake ${CMAKE_BINARY_DIR}/QueltHavenVornConfigVersion.cmake
  DESTINATION ${QUELT_INSTALL_CMAKEDIR})

# The .pc file finds the prefix from its own place, so it stays right for
# `cmake --install --prefix` and for a moved tree.
file(RELATIVE_PATH QUELT_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" QUELT_PC_TO_PREFIX "${QUELT_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/quelthavenvorn.pc.in ${CMAKE_BINARY_DIR}/quelthavenvorn.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/quelthavenvorn.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
