# Windows x64 from Linux with Debian's mingw-w64 (posix threads); tests run under wine.
#   cmake -S . -B build/windows --toolchain cmake/mingw-w64.cmake -DRF_CORE_ONLY=ON
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RF_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RF_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RF_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${RF_MINGW_TRIPLET}-windres)
set(CMAKE_DLLTOOL ${RF_MINGW_TRIPLET}-dlltool)

# Libraries and headers of the target only: /usr/include and the Linux libraries must never
# reach a Windows compile.
set(CMAKE_FIND_ROOT_PATH /usr/${RF_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's own runtime is linked in, so the programs need no DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)

# Each build folder gets a wine prefix of its own; the first program to run creates it.
if(NOT DEFINED RF_WINEPREFIX)
  set(RF_WINEPREFIX "${CMAKE_BINARY_DIR}/wine" CACHE PATH "Wine prefix the tests run in")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run;${RF_WINEPREFIX}")
