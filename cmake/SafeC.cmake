# memset_s with the C11 Annex K signature: libsafec on Linux; on Windows, where
# no such library is packaged, a function of our own (callbacks/memset_s_win.cpp).
add_library(quelt_safec INTERFACE)
if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SAFEC REQUIRED IMPORTED_TARGET libsafec)
  target_link_libraries(quelt_safec INTERFACE PkgConfig::SAFEC)
endif()
