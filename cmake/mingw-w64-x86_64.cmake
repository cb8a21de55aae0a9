# Cross-building for 64-bit Windows with Debian's mingw-w64 (the posix
# thread model, for std::thread): g++-mingw-w64-x86-64-posix.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs carry the compiler's runtime, so they run without its DLLs
# beside them (under wine too).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests and programs built here run under wine.
find_program(CORVANTA_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(CORVANTA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CORVANTA_WINE})
endif()

set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/cli11-host CACHE PATH "")

# pkg-config must not offer the host's libraries (libfuse3: no mount here).
set(ENV{PKG_CONFIG_LIBDIR} ${CMAKE_FIND_ROOT_PATH}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
