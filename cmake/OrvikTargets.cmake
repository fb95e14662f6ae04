# Helpers shared by every subsystem folder.

# Where test programs keep their scratch files: never the user's own home, bus or runtime folder.
set(ORVIK_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)
file(MAKE_DIRECTORY ${ORVIK_TEST_HOME}/runtime)
set(ORVIK_TEST_ENVIRONMENT
    "HOME=${ORVIK_TEST_HOME}"
    "XDG_CONFIG_HOME=${ORVIK_TEST_HOME}/config"
    "XDG_DATA_HOME=${ORVIK_TEST_HOME}/data"
    "XDG_RUNTIME_DIR=${ORVIK_TEST_HOME}/runtime"
    "ORVIK_SYSCONF_DIR=${ORVIK_TEST_HOME}/etc"
    "DBUS_SESSION_BUS_ADDRESS=unix:path=${ORVIK_TEST_HOME}/no-bus"
    "QT_QPA_PLATFORM=offscreen")

# orvik_add_tests(<name> LABEL <folder> SOURCES ... [LIBRARIES ...] [SERIAL] [LOCK <resource>])
# One GoogleTest program; every test in it carries the folder's CTest label. LOCK keeps the program's tests
# from running at the same time as each other (and as other tests naming that resource): for tests that share a
# file of the program's own bundle, or that start programs under softphone names other tests look for.
function(orvik_add_tests name)
    cmake_parse_arguments(ARG "SERIAL" "LABEL;LOCK" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gmock GTest::gtest_main)
    set(properties LABELS ${ARG_LABEL} ENVIRONMENT "${ORVIK_TEST_ENVIRONMENT}")
    if(ARG_SERIAL)
        list(APPEND properties RUN_SERIAL TRUE)
    endif()
    if(ARG_LOCK)
        list(APPEND properties RESOURCE_LOCK ${ARG_LOCK})
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
endfunction()

# orvik_add_benchmark(<name> SOURCES ... [LIBRARIES ...]): built with the tests, run only when asked.
function(orvik_add_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# orvik_bundle(<program> [INFO_PLIST file] [RESOURCES files...])
# Lays out a program's bundle folder share/orvik/<program>/ in the build tree and in the install prefix.
function(orvik_bundle program)
    cmake_parse_arguments(ARG "" "INFO_PLIST" "RESOURCES" ${ARGN})
    set(dir ${CMAKE_BINARY_DIR}/share/orvik/${program})
    file(MAKE_DIRECTORY ${dir})
    if(ARG_INFO_PLIST)
        configure_file(${ARG_INFO_PLIST} ${dir}/Info.plist COPYONLY)
        install(FILES ${ARG_INFO_PLIST} DESTINATION ${CMAKE_INSTALL_DATADIR}/orvik/${program})
    endif()
    foreach(resource IN LISTS ARG_RESOURCES)
        get_filename_component(resource_name ${resource} NAME)
        configure_file(${resource} ${dir}/${resource_name} COPYONLY)
        install(FILES ${resource} DESTINATION ${CMAKE_INSTALL_DATADIR}/orvik/${program})
    endforeach()
endfunction()

# orvik_encipher_resource(<target> <plain file> <resource name>)
# Enciphers a data file with the suite's data-file cipher (AES-256-CBC, zero IV, PKCS#7) into the shared
# resource folder share/orvik/, where programs decipher it at run time.
function(orvik_encipher_resource target plain name)
    set(output ${CMAKE_BINARY_DIR}/share/orvik/${name})
    string(HEX "${ORVIK_DATA_FILE_KEY}" key_hex)
    add_custom_command(OUTPUT ${output}
        COMMAND openssl enc -aes-256-cbc -K ${key_hex} -iv 00000000000000000000000000000000 -in ${plain} -out ${output}
        DEPENDS ${plain}
        COMMENT "Enciphering ${name}"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${output})
    install(FILES ${output} DESTINATION ${CMAKE_INSTALL_DATADIR}/orvik)
endfunction()
