# Cross build for 64-bit Windows with Debian's mingw-w64 (packages g++-mingw-w64-x86-64-posix,
# and wine to run the results):
#   cmake --preset mingw && cmake --build --preset mingw
#
# The posix thread model of the compiler is used: std::thread and std::mutex (lumara-flash runs
# one thread per port) are missing from the win32 model of GCC 12. The runtime is linked
# statically, so every .exe runs alone, without libstdc++ or winpthread DLLs beside it.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LUMARA_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${LUMARA_MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${LUMARA_MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${LUMARA_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LUMARA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# GoogleTest, CLI11 and nlohmann-json come from Debian's architecture-independent packages,
# through the package files beside this one (the host's own package files would bring Linux
# libraries and /usr/include into the Windows build).
set(GTest_DIR ${CMAKE_CURRENT_LIST_DIR}/mingw CACHE PATH "GoogleTest built from its sources")
set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/mingw CACHE PATH "CLI11 headers of the host")
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/mingw CACHE PATH "nlohmann-json headers of the host")

# ctest and gtest_discover_tests run the test programs through wine (cmake/wine-run), in the
# wine prefix inside the build folder.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
