# A header-only library of a Debian package for the cross build. Its headers are staged in the
# build folder, so that the include path of the Windows build does not take in the host's
# /usr/include.
#   lumara_host_header_library(PACKAGE TARGET HEADER APT_PACKAGE)
# looks for HEADER (e.g. CLI/CLI.hpp) in /usr/include, stages the folder holding it and makes the
# interface target TARGET; sets PACKAGE_FOUND, and PACKAGE_NOT_FOUND_MESSAGE naming APT_PACKAGE
# when the header is missing, as a package's config file does.

include_guard(GLOBAL)

function(lumara_host_header_library package target header apt_package)
    string(TOUPPER ${package} _upper)
    find_file(LUMARA_${_upper}_HEADER ${header} PATHS /usr/include NO_DEFAULT_PATH
              NO_CMAKE_FIND_ROOT_PATH)
    if(NOT LUMARA_${_upper}_HEADER)
        set(${package}_FOUND FALSE PARENT_SCOPE)
        set(${package}_NOT_FOUND_MESSAGE
            "no ${header} in /usr/include (apt-get install ${apt_package})" PARENT_SCOPE)
        return()
    endif()
    if(NOT TARGET ${target})
        get_filename_component(_dir ${LUMARA_${_upper}_HEADER} DIRECTORY)
        string(TOLOWER ${package} _lower)
        set(_stage ${CMAKE_BINARY_DIR}/_deps/${_lower}/include)
        file(COPY ${_dir} DESTINATION ${_stage})
        add_library(${target} INTERFACE IMPORTED)
        set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_stage})
    endif()
    set(${package}_FOUND TRUE PARENT_SCOPE)
endfunction()
