# quelthavenvorn: the four exported functions, the callback table and the debug log.
quelt_platform_sources(QUELT_PLATFORM_SOURCES callbacks file lock store_lock clock random memory secret_memory)
quelt_platform_sources(QUELT_INTERFACE_PLATFORM_SOURCES interface companion_lookup)
list(APPEND QUELT_PLATFORM_SOURCES ${QUELT_INTERFACE_PLATFORM_SOURCES})
quelt_platform_sources(QUELT_LOG_PLATFORM_SOURCES log log_file)
list(APPEND QUELT_PLATFORM_SOURCES ${QUELT_LOG_PLATFORM_SOURCES})
if(WIN32)
  list(APPEND QUELT_PLATFORM_SOURCES ${PROJECT_SOURCE_DIR}/callbacks/memset_s_win.cpp
                                     ${PROJECT_SOURCE_DIR}/callbacks/store_file_win.cpp)
endif()

# The objects are built once: the shared library links them against the real
# companions, the unit tests against test doubles.
add_library(quelthavenvorn_objects OBJECT
  interface/vornoper.cpp
  interface/base64.cpp
  log/debug_log.cpp
  log/log_path.cpp
  callbacks/callback_table.cpp
  callbacks/memory_callbacks.cpp
  callbacks/secret_memory_callbacks.cpp
  callbacks/file_callbacks.cpp
  callbacks/random_callbacks.cpp
  callbacks/clock_callbacks.cpp
  ${QUELT_PLATFORM_SOURCES})
target_include_directories(quelthavenvorn_objects PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
target_compile_definitions(quelthavenvorn_objects PUBLIC QUELTHAVENVORN_BUILD)
target_link_libraries(quelthavenvorn_objects PUBLIC quelt_platform OpenSSL::Crypto quelt_safec)
if(WIN32)
  # The objects meet the companions' DLLs and the tests' static doubles: plain
  # references (not dllimport) resolve against either, through the import
  # library's thunks.
  target_compile_definitions(quelthavenvorn_objects PRIVATE QUELT_STATIC_COMPANIONS)
endif()
if(NOT WIN32)
  find_package(Threads REQUIRED)
  target_link_libraries(quelthavenvorn_objects PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
endif()

# Linking the object library brings its objects in.
add_library(quelthavenvorn SHARED)
target_include_directories(quelthavenvorn PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(quelthavenvorn PRIVATE quelthavenvorn_objects vorn tolq)
set_target_properties(quelthavenvorn PROPERTIES PREFIX "lib" VERSION ${PROJECT_VERSION} SOVERSION 1)
if(WIN32)
  set_target_properties(quelthavenvorn PROPERTIES PREFIX "")
  # Hosts built with MSVC link through quelthavenvorn.lib, an import library
  # made beside the DLL from the module-definition file of its four exports.
  find_program(QUELT_MINGW_DLLTOOL NAMES ${QUELT_MINGW_HOST}-dlltool x86_64-w64-mingw32-dlltool REQUIRED)
  set(QUELT_EXPORTS_DEF ${PROJECT_SOURCE_DIR}/cmake/windows/quelthavenvorn.def)
  add_custom_command(TARGET quelthavenvorn POST_BUILD
    COMMAND ${QUELT_MINGW_DLLTOOL} --machine i386:x86-64 --input-def ${QUELT_EXPORTS_DEF}
            --dllname quelthavenvorn.dll --output-lib $<TARGET_FILE_DIR:quelthavenvorn>/quelthavenvorn.lib
    COMMAND ${CMAKE_COMMAND} -E copy ${QUELT_EXPORTS_DEF} $<TARGET_FILE_DIR:quelthavenvorn>/quelthavenvorn.def
    VERBATIM)
  install(FILES ${QUELT_EXPORTS_DEF} $<TARGET_FILE_DIR:quelthavenvorn>/quelthavenvorn.lib
          DESTINATION ${CMAKE_INSTALL_LIBDIR})
else()
  # The companions are loaded from beside the library.
  set_target_properties(quelthavenvorn PROPERTIES BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
  target_link_options(quelthavenvorn PRIVATE "-Wl,--no-undefined" "-Wl,--no-as-needed")
endif()
quelt_export_only(quelthavenvorn QueltClientVornInit QueltClientVornRelease QueltClientVornEncrypt QueltClientVornDecrypt)
