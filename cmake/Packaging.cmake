# What the packages hold beside the programs, and how cpack builds them (scripts/package runs it):
#   Linux, in build/:         cpack -G DEB     lumara-updater_<version>_amd64.deb
#   Windows, in build-mingw/: cpack -G NSIS64  lumara-update-<version>-win64-setup.exe
#                             cpack -G ZIP     lumara-update-<version>-win64.zip (portable)
#   32-bit Windows, in build-mingw32/: cpack -G NSIS  lumara-update-<version>-win32-setup.exe
#                                      cpack -G ZIP   lumara-update-<version>-win32.zip

include(${CMAKE_CURRENT_LIST_DIR}/Notices.cmake)
lumara_make_notices(lumara_notices)

set(CPACK_PACKAGE_NAME lumara-updater)
set(CPACK_PACKAGE_VENDOR "LUMARA")
set(CPACK_PACKAGE_CONTACT "LUMARA service <service@lumara.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware updater for the LUMARA metal detector")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)

if(WIN32)
    set(lumara_sample_dir samples)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(CPACK_LUMARA_WINDOWS win64)
        set(CPACK_GENERATOR "NSIS64;ZIP")
        # A 64-bit installer for 64-bit programs, and a Unicode one for the Russian texts below.
        set(CPACK_NSIS_DEFINES "Target amd64-unicode")
    else()
        # The 32-bit programs run on every Windows PC; their installer goes into Program Files
        # (x86) on a 64-bit one.
        set(CPACK_LUMARA_WINDOWS win32)
        set(CPACK_GENERATOR "NSIS;ZIP")
        set(CPACK_NSIS_DEFINES "Target x86-unicode")
    endif()
    # File names per generator: the installer and the portable zip; and their signing.
    set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/PackageGenerator.cmake)
    set(CPACK_LUMARA_SIGN ${PROJECT_SOURCE_DIR}/scripts/sign)
    set(CPACK_LUMARA_SIGN_PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/SignPrograms.cmake)
    set(CPACK_PACKAGE_INSTALL_DIRECTORY "LUMARA Updater")
    set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "LUMARA Updater")
    # Also the Start menu's folder: no character that a folder name cannot hold.
    set(CPACK_NSIS_PACKAGE_NAME "Обновление ПО ЛУМАРА")
    set(CPACK_NSIS_DISPLAY_NAME "Обновление ПО ЛУМАРА ${PROJECT_VERSION}")
    set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/assets/lumara-update.ico)
    set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/assets/lumara-update.ico)
    set(CPACK_NSIS_INSTALLED_ICON_NAME lumara-update.exe)
    set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
    set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
    # The programs lie in the installation folder itself; the Start menu gets the window.
    set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
    set(CPACK_PACKAGE_EXECUTABLES lumara-update "Обновление ПО металлодетектора ЛУМАРА")
    set(CPACK_NSIS_URL_INFO_ABOUT "")
    # The licence page shows the programs' own terms and where the others' are, not CPack's
    # placeholder.
    file(READ ${PROJECT_SOURCE_DIR}/packaging/licence.txt lumara_licence)
    lumara_write_text(${PROJECT_BINARY_DIR}/packaging/licence.txt "${lumara_licence}")
    set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_BINARY_DIR}/packaging/licence.txt)
    # The folder of the trusted keys beside the programs (src/trust): under Program Files it takes
    # that folder's rights, so only administrators can put a key in or take one out. It is made
    # empty, and an uninstall leaves it when a key is in it.
    set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "CreateDirectory '$INSTDIR\\\\trusted-keys'")
    set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "RMDir '$INSTDIR\\\\trusted-keys'")
    # One of the two builds installed at a time: each installer refuses while the other is
    # installed (packaging/other-build.nsh.in), before it writes anything.
    set(CPACK_NSIS_UNINSTALL_NAME Uninstall)
    set(lumara_uninstaller ${CPACK_NSIS_UNINSTALL_NAME}.exe)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/other-build.nsh.in
                   ${PROJECT_BINARY_DIR}/packaging/other-build.nsh @ONLY)
    set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS
        "!include /CHARSET=UTF8 '${PROJECT_BINARY_DIR}/packaging/other-build.nsh'")
