# nlohmann-json for the cross build: the header-only library of Debian's nlohmann-json3-dev.

include(${CMAKE_CURRENT_LIST_DIR}/HostHeaders.cmake)
lumara_host_header_library(nlohmann_json nlohmann_json::nlohmann_json nlohmann/json.hpp
                           nlohmann-json3-dev)
