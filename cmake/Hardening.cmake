# The Linux programs are built with the hardening Debian builds its packages with, the flags as
# dpkg-buildflags gives them with hardening=+all: fortified libc calls (-D_FORTIFY_SOURCE), the
# stack protector, format-string checks, and relocations made read-only after being bound at
# start-up (-z relro -z now); PIE is the compiler's default. The flags go on our own targets
# through lumara_hardening, which lumara_warnings brings along.
#
# Left out of what dpkg-buildflags gives: -O and -g (the build type's own) and -ffile-prefix-map
# (a debugger finds the sources by their real paths). The sanitizer, fuzzing and debug presets set
# LUMARA_HARDENING off: the sanitizers bring checks of their own, and fortified calls need -O.

option(LUMARA_HARDENING "Build with Debian's hardening flags from dpkg-buildflags (Linux)" ON)

add_library(lumara_hardening INTERFACE)
if(LUMARA_HARDENING AND NOT WIN32)
    find_program(LUMARA_DPKG_BUILDFLAGS dpkg-buildflags)
    if(NOT LUMARA_DPKG_BUILDFLAGS)
        message(FATAL_ERROR "dpkg-buildflags not found: install dpkg-dev (scripts/deps does), or "
                            "configure with -DLUMARA_HARDENING=OFF for a build without hardening")
    endif()
    set(lumara_hardening_flags)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                    ${LUMARA_DPKG_BUILDFLAGS} --get ${kind}
            OUTPUT_VARIABLE flags
            OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
        separate_arguments(flags UNIX_COMMAND "${flags}")
        list(FILTER flags EXCLUDE REGEX "^-(O.*|g.*|ffile-prefix-map=.*|fdebug-prefix-map=.*)$")
        set(lumara_${kind} ${flags})
        list(APPEND lumara_hardening_flags ${flags})
    endforeach()
    target_compile_options(lumara_hardening INTERFACE ${lumara_CPPFLAGS} ${lumara_CXXFLAGS})
    target_link_options(lumara_hardening INTERFACE ${lumara_LDFLAGS})
    list(JOIN lumara_hardening_flags " " lumara_hardening_flags)
    message(STATUS "Hardening from dpkg-buildflags: ${lumara_hardening_flags}")
endif()
