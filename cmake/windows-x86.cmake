# 32-bit Windows (x86) with mingw-w64.
set(_vexa_windows_arch i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
