# The notices of what the programs carry inside them, as those components' licences ask: one text
# file, NOTICES.txt, made at configure time from the Debian packages' own copyright files (which
# hold each licence or name it) and installed beside the programs (Windows) or with the package's
# documents (Linux). Only what the build at hand links in is listed.
#   lumara_make_notices(OUTPUT_VARIABLE)

function(lumara_notice out title how file)
    if(NOT EXISTS ${file})
        message(FATAL_ERROR "no copyright file ${file} for the notices")
    endif()
    file(READ ${file} text)
    string(APPEND ${out} "\n\n================================================================\n"
                         "${title}\n${how}\n"
                         "================================================================\n\n"
                         "${text}")
    set(${out} "${${out}}" PARENT_SCOPE)
endfunction()

function(lumara_make_notices output_variable)
    set(doc /usr/share/doc)
    string(CONCAT notices
        "LUMARA firmware updater: software of others in these programs\n\n"
        "The programs lumara-update, lumara-flash and lumara-devsim are LUMARA's (see the\n"
        "licence they came with). They hold parts written by others, each under its own\n"
        "licence, given below with what of it is in the programs and how.")
    lumara_notice(notices "CLI11" "lumara-flash and lumara-devsim: its headers, compiled in."
                  ${doc}/libcli11-dev/copyright)
    lumara_notice(notices "JSON for Modern C++ (nlohmann-json)"
                  "lumara-flash: its headers, compiled in (the report's records)."
                  ${doc}/nlohmann-json3-dev/copyright)
    if(WIN32)
        lumara_notice(notices "The GCC runtime (libstdc++, libgcc)"
                      "Every program: linked in statically, under the GCC Runtime Library Exception."
                      ${doc}/gcc-mingw-w64-base/copyright)
        lumara_notice(notices "mingw-w64 (its C runtime start-up code, winpthreads)"
                      "Every program: linked in statically." ${doc}/mingw-w64-common/copyright)
        string(CONCAT offer
            "Libgcrypt and libgpg-error are linked statically into lumara-update.exe and\n"
            "lumara-flash.exe, for the check of the maker's signature. Under section 6 of the GNU\n"
            "Lesser General Public License, version 2.1 (below), LUMARA gives, for at least three\n"
            "years from the day it gave you these programs and for no more than the cost of\n"
            "providing them, on request to the contact of the package: the complete source of\n"
            "the version of these libraries in the programs, and the programs' own object files,\n"
            "so that you can change the libraries and link the programs again with them.")
        lumara_notice(notices "Libgcrypt" "${offer}" ${doc}/libgcrypt-mingw-w64-dev/copyright)
        lumara_notice(notices "libgpg-error" "Linked statically with Libgcrypt, as above."
                      ${doc}/libgpg-error-mingw-w64-dev/copyright)
        lumara_notice(notices "GNU Lesser General Public License, version 2.1"
                      "The licence of Libgcrypt and libgpg-error, in full."
                      /usr/share/common-licenses/LGPL-2.1)
    elseif(LUMARA_STATIC_CXX_RUNTIME)
        lumara_notice(notices "The GCC runtime (libstdc++, libgcc)"
                      "lumara-flash: linked in statically, under the GCC Runtime Library Exception."
                      ${doc}/gcc-12-base/copyright)
    endif()
    lumara_write_text(${PROJECT_BINARY_DIR}/packaging/NOTICES.txt "${notices}\n")
    set(${output_variable} ${PROJECT_BINARY_DIR}/packaging/NOTICES.txt PARENT_SCOPE)
endfunction()

# Writes `text` to `path`; for Windows with CR LF line ends and the UTF-8 byte order mark, as
# Notepad of Windows 7 and NSIS's licence page need to show the text as it is.
function(lumara_write_text path text)
    if(WIN32)
        string(REPLACE "\r\n" "\n" text "${text}")
        string(REPLACE "\n" "\r\n" text "${text}")
        string(ASCII 239 187 191 bom)
        set(text "${bom}${text}")
    endif()
    file(WRITE ${path}.new "${text}")
    file(COPY_FILE ${path}.new ${path} ONLY_IF_DIFFERENT)
    file(REMOVE ${path}.new)
endfunction()
