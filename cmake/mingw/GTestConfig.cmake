# GoogleTest for the cross build, compiled from the sources of Debian's googletest package
# (/usr/src/googletest) together with the project. Gives GTest::gtest and GTest::gtest_main.

set(LUMARA_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
if(NOT EXISTS ${LUMARA_GOOGLETEST_SOURCE_DIR}/googletest/CMakeLists.txt)
    set(GTest_FOUND FALSE)
    set(GTest_NOT_FOUND_MESSAGE
        "no GoogleTest sources in ${LUMARA_GOOGLETEST_SOURCE_DIR} (apt-get install googletest)")
    return()
endif()

if(NOT TARGET GTest::gtest)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    # GoogleTest's own Win32 mutexes and threads; no winpthread dependency of its own.
    set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
    add_subdirectory(${LUMARA_GOOGLETEST_SOURCE_DIR}/googletest
                     ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
set(GTest_FOUND TRUE)
