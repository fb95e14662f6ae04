# Helpers shared by every subsystem folder.

# The suite's shared libraries and the pane's plug-in: a folder of their own, no other program links them.
set(ORVIK_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/orvik)
# The system configuration folder as an install destination: /etc for the package (prefix /usr), <prefix>/etc
# for any other prefix; the programs read the same folder (platform/paths).
if(CMAKE_INSTALL_FULL_SYSCONFDIR STREQUAL "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SYSCONFDIR}")
    set(ORVIK_SYSCONF_DESTINATION ${CMAKE_INSTALL_SYSCONFDIR})
else()
    set(ORVIK_SYSCONF_DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR})
endif()

# The installed manifest (packaging/InstallManifest.cmake), beside the uninstall script in the pane's bundle.
set(ORVIK_INSTALL_MANIFEST "${CMAKE_INSTALL_DATADIR}/orvik/Orvik Lumadesk/InstallManifest.txt")
# Every folder the installation puts files in, and those of them that are the suite's own.
set(ORVIK_INSTALL_FOLDERS ${CMAKE_INSTALL_BINDIR} ${ORVIK_PRIVATE_LIBDIR} ${CMAKE_INSTALL_DATADIR}/orvik
    ${CMAKE_INSTALL_DATADIR}/applications ${CMAKE_INSTALL_DATADIR}/metainfo ${CMAKE_INSTALL_DATADIR}/polkit-1/actions
    ${CMAKE_INSTALL_DATADIR}/doc/orvik ${CMAKE_INSTALL_DATADIR}/lintian/overrides ${CMAKE_INSTALL_MANDIR}/man1
    lib/udev/rules.d lib/environment.d
    ${ORVIK_SYSCONF_DESTINATION}/orvik ${ORVIK_SYSCONF_DESTINATION}/xdg/autostart)
set(ORVIK_INSTALL_OWNED_FOLDERS ${ORVIK_PRIVATE_LIBDIR} ${CMAKE_INSTALL_DATADIR}/orvik ${CMAKE_INSTALL_DATADIR}/doc/orvik
    ${ORVIK_SYSCONF_DESTINATION}/orvik)

