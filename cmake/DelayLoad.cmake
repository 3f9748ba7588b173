# Delay-load import libraries for the Windows builds (mingw-w64): for each system DLL named, an
# import library lib<dll>.a with every function of the toolchain's own import library, whose calls
# load the DLL on first use through the delay-load helper (and its hook, see
# src/core/win32_system_dlls.cpp) instead of at start-up by the system's search order. A target
# takes them in place of the toolchain's by searching their folder first:
#   lumara_delay_load_libraries(FOLDER_VARIABLE dll...)
#   target_link_directories(target BEFORE ... ${FOLDER_VARIABLE})
# The libraries are made at configure time from the toolchain's import libraries (nm for the
# function names, dlltool for the library), again when one of those is newer.

function(lumara_delay_load_libraries folder_variable)
    set(folder ${PROJECT_BINARY_DIR}/delay-load)
    file(MAKE_DIRECTORY ${folder})
    # 32-bit names carry the C symbol prefix "_" and the __stdcall suffix "@N", which --kill-at
    # leaves out of the name the DLL is asked for.
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(symbol_prefix "__imp__")
        set(kill_at --kill-at)
    else()
        set(symbol_prefix "__imp_")
        set(kill_at)
    endif()
    foreach(dll IN LISTS ARGN)
        find_library(LUMARA_IMPORT_LIBRARY_${dll} NAMES ${dll} NO_CACHE REQUIRED)
        set(import ${LUMARA_IMPORT_LIBRARY_${dll}})
        set(library ${folder}/lib${dll}.a)
        if(EXISTS ${library} AND NOT ${import} IS_NEWER_THAN ${library})
            continue()
        endif()
        execute_process(COMMAND ${CMAKE_NM} -g ${import} OUTPUT_VARIABLE symbols
                        COMMAND_ERROR_IS_FATAL ANY)
        string(REGEX MATCHALL " I ${symbol_prefix}[^\n]+" functions "${symbols}")
        list(TRANSFORM functions REPLACE " I ${symbol_prefix}" "")
        list(REMOVE_DUPLICATES functions)
        list(SORT functions)
        if(NOT functions)
            message(FATAL_ERROR "no functions found in ${import}")
        endif()
        list(JOIN functions "\n" exports)
        file(WRITE ${folder}/${dll}.def "LIBRARY ${dll}.dll\nEXPORTS\n${exports}\n")
        # In the folder itself: dlltool names the library's symbols after the path it is given.
        execute_process(
            COMMAND ${CMAKE_DLLTOOL} ${kill_at} --input-def ${dll}.def --dllname ${dll}.dll
                    --output-delaylib lib${dll}.a
            WORKING_DIRECTORY ${folder} COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    set(${folder_variable} ${folder} PARENT_SCOPE)
endfunction()
