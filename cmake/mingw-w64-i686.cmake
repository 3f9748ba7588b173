# Cross build for 32-bit Windows, which also runs on 64-bit Windows (packages
# g++-mingw-w64-i686-posix and, after `dpkg --add-architecture i386`, wine32:i386):
#   cmake --preset mingw32 && cmake --build --preset mingw32
set(CMAKE_SYSTEM_PROCESSOR x86)
set(LUMARA_MINGW_TRIPLET i686-w64-mingw32)
set(LUMARA_WINEARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
