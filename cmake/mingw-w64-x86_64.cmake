# Cross build for 64-bit Windows (packages g++-mingw-w64-x86-64-posix, wine and wine64):
#   cmake --preset mingw && cmake --build --preset mingw
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(LUMARA_MINGW_TRIPLET x86_64-w64-mingw32)
set(LUMARA_WINEARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