else()
    set(lumara_docs ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})
    set(lumara_sample_dir ${lumara_docs}/examples)
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
        "The updater sends a firmware file to the LUMARA metal detector over a serial
port, block by block, while the operator follows a log and a progress bar.
.
 * lumara-update: the window (port list, file field, start button, log);
 * lumara-flash: the same update run from the command line, on one or on
   several ports at once, for service benches and scripts;
 * lumara-devsim: a simulated detector on a pseudo-terminal, for training
   and tests.")
    if(LUMARA_BUILD_GUI)
        # The window cannot start without a platform plugin, which no library links to.
        set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
        set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
    endif()

    # Debian's conventions: the copyright, a compressed changelog and a manual page for every
    # program (lumara-flash's and lumara-devsim's made by help2man from their --help).
    set(lumara_package_dir ${PROJECT_SOURCE_DIR}/packaging)
    set(lumara_generated ${PROJECT_BINARY_DIR}/packaging)
    file(MAKE_DIRECTORY ${lumara_generated})
    find_program(LUMARA_GZIP gzip REQUIRED)
    find_program(LUMARA_HELP2MAN help2man)
    set(lumara_package_files ${lumara_generated}/changelog.gz)
    add_custom_command(
        OUTPUT ${lumara_generated}/changelog.gz
        COMMAND ${LUMARA_GZIP} -9nc ${lumara_package_dir}/changelog > ${lumara_generated}/changelog.gz
        DEPENDS ${lumara_package_dir}/changelog
        VERBATIM)
    set(lumara_man_pages)
    if(LUMARA_BUILD_GUI)
        add_custom_command(
            OUTPUT ${lumara_generated}/lumara-update.1.gz
            COMMAND ${LUMARA_GZIP} -9nc ${lumara_package_dir}/lumara-update.1
                    > ${lumara_generated}/lumara-update.1.gz
            DEPENDS ${lumara_package_dir}/lumara-update.1
            VERBATIM)
        list(APPEND lumara_man_pages ${lumara_generated}/lumara-update.1.gz)
    endif()
    if(LUMARA_HELP2MAN)
        foreach(program lumara-flash lumara-devsim)
            if(program STREQUAL lumara-flash)
                set(what "load firmware into LUMARA metal detectors over serial ports")
            else()
                set(what "simulated LUMARA metal detector on a pseudo-terminal")
            endif()
            add_custom_command(
                OUTPUT ${lumara_generated}/${program}.1.gz
                COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=1797336000
                        ${LUMARA_HELP2MAN} --no-info --no-discard-stderr --section=1
                        --name=${what} --output=${lumara_generated}/${program}.1
                        $<TARGET_FILE:${program}>
                COMMAND ${LUMARA_GZIP} -9nf ${lumara_generated}/${program}.1
                DEPENDS ${program}
                VERBATIM)
            list(APPEND lumara_man_pages ${lumara_generated}/${program}.1.gz)
        endforeach()
    else()
        message(STATUS "help2man not found: no manual pages for lumara-flash and lumara-devsim")
    endif()
    add_custom_target(lumara_package_files ALL DEPENDS ${lumara_package_files} ${lumara_man_pages})
    install(FILES ${lumara_package_dir}/copyright ${lumara_generated}/changelog.gz
            DESTINATION ${lumara_docs})
    install(FILES ${lumara_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/samples/demo-firmware.hex DESTINATION ${lumara_sample_dir})
if(WIN32)
    install(FILES ${lumara_notices} ${PROJECT_BINARY_DIR}/packaging/licence.txt DESTINATION .)
else()
    install(FILES ${lumara_notices} DESTINATION ${lumara_docs})
endif()
# The folder an administrator installs the makers' public keys in (src/trust), made empty: with no
# key in it nothing is checked.
if(WIN32)
    install(DIRECTORY DESTINATION trusted-keys)
else()
    install(DIRECTORY DESTINATION ${LUMARA_TRUSTED_KEY_FOLDER})
endif()

include(CPack)
