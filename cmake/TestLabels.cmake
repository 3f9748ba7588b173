# Every ctest test carries two labels: what it checks (its kind) and the lane of scripts/test that
# runs it. `ctest --preset default -L pty` runs the pseudo-terminal tests of build/, `ctest
# --preset asan -L e2e` the end-to-end ones under the sanitizers.
#
# The lane is the build's (LUMARA_TEST_LANE, set by the configure preset: main for build/, asan for
# build-asan/, fuzz for build-fuzz/; the Windows builds windows and windows32); a test that another
# lane runs from the same build (the Debian package's, which the package lane runs in build/) names
# its lane itself.
set(LUMARA_TEST_KINDS unit pty e2e fault net soak signature window guide demo fuzz package installer
                      imports device drivers)
set(LUMARA_TEST_LANES main asan fuzz windows windows32 package drivers)

if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(lumara_default_lane windows32)
elseif(WIN32)
    set(lumara_default_lane windows)
else()
    set(lumara_default_lane main)
endif()
set(LUMARA_TEST_LANE ${lumara_default_lane} CACHE STRING
    "The lane of scripts/test whose label this build's tests carry")
set_property(CACHE LUMARA_TEST_LANE PROPERTY STRINGS ${LUMARA_TEST_LANES})
if(NOT LUMARA_TEST_LANE IN_LIST LUMARA_TEST_LANES)
    message(FATAL_ERROR "LUMARA_TEST_LANE is ${LUMARA_TEST_LANE}: one of ${LUMARA_TEST_LANES}")
endif()

# lumara_test_labels(VAR KIND [LANE lane]): VAR is the LABELS property of a test of that kind, in
# this build's lane or the one given.
function(lumara_test_labels var kind)
    cmake_parse_arguments(arg "" "LANE" "" ${ARGN})
    if(NOT kind IN_LIST LUMARA_TEST_KINDS)
        message(FATAL_ERROR "test kind ${kind}: one of ${LUMARA_TEST_KINDS}")
    endif()
    if(NOT arg_LANE)
        set(arg_LANE ${LUMARA_TEST_LANE})
    elseif(NOT arg_LANE IN_LIST LUMARA_TEST_LANES)
        message(FATAL_ERROR "test lane ${arg_LANE}: one of ${LUMARA_TEST_LANES}")
    endif()
    set(${var} "${kind};${arg_LANE}" PARENT_SCOPE)
endfunction()

# lumara_label_tests(KIND [LANE lane] TESTS name...): the labels on tests added with add_test.
function(lumara_label_tests kind)
    cmake_parse_arguments(arg "" "LANE" "TESTS" ${ARGN})
    if(arg_LANE)
        lumara_test_labels(labels ${kind} LANE ${arg_LANE})
    else()
        lumara_test_labels(labels ${kind})
    endif()
    set_tests_properties(${arg_TESTS} PROPERTIES LABELS "${labels}")
endfunction()
