# Every ctest test carries two labels: what it checks (its kind) and the lane of scripts/test that
# runs it. `ctest --preset default -L pty` runs the pseudo-terminal tests of build/, `ctest
# --preset asan -L e2e` the end-to-end ones under the sanitizers.
#
# The lane is the build's (LUMARA_TEST_LANE, set by the configure preset: main for build/, asan for
# build-asan/, fuzz for build-fuzz/; the Windows builds windows and windows32): lumara_lane_labels()
# puts it on every test of a folder and the folders below it (ctest's LABELS of a directory, which
# also reach the cases gtest_discover_tests finds after the build). The kind goes on each test:
# lumara_label_tests for those of add_test, `PROPERTIES LABELS <kind>` for discovered ones (one
# label: a list would lose its ';' on the way to the discovery run). A test that another lane runs
# from the same build (the Debian package's, which the package lane runs in build/) lies in a
# folder without the build's lane and names its lane itself. tests/labels_test.py checks that
# every test of a build has one kind and one lane.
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

# lumara_lane_labels(): the build's lane on every test of this folder and the folders below it.
macro(lumara_lane_labels)
    set_property(DIRECTORY PROPERTY LABELS ${LUMARA_TEST_LANE})
endmacro()

# lumara_test_kind(KIND): stops the configuration unless KIND is one of LUMARA_TEST_KINDS.
function(lumara_test_kind kind)
    if(NOT kind IN_LIST LUMARA_TEST_KINDS)
        message(FATAL_ERROR "test kind '${kind}': one of ${LUMARA_TEST_KINDS}")
    endif()
endfunction()

# lumara_label_tests(KIND [LANE lane] TESTS name...): the kind on tests added with add_test, and
# the lane where their folder does not carry it.
function(lumara_label_tests kind)
    cmake_parse_arguments(arg "" "LANE" "TESTS" ${ARGN})
    lumara_test_kind(${kind})
    set(labels ${kind})
    if(arg_LANE)
        if(NOT arg_LANE IN_LIST LUMARA_TEST_LANES)
            message(FATAL_ERROR "test lane '${arg_LANE}': one of ${LUMARA_TEST_LANES}")
        endif()
        list(APPEND labels ${arg_LANE})
    endif()
    set_tests_properties(${arg_TESTS} PROPERTIES LABELS "${labels}")
endfunction()