# orvik_install_manifest_step(begin|end): a step of the installed manifest, run whichever components
# install: "begin" before the first file installs, "end" after the last.
function(orvik_install_manifest_step step)
    install(CODE "set(ORVIK_MANIFEST_STEP ${step})
set(ORVIK_MANIFEST_FOLDERS \"${ORVIK_INSTALL_FOLDERS}\")
set(ORVIK_MANIFEST_OWNED \"${ORVIK_INSTALL_OWNED_FOLDERS}\")
set(ORVIK_MANIFEST \"${ORVIK_INSTALL_MANIFEST}\")
set(ORVIK_MANIFEST_SYSCONF \"${CMAKE_INSTALL_FULL_SYSCONFDIR}\")
include(\"${PROJECT_SOURCE_DIR}/packaging/InstallManifest.cmake\")"
        ALL_COMPONENTS)
endfunction()

set(ORVIK_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# Where test programs keep their scratch files: never the user's own home, bus or runtime folder.
set(ORVIK_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)
file(MAKE_DIRECTORY ${ORVIK_TEST_HOME}/runtime)
# A runtime folder is the user's alone; Qt refuses to use one that others may read.
file(CHMOD ${ORVIK_TEST_HOME}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(ORVIK_TEST_ENVIRONMENT
    "HOME=${ORVIK_TEST_HOME}"
    "XDG_CONFIG_HOME=${ORVIK_TEST_HOME}/config"
    "XDG_DATA_HOME=${ORVIK_TEST_HOME}/data"
    "XDG_RUNTIME_DIR=${ORVIK_TEST_HOME}/runtime"
    "ORVIK_SYSCONF_DIR=${ORVIK_TEST_HOME}/etc"
    "DBUS_SESSION_BUS_ADDRESS=unix:path=${ORVIK_TEST_HOME}/no-bus"
    "DBUS_SYSTEM_BUS_ADDRESS=unix:path=${ORVIK_TEST_HOME}/no-system-bus"
    "QT_QPA_PLATFORM=offscreen")
# What every test program runs under: the scratch environment through env(1), then a runtime folder, home,
# temporary folder and device-table keys of its own for each run (own_runtime.sh).
set(ORVIK_TEST_RUNNER env ${ORVIK_TEST_ENVIRONMENT} sh ${ORVIK_CMAKE_DIR}/own_runtime.sh ${ORVIK_TEST_HOME}/runtime)

# orvik_add_tests(<name> LABEL <folder> SOURCES ... [LIBRARIES ...] [SERIAL] [LOCK <resource>] [UMOCKDEV] [LONG])
# One GoogleTest program; every test in it carries the folder's CTest label. LOCK keeps the program's tests
# from running at the same time as each other (and as other tests naming that resource): for tests that share a
# file of the program's own bundle, or that start programs under softphone names other tests look for.
# UMOCKDEV runs the program under umockdev's preload (umockdev_run.sh): tests of the real device backends
# on the device nodes of a umockdev testbed. LONG gives each test the bound of a test that runs alone: for
# tests that are hundreds of cycles of several programs' work, which the sanitizers on a loaded machine
# stretch past the time-out every other test gets.
function(orvik_add_tests name)
    cmake_parse_arguments(ARG "SERIAL;UMOCKDEV;LONG" "LABEL;LOCK" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gmock GTest::gtest_main)
    # Compiled as test code wherever it is defined (cmake/OrvikTestBuild.cmake).
    set_target_properties(${name} PROPERTIES ORVIK_TEST_CODE ON)
    # The scratch environment comes through env(1) in front of the program: a list handed on as a test
    # property is split into separate properties on its way through test discovery, which left every
    # variable but HOME unset (and the user's own session bus reachable). Each run of the program then
    # gets a runtime folder and device-table keys of its own (own_runtime.sh): programs running side by
    # side took each other's device locks and table entries for their own.
    set(emulator ${ORVIK_TEST_RUNNER})
    if(ARG_UMOCKDEV)
        list(APPEND emulator sh ${ORVIK_CMAKE_DIR}/umockdev_run.sh)
    endif()
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
    set(properties LABELS ${ARG_LABEL})
    if(ARG_SERIAL)
        list(APPEND properties RUN_SERIAL TRUE COST ${ORVIK_SERIAL_TEST_COST} TIMEOUT ${ORVIK_SERIAL_TEST_TIMEOUT})
    endif()
    if(ARG_LOCK)
        list(APPEND properties RESOURCE_LOCK ${ARG_LOCK} COST ${ORVIK_LOCKED_TEST_COST})
    endif()
    if(ARG_LONG AND NOT ARG_SERIAL)
        list(APPEND properties TIMEOUT ${ORVIK_SERIAL_TEST_TIMEOUT})
    endif()
    # The list is read when CTest starts; on a loaded machine a program under the sanitizers and umockdev took
    # longer than the default 5 s to list its tests, and the whole run stopped.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# CTest starts the costliest tests first. Tests that take turns on a resource, or run alone, are started
# before all others: the ones alone while nothing else runs yet (no wait for running tests to drain), the
# ones taking turns as one chain beside everything else. Left to their measured times (or, in a fresh clone,
# to their order) the chain started late and ended a test run with one test at a time.
set(ORVIK_SERIAL_TEST_COST 2000)
# A test that runs alone is the load itself (many programs at once); it starts beside the builds CI runs
# meanwhile, which can stretch it well past the time-out every other test gets.
set(ORVIK_SERIAL_TEST_TIMEOUT 900)
set(ORVIK_LOCKED_TEST_COST 1000)

# orvik_lock_test(<test>... RESOURCE <resource>): the tests take turns with every other test naming the
# resource, and start first (see ORVIK_LOCKED_TEST_COST).
function(orvik_lock_test)
    cmake_parse_arguments(ARG "" "RESOURCE" "" ${ARGN})
    set_tests_properties(${ARG_UNPARSED_ARGUMENTS} PROPERTIES RESOURCE_LOCK ${ARG_RESOURCE}
        COST ${ORVIK_LOCKED_TEST_COST})
endfunction()

# orvik_add_benchmark(<name> SOURCES ... [LIBRARIES ...]): built with the tests, run only when asked.
function(orvik_add_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# orvik_bundle(<program> [INFO_PLIST file] [RESOURCES files...])
# Lays out a program's bundle folder share/orvik/<program>/ in the build tree and in the install prefix.
# A bundle laid out from a tests/ folder is a test program's: the build tree alone has it.
function(orvik_bundle program)
    cmake_parse_arguments(ARG "" "INFO_PLIST" "RESOURCES" ${ARGN})
    set(install_dir ${CMAKE_INSTALL_DATADIR}/orvik/${program})
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    set(ARG_BUILD_ONLY FALSE)
    if(folder MATCHES "(^|/)tests(/|$)")
        set(ARG_BUILD_ONLY TRUE)
    endif()
    set(dir ${CMAKE_BINARY_DIR}/share/orvik/${program})
    file(MAKE_DIRECTORY ${dir})
    if(ARG_INFO_PLIST)
        configure_file(${ARG_INFO_PLIST} ${dir}/Info.plist COPYONLY)
        if(NOT ARG_BUILD_ONLY)
            install(FILES ${ARG_INFO_PLIST} DESTINATION ${install_dir} RENAME Info.plist)
        endif()
    endif()
    foreach(resource IN LISTS ARG_RESOURCES)
        get_filename_component(resource_name ${resource} NAME)
        configure_file(${resource} ${dir}/${resource_name} COPYONLY)
        if(NOT ARG_BUILD_ONLY)
            install(FILES ${resource} DESTINATION ${install_dir})
        endif()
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
    # A name with a folder (a program's own copy, "SkypeBridge/DeviceParameters") installs into that folder.
    get_filename_component(folder ${name} DIRECTORY)
    install(FILES ${output} DESTINATION ${CMAKE_INSTALL_DATADIR}/orvik/${folder})
endfunction()

# The suite's programs, "<bundle name>=<command>": the bundle name is the program's folder share/orvik/<bundle>/
# and the name the suite and its user see; the command is its file in bin/. One rule for every command:
# "orvik-" and one lower-case word for what the program is, at most 15 characters, the length of a process
# name, so that ps, top, pgrep and pkill show and match the whole command (packaging/README.md). Built into
# the programs (platform/paths/programs.h) and read by orvik_add_program.
list(APPEND ORVIK_PROGRAMS
    "DeviceHub=orvik-devicehub"
    "Orvik menu bar item=orvik-menu"
    "orvik-settings=orvik-settings"
    "FirmwareAssistant=orvik-firmware"
    "SkypeBridge=orvik-skype"
    "BriaBridge=orvik-bria"
    "SametimeBridge=orvik-sametime"
    "OneXBridge=orvik-onex"
    "EquinoxBridge=orvik-equinox")
set(ORVIK_PROGRAM_TABLE "")
foreach(entry IN LISTS ORVIK_PROGRAMS)
    string(REGEX MATCH "^([^=]+)=(orvik-[a-z]+)$" matched "${entry}")
    set(bundle "${CMAKE_MATCH_1}")
    set(command "${CMAKE_MATCH_2}")
    string(LENGTH "${command}" length)
    if(NOT matched OR length GREATER 15)
        message(FATAL_ERROR "ORVIK_PROGRAMS: \"${entry}\" breaks the command rule")
    endif()
    string(APPEND ORVIK_PROGRAM_TABLE "{\"${bundle}\", \"${command}\"}, ")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/orvik_programs.h.in ${CMAKE_BINARY_DIR}/generated/orvik_programs.h @ONLY)

# orvik_command(<bundle name> <variable>): the command of a program of ORVIK_PROGRAMS.
function(orvik_command bundle variable)
    foreach(entry IN LISTS ORVIK_PROGRAMS)
        if(entry MATCHES "^([^=]+)=(.+)$" AND CMAKE_MATCH_1 STREQUAL bundle)
            set(${variable} ${CMAKE_MATCH_2} PARENT_SCOPE)
            return()
        endif()
    endforeach()
    message(FATAL_ERROR "\"${bundle}\" is no program of ORVIK_PROGRAMS (cmake/OrvikTargets.cmake)")
endfunction()

# The lines the programs' usage files share (platform/app/command_line.h), put in where a usage file writes
# @ORVIK_USAGE_...@: what every program of the suite reads from its environment and its files.
set(ORVIK_USAGE_DEVICE_ENVIRONMENT
    "ORVIK_HID_VENDOR_ID  the maker's USB vendor id, hexadecimal (none: no device)")
set(ORVIK_USAGE_SESSION_ENVIRONMENT "DBUS_SESSION_BUS_ADDRESS  the session bus it runs on
XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR, HOME  the user's folders
ORVIK_SYSCONF_DIR  the installation's settings (default /etc/orvik)")
set(ORVIK_USAGE_PREFERENCE_FILES "~/.config/orvik/com.orvik.prefsettings.plist  the suite's shared preferences
/etc/orvik/com.orvik.prefsettings.plist  their seed copy
/etc/orvik/com.orvik.suite.plist  the installation's settings")
# The date of this release: the manual pages' and the AppStream data's.
set(ORVIK_RELEASE_DATE 2026-12-13)

# orvik_add_program(<name> SOURCES ... SUMMARY text USAGE file [INFO_PLIST file] [RESOURCES files...]
#                   [LIBRARIES ...] [LABEL label] [BUNDLE bundle name] [ENTRY_ONLY])
# One program of the suite in one place: the executable (sources listed, never globbed) named after its
# command in ORVIK_PROGRAMS, its bundle folder share/orvik/<name>/, its manual page made from its --help
# (SUMMARY is the page's one-line name), its install rules (bin/, the bundle, the page) and a CTest check,
# labelled with the program's folder (or LABEL), that the built program has its bundle. The Info.plist must
# carry the trace keys every program reads at start: "Trace Enable Status", "Log Severity", "Trace File
# Location". BUNDLE names the bundle where its name is no valid target name (it has blanks).
# USAGE is the program's usage file (platform/app/command_line.h), with the shared lines put in; the program
# comes in two pieces (platform/app/program_front.h): the executable is the front, which carries the usage
# and answers --help and --version without loading Qt, and the SOURCES, whose main file defines
# orvikProgramMain, are its body <command>.so in the suite's private library folder, which the front loads
# to run the program.
# ENTRY_ONLY: the body exports orvikProgramMain alone (cmake/program_body.map). The front binds it at once, so
# every symbol the body exports is looked up at each start, and most of its references are to itself: hidden,
# they are bound by address, and the loader looks up only what other libraries give it. Only for a body that
# loads no library of ours that binds to its copies of the suite's objects (a plug-in, a shared library of
# the suite): such a library would get copies of its own.
set(ORVIK_TRACE_KEYS "Trace Enable Status" "Log Severity" "Trace File Location")
function(orvik_add_program name)
    cmake_parse_arguments(ARG "ENTRY_ONLY" "INFO_PLIST;LABEL;BUNDLE;SUMMARY;USAGE" "SOURCES;RESOURCES;LIBRARIES" ${ARGN})
    set(program ${name})
    if(ARG_BUNDLE)
        set(program ${ARG_BUNDLE})
    endif()
    orvik_command("${program}" command)
    if(NOT ARG_SOURCES)
        message(FATAL_ERROR "orvik_add_program(${name}): SOURCES lists the program's sources")
    endif()
    if(NOT ARG_SUMMARY)
        message(FATAL_ERROR "orvik_add_program(${name}): SUMMARY names the program in a line for its manual page")
    endif()
    if(ARG_INFO_PLIST)
        get_filename_component(ARG_INFO_PLIST ${ARG_INFO_PLIST} ABSOLUTE)
        file(READ ${ARG_INFO_PLIST} info)
        foreach(key IN LISTS ORVIK_TRACE_KEYS)
            string(FIND "${info}" "<key>${key}</key>" at)
            if(at EQUAL -1)
                message(FATAL_ERROR "orvik_add_program(${name}): ${ARG_INFO_PLIST} lacks the trace key \"${key}\"")
            endif()
        endforeach()
    endif()
    if(NOT ARG_LABEL)
        file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
        string(REGEX REPLACE "/.*" "" ARG_LABEL "${folder}")
    endif()
    set(resources)
    foreach(resource IN LISTS ARG_RESOURCES)
        get_filename_component(resource ${resource} ABSOLUTE)
        list(APPEND resources ${resource})
    endforeach()

    if(NOT ARG_USAGE)
        message(FATAL_ERROR "orvik_add_program(${name}): USAGE names the program's usage file")
    endif()
    # The usage file with the shared lines, and the front's copy of its text.
    set(usage ${CMAKE_BINARY_DIR}/usage/${command}.usage)
    configure_file(${ARG_USAGE} ${usage} @ONLY)
    file(READ ${usage} usage_text)
    set(usage_source ${CMAKE_BINARY_DIR}/usage/${command}_usage.cpp)
    file(CONFIGURE OUTPUT ${usage_source} CONTENT "// Made from ${ARG_USAGE} by orvik_add_program.
#include \"platform/app/program_front.h\"

const std::string_view orvik::app::kProgramUsageText = R\"orvik_usage(@usage_text@)orvik_usage\";
" @ONLY)
    set(ARG_USAGE ${usage_source})
    # The body sits in the private library folder, as far from bin/ in the build tree as once installed.
    # Under the sanitizers the front is also linked with its body, so the body's thread-local storage is
    # laid out at start-up, as a shared library's is: LeakSanitizer's scan of the dynamic thread-local
    # blocks of a library loaded later crashes at exit (GCC 12), which made the program exit 1. The front
    # still loads its body by path; the loader then hands back the library already there.
    if(ORVIK_SANITIZE)
        add_library(${name}_body SHARED ${ARG_SOURCES} ${ARG_USAGE})
    else()
        add_library(${name}_body MODULE ${ARG_SOURCES} ${ARG_USAGE})
    endif()
    target_link_libraries(${name}_body PRIVATE ${ARG_LIBRARIES})
    # Under the sanitizers the front is linked with its body, which also gives it the usage: all exported.
    if(ARG_ENTRY_ONLY AND NOT ORVIK_SANITIZE)
        target_link_options(${name}_body PRIVATE LINKER:--version-script=${ORVIK_CMAKE_DIR}/program_body.map)
        set_property(TARGET ${name}_body APPEND PROPERTY LINK_DEPENDS ${ORVIK_CMAKE_DIR}/program_body.map)
    endif()
    # The usage's source includes platform/app/program_front.h, whatever the body links.
    target_include_directories(${name}_body PRIVATE ${ORVIK_CMAKE_DIR}/..)
    set_target_properties(${name}_body PROPERTIES PREFIX "" OUTPUT_NAME "${command}"
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${ORVIK_PRIVATE_LIBDIR} INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
    install(TARGETS ${name}_body LIBRARY DESTINATION ${ORVIK_PRIVATE_LIBDIR})
    if(ORVIK_SANITIZE)
        # One definition of the usage: the body's, which the front is linked with.
        add_executable(${name} ${ORVIK_CMAKE_DIR}/../platform/app/program_front.cpp)
    else()
        add_executable(${name} ${ORVIK_CMAKE_DIR}/../platform/app/program_front.cpp ${ARG_USAGE})
    endif()
    target_compile_definitions(${name} PRIVATE ORVIK_PROGRAM_BODY="${command}.so")
    target_link_libraries(${name} PRIVATE platform_command_line ${CMAKE_DL_LIBS})
    if(ORVIK_SANITIZE)
        target_link_libraries(${name} PRIVATE -Wl,--no-as-needed ${name}_body)
    endif()
    set_target_properties(${name} PROPERTIES AUTOMOC OFF)
    add_dependencies(${name} ${name}_body)
    set_target_properties(${name} PROPERTIES ORVIK_LABEL "${ARG_LABEL}" OUTPUT_NAME "${command}")
    # The front and its body search for libraries as installed, in the build tree too (it has the same
    # layout): CMake pads a build search path to the installed one's length with ':', and each empty entry
    # is read by the loader as the current folder, so a program run from the build tree looked for every
    # library first wherever it was started (some 250 failed opens at each start; a library planted there
    # would have been loaded). The front needs the private folder only where it is linked with its body.
    set_target_properties(${name} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
    if(ORVIK_SANITIZE)
        set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN/../${ORVIK_PRIVATE_LIBDIR}")
    endif()
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    if(ARG_INFO_PLIST)
        orvik_bundle("${program}" INFO_PLIST ${ARG_INFO_PLIST} RESOURCES ${resources})
    else()
        orvik_bundle("${program}" RESOURCES ${resources})
    endif()

    # The manual page from the same usage, compressed as Debian keeps them; its SEE ALSO names the suite's
    # other commands.
    set(others)
    foreach(entry IN LISTS ORVIK_PROGRAMS)
        string(REGEX REPLACE "^.*=" "" other "${entry}")
        if(NOT other STREQUAL command)
            list(APPEND others ${other})
        endif()
    endforeach()
    set(page ${CMAKE_BINARY_DIR}/man/${command}.1)
    add_custom_command(OUTPUT ${page}.gz
        COMMAND make_manual_page ${usage} ${page} ${command} ${ARG_SUMMARY} ${PROJECT_VERSION}
            ${ORVIK_RELEASE_DATE} ${others}
        COMMAND gzip -9nf ${page}
        DEPENDS make_manual_page ${usage}
        COMMENT "Manual page of ${command}"
        VERBATIM)
    add_custom_target(${name}_manual_page ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

    if(ORVIK_TESTS OR ORVIK_PROGRAM_CHECKS)
        set(expected)
        foreach(resource IN LISTS resources)
            get_filename_component(resource_name ${resource} NAME)
            list(APPEND expected ${resource_name})
        endforeach()
        if(ARG_INFO_PLIST)
            list(APPEND expected Info.plist)
        endif()
        add_test(NAME ${name}_bundle
            COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${name}> "-DBUNDLE=${CMAKE_BINARY_DIR}/share/orvik/${program}"
                "-DEXPECTED=${expected}" -P ${ORVIK_CMAKE_DIR}/CheckProgramBundle.cmake)
        set_tests_properties(${name}_bundle PROPERTIES LABELS "${ARG_LABEL}")
    endif()
endfunction()

# orvik_tree_targets(<variable>): every target the tree's folders define, the top folder's first.
function(orvik_tree_targets variable)
    set(all "")
    set(folders ${PROJECT_SOURCE_DIR})
    while(folders)
        list(POP_FRONT folders folder)
        get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
        list(APPEND folders ${subfolders})
        get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
        list(APPEND all ${targets})
    endwhile()
    set(${variable} ${all} PARENT_SCOPE)
endfunction()

# orvik_target_sources(<target> <variable>): the target's sources as absolute paths (generator expressions
# left out).
function(orvik_target_sources target variable)
    set(result "")
    get_target_property(sources ${target} SOURCES)
    get_target_property(folder ${target} SOURCE_DIR)
    if(sources)
        foreach(source IN LISTS sources)
            if(source MATCHES "^\\$<")
                continue()
            endif()
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder} NORMALIZE)
            list(APPEND result ${source})
        endforeach()
    endif()
    set(${variable} ${result} PARENT_SCOPE)
endfunction()

# orvik_list_compiled_tests(): at the end of the top folder, writes the sources every target of the tree
# compiles and adds the CTest check that no *_test.cpp of the source tree is left out of them (a file that
# fell out of its CMakeLists.txt in a merge kept passing nothing, silently).
function(orvik_list_compiled_tests)
    set(compiled "")
    orvik_tree_targets(targets)
    foreach(target IN LISTS targets)
        orvik_target_sources(${target} sources)
        list(APPEND compiled ${sources})
    endforeach()
    list(REMOVE_DUPLICATES compiled)
    list(SORT compiled)
    string(REPLACE ";" "\n" compiled "${compiled}")
    file(WRITE ${CMAKE_BINARY_DIR}/compiled-sources.txt "${compiled}\n")
    add_test(NAME every_test_file_compiled
        COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DCOMPILED=${CMAKE_BINARY_DIR}/compiled-sources.txt
            -P ${ORVIK_CMAKE_DIR}/tests/test_files_compiled.cmake)
    set_tests_properties(every_test_file_compiled PROPERTIES LABELS cmake)
endfunction()

# orvik_add_screenshot_test(<name> <program> <folder> LABEL <folder label> [LOCK <resource>])
# A screenshot program run three times: at the default font and with the application font scaled to 1.25x and
# to 1.5x (a common accessibility setting); each run photographs every state and fails on a state whose widgets
# do not fit or whose texts overlap (platform/tests/support/layout_check.h).
function(orvik_add_screenshot_test name program folder)
    cmake_parse_arguments(ARG "" "LABEL;LOCK" "" ${ARGN})
    foreach(scale 1 1.25 1.5)
        string(REPLACE "." "" suffix "_font_${scale}")
        add_test(NAME ${name}${suffix} COMMAND ${program} ${folder}${suffix})
        set_tests_properties(${name}${suffix} PROPERTIES LABELS ${ARG_LABEL}
            ENVIRONMENT "${ORVIK_TEST_ENVIRONMENT};ORVIK_FONT_SCALE=${scale}")
        if(ARG_LOCK)
            orvik_lock_test(${name}${suffix} RESOURCE ${ARG_LOCK})
        endif()
    endforeach()
endfunction()

# orvik_add_accessibility_test(<name> <scenario.py> [LOCK <resource>] [ARGS <argument>...])
# A scenario that drives the suite's real programs as assistive technology reaches them: through AT-SPI, in
# a desktop session of its own (platform/tests/support/at_session.sh: Xvfb, a private session bus with its
# accessibility bus), with the scenario helpers of platform/tests/support/atspi_support.py. The system
# Python runs it, the one Debian's python3-pyatspi belongs to. CTest label "accessibility".
function(orvik_add_accessibility_test name script)
    cmake_parse_arguments(ARG "" "LOCK" "ARGS" ${ARGN})
    set(support ${PROJECT_SOURCE_DIR}/platform/tests/support)
    add_test(NAME ${name} COMMAND ${ORVIK_TEST_RUNNER} env PYTHONPATH=${support} PYTHONDONTWRITEBYTECODE=1
        sh ${support}/at_session.sh /usr/bin/python3 ${script} ${ARG_ARGS})
    set_tests_properties(${name} PROPERTIES LABELS accessibility TIMEOUT 300)
    if(ARG_LOCK)
        orvik_lock_test(${name} RESOURCE ${ARG_LOCK})
    endif()
endfunction()
