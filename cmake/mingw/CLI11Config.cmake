# CLI11 for the cross build: the header-only library of Debian's libcli11-dev.

include(${CMAKE_CURRENT_LIST_DIR}/HostHeaders.cmake)
lumara_host_header_library(CLI11 CLI11::CLI11 CLI/CLI.hpp libcli11-dev)
