# 64-bit Windows (x64) with mingw-w64.
set(_vexa_windows_arch x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
