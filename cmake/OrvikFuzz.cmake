# libFuzzer targets: built as fuzz programs in a fuzz build tree (-DORVIK_FUZZ=ON, clang), run by
# scripts/fuzz.sh; in a test build each becomes a seed-replay test instead.
#
# orvik_add_fuzzer(<name> [SOURCES ...] [LIBRARIES ...] [CORPUS <seed folder>] [OPTIONS <libFuzzer flags>...]
#                  [LABEL <label>])
# A target named <stem>_fuzz is <stem>_fuzz.cpp with its seeds in corpus/<stem> of its folder, and a <stem>.dict
# there is its dictionary, unless SOURCES, CORPUS or OPTIONS say otherwise.
# (OPTIONS e.g. -dict=<file> with the format's names, or -max_len=<n>.)
# Fuzz build: one fuzz program; its seed folder and run flags go to fuzzers.txt in the build tree, one line
# per program ("<name>|<program>|<seed folder>|<flags>"), which scripts/fuzz.sh reads.
# Test build: the same target code runs over every seed (CTest "<name>_seeds", labelled with the folder
# holding fuzz/ or LABEL), so a seed or target that goes bad shows up in every ordinary test run.

if(ORVIK_FUZZ)
    set(ORVIK_FUZZ_MANIFEST ${CMAKE_BINARY_DIR}/fuzzers.txt)
    file(WRITE ${ORVIK_FUZZ_MANIFEST} "")
    add_custom_target(orvik_fuzzers)
endif()

function(orvik_add_fuzzer name)
    cmake_parse_arguments(ARG "" "CORPUS;LABEL" "SOURCES;LIBRARIES;OPTIONS" ${ARGN})
    if(NOT ARG_SOURCES)
        set(ARG_SOURCES ${name}.cpp)
    endif()
    string(REGEX REPLACE "_fuzz$" "" stem ${name})
    if(NOT DEFINED ARG_CORPUS)
        set(ARG_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${stem})
    endif()
    if(NOT ARG_OPTIONS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${stem}.dict)
        set(ARG_OPTIONS -dict=${CMAKE_CURRENT_SOURCE_DIR}/${stem}.dict)
    endif()
    if(NOT ARG_CORPUS OR NOT IS_DIRECTORY ${ARG_CORPUS})
        message(FATAL_ERROR "orvik_add_fuzzer(${name}): CORPUS must name the folder of its seeds")
    endif()
    if(NOT ORVIK_FUZZ)
        if(ORVIK_TESTS)
            orvik_add_seed_replay(${name} "${ARG_CORPUS}" "${ARG_LABEL}" SOURCES ${ARG_SOURCES} LIBRARIES
                ${ARG_LIBRARIES})
        endif()
        return()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(orvik_fuzzers ${name})
    list(JOIN ARG_OPTIONS " " options)
    file(APPEND ${ORVIK_FUZZ_MANIFEST} "${name}|${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name}|${ARG_CORPUS}|${options}\n")
endfunction()

function(orvik_add_seed_replay name corpus label)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
    if(NOT label)
        get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
        get_filename_component(label ${folder} NAME)
    endif()
    # The replaying main is the same for every target: compiled once per tree, not once per target.
    if(NOT TARGET orvik_fuzz_replay_main)
        add_library(orvik_fuzz_replay_main OBJECT ${PROJECT_SOURCE_DIR}/platform/tests/support/fuzz_replay_main.cpp)
        set_target_properties(orvik_fuzz_replay_main PROPERTIES AUTOMOC OFF)
    endif()
    add_executable(${name}_replay ${ARG_SOURCES})
    target_link_libraries(${name}_replay PRIVATE ${ARG_LIBRARIES} orvik_fuzz_replay_main)
    # Under the same runner as the test programs: targets that write scratch files leave none behind.
    set_target_properties(${name}_replay PROPERTIES CROSSCOMPILING_EMULATOR "${ORVIK_TEST_RUNNER}")
    add_test(NAME ${name}_seeds COMMAND ${name}_replay ${corpus})
    set_tests_properties(${name}_seeds PROPERTIES LABELS ${label})
endfunction()

# A folder's tests/ in a test build and its fuzz/ in a fuzz or test build (fuzz programs there, seed-replay
# tests here). Call it last in the folder's CMakeLists.txt: orvik_add_tests_and_fuzzers()
function(orvik_add_tests_and_fuzzers)
    if(ORVIK_TESTS)
        add_subdirectory(tests)
    endif()
    if(ORVIK_FUZZ OR ORVIK_TESTS)
        add_subdirectory(fuzz)
    endif()
endfunction()
