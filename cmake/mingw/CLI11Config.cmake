# CLI11 for the cross build: the header-only library of Debian's libcli11-dev. Its headers are
# staged in the build folder, so that the include path of the Windows build does not take in
# the host's /usr/include.

find_file(LUMARA_CLI11_HEADER CLI/CLI.hpp PATHS /usr/include NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
if(NOT LUMARA_CLI11_HEADER)
    set(CLI11_FOUND FALSE)
    set(CLI11_NOT_FOUND_MESSAGE "no CLI/CLI.hpp in /usr/include (apt-get install libcli11-dev)")
    return()
endif()

if(NOT TARGET CLI11::CLI11)
    get_filename_component(_lumara_cli11_dir ${LUMARA_CLI11_HEADER} DIRECTORY)
    set(_lumara_cli11_stage ${CMAKE_BINARY_DIR}/_deps/cli11/include)
    file(COPY ${_lumara_cli11_dir} DESTINATION ${_lumara_cli11_stage})
    add_library(CLI11::CLI11 INTERFACE IMPORTED)
    set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
                                                  ${_lumara_cli11_stage})
    unset(_lumara_cli11_dir)
    unset(_lumara_cli11_stage)
endif()
set(CLI11_FOUND TRUE)
