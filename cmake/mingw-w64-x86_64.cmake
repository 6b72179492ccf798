# Cross-builds the programs for 64-bit Windows with the MinGW-w64 compilers (the POSIX
# threading flavour, whose C++ run-time has std::thread and friends). Libraries and headers
# come from the MinGW-w64 tree alone; programs (pkg-config, the host tools) from this machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LV_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LV_MINGW_TRIPLE}-g++-posix)

set(CMAKE_FIND_ROOT_PATH /usr/${LV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
