# nlohmann-json for the cross build: the header-only library of Debian's nlohmann-json3-dev. Its
# headers are staged in the build folder, so that the include path of the Windows build does not
# take in the host's /usr/include.

find_file(LUMARA_NLOHMANN_JSON_HEADER nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
if(NOT LUMARA_NLOHMANN_JSON_HEADER)
    set(nlohmann_json_FOUND FALSE)
    set(nlohmann_json_NOT_FOUND_MESSAGE
        "no nlohmann/json.hpp in /usr/include (apt-get install nlohmann-json3-dev)")
    return()
endif()

if(NOT TARGET nlohmann_json::nlohmann_json)
    get_filename_component(_lumara_json_dir ${LUMARA_NLOHMANN_JSON_HEADER} DIRECTORY)
    set(_lumara_json_stage ${CMAKE_BINARY_DIR}/_deps/nlohmann_json/include)
    file(COPY ${_lumara_json_dir} DESTINATION ${_lumara_json_stage})
    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
    set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
                                                                  ${_lumara_json_stage})
    unset(_lumara_json_dir)
    unset(_lumara_json_stage)
endif()
set(nlohmann_json_FOUND TRUE)
