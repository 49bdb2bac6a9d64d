# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the posix-threads
# variant of the compilers, so that std::thread and std::mutex are available).
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DRN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DRN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DRN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${DRN_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${DRN_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${DRN_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the MinGW sysroot and from the folder of the
# image libraries built for it (DRN_MINGW_PREFIX); programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${DRN_MINGW_TRIPLE})
if(DEFINED ENV{DRN_MINGW_PREFIX})
  list(APPEND CMAKE_FIND_ROOT_PATH $ENV{DRN_MINGW_PREFIX})
endif()
if(DRN_MINGW_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${DRN_MINGW_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# The C++ and GCC runtimes (and winpthreads) are linked statically: the modules
# then import only DLLs that every Windows system has.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR wine CACHE STRING "")

# The framework comes as sources with a CMake package in the build machine's own
# library folder (its helper juceaide runs on the build machine).
if(NOT JUCE_DIR)
  file(GLOB DRN_JUCE_CONFIG_DIRS LIST_DIRECTORIES true /usr/lib/*/cmake/JUCE-* /usr/lib/cmake/JUCE-*)
  if(DRN_JUCE_CONFIG_DIRS)
    list(GET DRN_JUCE_CONFIG_DIRS 0 DRN_JUCE_CONFIG_DIR)
    set(JUCE_DIR ${DRN_JUCE_CONFIG_DIR} CACHE PATH "The framework's CMake package")
  endif()
endif()
