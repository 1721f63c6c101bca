# Installation for host developers: the three libraries and their headers, a
# CMake package (find_package(QueltHavenVorn)), pkg-config files, and quelt.
include(CMakePackageConfigHelpers)

set(QUELT_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/QueltHavenVorn)
# Every header goes into a folder of the project's own: names such as vorn.h
# and companions.h would clash with other packages' in a shared include folder.
set(QUELT_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/quelthavenvorn)

# The C++ wrapper, include/quelthavenvorn.hpp: header-only. Its status texts
# come from the status lists' headers, so its hosts link quelthavenvorn alone.
add_library(quelthavenvorn_cxx INTERFACE)
set_target_properties(quelthavenvorn_cxx PROPERTIES EXPORT_NAME cxx)
target_link_libraries(quelthavenvorn_cxx INTERFACE quelthavenvorn)
target_compile_features(quelthavenvorn_cxx INTERFACE cxx_std_17)

# An installed host finds the headers in that folder alone, so that
# #include "quelthavenvorn.h" works as it does in the source tree; whatever
# install folder a target named for itself is replaced.
foreach(target quelthavenvorn vorn tolq)
  get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  list(FILTER dirs EXCLUDE REGEX "^\\$<INSTALL_INTERFACE:")
  list(APPEND dirs "$<INSTALL_INTERFACE:${QUELT_INSTALL_INCLUDEDIR}>")
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${dirs}")
endforeach()

if(NOT WIN32)
  # tolq loads vorn from beside itself, as quelthavenvorn loads both.
  set_target_properties(tolq PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

install(TARGETS quelthavenvorn vorn tolq quelthavenvorn_cxx EXPORT QueltHavenVornTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(TARGET quelt)
  install(TARGETS quelt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The system's header, its C++ wrapper with the status texts and the
# companions' status lists they come from, and for hosts that call the
# companions themselves, their headers and the shared records.
install(FILES
  ${PROJECT_SOURCE_DIR}/include/quelthavenvorn.h
  ${PROJECT_SOURCE_DIR}/include/quelthavenvorn.hpp
  ${PROJECT_SOURCE_DIR}/include/quelthavenvorn_status.hpp
  ${PROJECT_SOURCE_DIR}/include/vorn_status.h
  ${PROJECT_SOURCE_DIR}/include/tolq_status.h
  ${PROJECT_SOURCE_DIR}/include/callback_table.h
  ${PROJECT_SOURCE_DIR}/include/companions.h
  ${PROJECT_SOURCE_DIR}/include/vorn_services.h
  ${PROJECT_SOURCE_DIR}/companion/vorn/include/vorn.h
  ${PROJECT_SOURCE_DIR}/companion/tolq/include/tolq.h
  DESTINATION ${QUELT_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quelthavenvorn)

install(EXPORT QueltHavenVornTargets NAMESPACE QueltHavenVorn:: DESTINATION ${QUELT_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QueltHavenVornConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QueltHavenVornConfig.cmake
  INSTALL_DESTINATION ${QUELT_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QueltHavenVornConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QueltHavenVornConfig.cmake ${PROJECT_BINARY_DIR}/QueltHavenVornConfigVersion.cmake
  DESTINATION ${QUELT_INSTALL_CMAKEDIR})

# The .pc files find the prefix from their own place, so they stay right for
# `cmake --install --prefix` and for a moved tree. quelthavenvorn is the C
# library; quelthavenvorn-cxx, the wrapper's, requires it and adds nothing to
# link, since the wrapper calls no companion.
file(RELATIVE_PATH QUELT_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" QUELT_PC_TO_PREFIX "${QUELT_PC_TO_PREFIX}")
foreach(module quelthavenvorn quelthavenvorn-cxx)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${module}.pc.in ${PROJECT_BINARY_DIR}/${module}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${module}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
