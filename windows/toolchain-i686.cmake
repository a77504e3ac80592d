# Cross-compiles for 32-bit Windows with Debian's MinGW-w64, posix thread model (the win32
# model of this GCC has no std::thread or std::mutex).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_ASM_NASM_COMPILER nasm)

# Doubles and floats on the SSE unit, as on x86-64, so that every result that is not computed
# in long double on purpose comes out bit for bit as in the Linux build.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
# One file to copy: the C and C++ run-times and the thread library linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# BG_WINDOWS_DEPS: the folder into which the build installs the libraries it cross-builds
# (libjpeg-turbo, GoogleTest); searched beside MinGW's own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BG_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32 ${BG_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
