# cmake -DWORK=<scratch folder> -P program_shape_test.cmake
# A program made with orvik_add_program is built as its command (a front that answers -h from its usage file,
# with the shared lines put in) with its body, its bundle beside it and its manual page (naming the suite's
# other commands), installs program, bundle and page,
# carries its CTest label, and cannot be made from an Info.plist without the trace keys.
set(source ${CMAKE_CURRENT_LIST_DIR}/program_shape)
file(REMOVE_RECURSE ${WORK})

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "failed: ${ARGN}\n${output}")
    endif()
endfunction()

run(${CMAKE_COMMAND} -S ${source} -B ${WORK}/build -G Ninja)
run(${CMAKE_COMMAND} --build ${WORK}/build)
run(${CMAKE_COMMAND} --install ${WORK}/build --prefix ${WORK}/prefix)
foreach(file build/bin/orvik-probe build/share/orvik/shape_probe/Info.plist build/share/orvik/shape_probe/probe.strings
        build/man/orvik-probe.1.gz prefix/bin/orvik-probe prefix/share/orvik/shape_probe/Info.plist
        prefix/share/orvik/shape_probe/probe.strings prefix/share/man/man1/orvik-probe.1.gz)
    if(NOT EXISTS ${WORK}/${file})
        message(FATAL_ERROR "missing ${file}")
    endif()
endforeach()
execute_process(COMMAND ${WORK}/build/bin/orvik-probe -h OUTPUT_VARIABLE help RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT help MATCHES "^Usage: orvik-probe \\[--demo\\]\nA probe\\.\n.*\nEnvironment:\n  ORVIK_HID_VENDOR_ID  ")
    message(FATAL_ERROR "orvik-probe -h answered ${result}:\n${help}")
endif()
execute_process(COMMAND gzip -dc ${WORK}/build/man/orvik-probe.1.gz OUTPUT_VARIABLE page)
if(NOT page MATCHES "\\.SH NAME\norvik\\\\-probe \\\\- a probe\n" OR NOT page MATCHES "\\.BR orvik\\\\-other \\(1\\),?\n")
    message(FATAL_ERROR "the manual page lacks its name or the other commands:\n${page}")
endif()
# The program's own bundle check runs under its label.
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${WORK}/build -L probe -N OUTPUT_VARIABLE listed)
if(NOT listed MATCHES "shape_probe_bundle")
    message(FATAL_ERROR "no bundle check labelled probe:\n${listed}")
endif()
run(${CMAKE_CTEST_COMMAND} --test-dir ${WORK}/build -L probe --output-on-failure)

execute_process(COMMAND ${CMAKE_COMMAND} -S ${source} -B ${WORK}/refused -G Ninja -DINFO_PLIST=NoTraceKeys.plist
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
string(REGEX REPLACE "[ \t\r\n]+" " " output "${output}")  # CMake wraps its messages by path length
if(result EQUAL 0 OR NOT output MATCHES "lacks the trace key \"Trace Enable Status\"")
    message(FATAL_ERROR "an Info.plist without trace keys was accepted:\n${output}")
endif()
