# Build settings shared by every target of the project.

# Log lines carry __FILE__: show paths relative to the source root, not the build machine's.
add_compile_options("-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra -Wformat=2)
endif()

# quelt_platform_sources(<var> <folder> <name>...): <folder>/<name>_posix.cpp or _win.cpp.
function(quelt_platform_sources out folder)
  set(files)
  foreach(name IN LISTS ARGN)
    list(APPEND files ${PROJECT_SOURCE_DIR}/${folder}/${name}_${QUELT_PLATFORM}.cpp)
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# A linker script that keeps a shared library's dynamic symbols to the given C names.
function(quelt_export_only target)
  if(NOT WIN32)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports)
    list(JOIN ARGN "; " names)
    file(WRITE ${script} "{ global: ${names}; local: *; };\n")
    target_link_options(${target} PRIVATE "-Wl,--version-script=${script}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
  endif()
endfunction()
