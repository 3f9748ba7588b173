# Read by cpack once per generator: the Windows packages' file names.
if(CPACK_GENERATOR MATCHES "NSIS")
    set(CPACK_PACKAGE_FILE_NAME "lumara-update-${CPACK_PACKAGE_VERSION}-${CPACK_LUMARA_WINDOWS}-setup")
elseif(CPACK_GENERATOR STREQUAL "ZIP")
    set(CPACK_PACKAGE_FILE_NAME "lumara-update-${CPACK_PACKAGE_VERSION}-${CPACK_LUMARA_WINDOWS}")
endif()
