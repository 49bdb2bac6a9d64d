# Libraries that the framework's Windows build needs besides the system's: zlib
# (Debian's libz-mingw-w64-dev) and libpng and libjpeg, built for MinGW-w64 by
# scripts/setup-windows.sh into the folders given as DRN_MINGW_PREFIX (a list).
# Debian's framework package leaves out its bundled copies of these libraries.
# Defines drn_windows_libraries, linked statically like everything else, with the
# framework options of the Windows build.
set(DRN_MINGW_PREFIX "$ENV{DRN_MINGW_PREFIX}" CACHE STRING
    "Folders (';'-separated) of libpng and libjpeg built for MinGW-w64 (scripts/setup-windows.sh prints them)")

# Another set of folders (a newer package version, another cache): look again.
if(NOT "${DRN_MINGW_PREFIX}" STREQUAL "${DRN_MINGW_PREFIX_SEARCHED}")
  foreach(var DRN_PNG_INCLUDE_DIR DRN_JPEG_INCLUDE_DIR DRN_PNG_LIBRARY DRN_JPEG_LIBRARY)
    unset(${var} CACHE)
  endforeach()
endif()

set(drn_hints_include)
set(drn_hints_lib)
foreach(prefix IN LISTS DRN_MINGW_PREFIX)
  list(APPEND drn_hints_include ${prefix}/include)
  list(APPEND drn_hints_lib ${prefix}/lib)
endforeach()

find_path(DRN_PNG_INCLUDE_DIR png.h HINTS ${drn_hints_include} NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
find_path(DRN_JPEG_INCLUDE_DIR jpeglib.h HINTS ${drn_hints_include} NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
find_library(DRN_PNG_LIBRARY NAMES libpng16.a png16 HINTS ${drn_hints_lib} NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
find_library(DRN_JPEG_LIBRARY NAMES libjpeg.a jpeg HINTS ${drn_hints_lib} NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
find_path(DRN_ZLIB_INCLUDE_DIR zlib.h)
find_library(DRN_ZLIB_LIBRARY NAMES libz.a z)

foreach(var DRN_PNG_INCLUDE_DIR DRN_JPEG_INCLUDE_DIR DRN_PNG_LIBRARY DRN_JPEG_LIBRARY DRN_ZLIB_INCLUDE_DIR DRN_ZLIB_LIBRARY)
  if(NOT ${var})
    message(FATAL_ERROR "${var} not found. Run scripts/setup-windows.sh and pass the folders it prints "
                        "as -DDRN_MINGW_PREFIX=... (zlib: install libz-mingw-w64-dev).")
  endif()
endforeach()

set(DRN_MINGW_PREFIX_SEARCHED "${DRN_MINGW_PREFIX}" CACHE INTERNAL "")

add_library(drn_windows_libraries INTERFACE)
target_include_directories(drn_windows_libraries SYSTEM INTERFACE
  ${DRN_PNG_INCLUDE_DIR} ${DRN_JPEG_INCLUDE_DIR} ${DRN_ZLIB_INCLUDE_DIR})
target_link_libraries(drn_windows_libraries INTERFACE
  ${DRN_PNG_LIBRARY} ${DRN_JPEG_LIBRARY} ${DRN_ZLIB_LIBRARY})
# What the product does not use stays out of the Windows build: no FLAC or Ogg
# Vorbis codecs (there are none for MinGW here), no web browser, no curl.
target_compile_definitions(drn_windows_libraries INTERFACE
  JUCE_USE_FLAC=0 JUCE_USE_OGGVORBIS=0 JUCE_WEB_BROWSER=0 JUCE_USE_CURL=0)
