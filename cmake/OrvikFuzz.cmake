# libFuzzer targets: built only in a fuzz build tree (-DORVIK_FUZZ=ON, clang), run by scripts/fuzz.sh.
#
# orvik_add_fuzzer(<name> SOURCES ... [LIBRARIES ...] CORPUS <seed folder> [OPTIONS <libFuzzer flags>...])
# (OPTIONS e.g. -dict=<file> with the format's names, or -max_len=<n>.)
# One fuzz program. Its seed folder and run flags go to fuzzers.txt in the build tree, one line per
# program ("<name>|<program>|<seed folder>|<flags>"), which scripts/fuzz.sh reads.

if(ORVIK_FUZZ)
    set(ORVIK_FUZZ_MANIFEST ${CMAKE_BINARY_DIR}/fuzzers.txt)
    file(WRITE ${ORVIK_FUZZ_MANIFEST} "")
    add_custom_target(orvik_fuzzers)
endif()

function(orvik_add_fuzzer name)
    if(NOT ORVIK_FUZZ)
        return()
    endif()
    cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBRARIES;OPTIONS" ${ARGN})
    if(NOT ARG_CORPUS OR NOT IS_DIRECTORY ${ARG_CORPUS})
        message(FATAL_ERROR "orvik_add_fuzzer(${name}): CORPUS must name the folder of its seeds")
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_compile_definitions(${name} PRIVATE ORVIK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    add_dependencies(orvik_fuzzers ${name})
    list(JOIN ARG_OPTIONS " " options)
    file(APPEND ${ORVIK_FUZZ_MANIFEST} "${name}|${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name}|${ARG_CORPUS}|${options}\n")
endfunction()
