# Quelt::Libpq: PostgreSQL's client library for the windows preset, linked in
# statically from the prefix that cmake/windows/build-deps.sh fills.
include_guard(GLOBAL)

# libpq speaks TLS through libssl, which the top level does not ask for.
if(NOT TARGET OpenSSL::SSL)
  find_package(OpenSSL 3.0 REQUIRED COMPONENTS Crypto SSL)
endif()

find_path(QUELT_LIBPQ_INCLUDE_DIR libpq-fe.h)
# By file name: the static archives, never an import library.
find_library(QUELT_LIBPQ_LIBRARY NAMES libpq.a)
find_library(QUELT_PGCOMMON_LIBRARY NAMES libpgcommon_shlib.a)
find_library(QUELT_PGPORT_LIBRARY NAMES libpgport_shlib.a)
foreach(part QUELT_LIBPQ_INCLUDE_DIR QUELT_LIBPQ_LIBRARY QUELT_PGCOMMON_LIBRARY QUELT_PGPORT_LIBRARY)
  if(NOT ${part})
    message(FATAL_ERROR "libpq for Windows is not in the dependency prefix (${part}): "
                        "run sh cmake/windows/build-deps.sh build/windows-deps")
  endif()
endforeach()

add_library(Quelt::Libpq STATIC IMPORTED)
# In link order: libpq, then its own helpers, OpenSSL, and what Windows gives
# (Winsock, SSPI for its Windows authentication, the user's folders, the registry).
set_target_properties(Quelt::Libpq PROPERTIES
  IMPORTED_LOCATION ${QUELT_LIBPQ_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${QUELT_LIBPQ_INCLUDE_DIR}
  INTERFACE_LINK_LIBRARIES "${QUELT_PGCOMMON_LIBRARY};${QUELT_PGPORT_LIBRARY};OpenSSL::SSL;OpenSSL::Crypto;ws2_32;secur32;shell32;advapi32")
