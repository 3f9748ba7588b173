# Run by cpack after installing into its staging folder and before packing (CPACK_PRE_BUILD_SCRIPTS,
# with scripts/package --sign): signs every .exe there with scripts/sign.
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_DIRECTORY}/*.exe")
if(NOT programs)
    message(FATAL_ERROR "no program to sign in ${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(program IN LISTS programs)
    execute_process(COMMAND ${CPACK_LUMARA_SIGN} ${program} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
