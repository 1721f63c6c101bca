# Cross build for Windows x64 with Debian's mingw-w64 (posix thread model, so
# std::thread and std::mutex are available). Test programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUELT_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUELT_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUELT_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${QUELT_MINGW_HOST}-windres)
set(CMAKE_AR ${QUELT_MINGW_HOST}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QUELT_MINGW_HOST}-gcc-ranlib-posix CACHE FILEPATH "")

# Dependencies come from the cross prefix (QUELT_WINDOWS_DEPS) and the
# toolchain's own sysroot, never from the Linux host.
set(CMAKE_FIND_ROOT_PATH /usr/${QUELT_MINGW_HOST})
if(DEFINED QUELT_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${QUELT_WINDOWS_DEPS})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUELT_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread are linked in, so no mingw runtime DLL has
# to travel with ours.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
