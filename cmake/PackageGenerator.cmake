# Read by cpack once per generator (CPACK_PROJECT_CONFIG_FILE): the Windows packages' file names,
# and their signing when scripts/package --sign asks for it (LUMARA_SIGN_CERT in the environment):
# every .exe in the staging folder, stripped already, before it is packed (SignPrograms.cmake), and
# with NSIS the uninstaller it packs and the installer it writes, as makensis finishes each.
if(CPACK_GENERATOR MATCHES "NSIS")
    set(CPACK_PACKAGE_FILE_NAME "lumara-update-${CPACK_PACKAGE_VERSION}-${CPACK_LUMARA_WINDOWS}-setup")
elseif(CPACK_GENERATOR STREQUAL "ZIP")
    set(CPACK_PACKAGE_FILE_NAME "lumara-update-${CPACK_PACKAGE_VERSION}-${CPACK_LUMARA_WINDOWS}")
endif()

if(DEFINED ENV{LUMARA_SIGN_CERT})
    set(CPACK_PRE_BUILD_SCRIPTS ${CPACK_LUMARA_SIGN_PROGRAMS})
    if(CPACK_GENERATOR MATCHES "NSIS")
        # A failed signing fails the package (= 0: the command's exit status must be 0).
        string(APPEND CPACK_NSIS_DEFINES "
!finalize '\"${CPACK_LUMARA_SIGN}\" \"%1\"' = 0
!uninstfinalize '\"${CPACK_LUMARA_SIGN}\" \"%1\"' = 0")
    endif()
endif()
