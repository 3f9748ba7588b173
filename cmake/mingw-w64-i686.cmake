# Cross build for 32-bit Windows, which also runs on 64-bit Windows (packages
# g++-mingw-w64-i686-posix and, after `dpkg --add-architecture i386`, wine32:i386):
#   cmake --preset mingw32 && cmake --build --preset mingw32
set(CMAKE_SYSTEM_PROCESSOR x86)
set(LUMARA_MINGW_TRIPLET i686-w64-mingw32)
set(LUMARA_WINEARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

# Calls into the system's DLLs go through the import libraries' stubs (_Function@N) rather than
# straight through their pointers (__imp__Function@N, as __declspec(dllimport) has it): GNU ld for
# i686 drops the stubs of a library only reached through the pointers, and in a delay-load
# library (cmake/DelayLoad.cmake) a pointer starts out pointing into its stub, so such a call
# would jump to address 0 (binutils bug 14339).
set(CMAKE_C_FLAGS_INIT "-DDECLSPEC_IMPORT=")
set(CMAKE_CXX_FLAGS_INIT "-DDECLSPEC_IMPORT=")
