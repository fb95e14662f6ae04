# How the test code of a tree is compiled: the test programs, the simulated peers and the support libraries
# of the folders' tests/ (not the benchmarks, whose loops are measured as they are written).
#
# A cold build spent most of its compiler time on test sources, and much of that on what every test file of
# a program instantiated and generated again (GoogleTest's and Qt's templates, the fixtures' inline
# helpers): a program's test files are compiled together, up to ORVIK_UNITY_BATCH_SIZE of them as one source
# (a unity build), so a batch does that once (half the sanitizer tree's compile time of a sample of
# test programs, a third of the Release tree's). A name two files of a batch define alike (a helper in an anonymous namespace, a macro) is a
# build error, never a silent mix-up: give it a name of its own, or keep the file out of the batches
# (SKIP_UNITY_BUILD_INCLUSION) with the reason beside it.
#
# The batches are written here rather than by CMake's UNITY_BUILD, whose batch files include each test file
# by its absolute path: the compiler cache hashes a source's text, so a clone of the tree in another folder
# (every CI run's) missed every batch another clone had compiled. A batch here includes its files by their
# path from the batch's own folder, which is the same in every clone whose build tree lies where this one's
# does.
#
#   ORVIK_UNITY_TESTS=OFF   every test file compiled on its own (a check that no file leans on another of its
#                           batch for an include or a helper)
#   ORVIK_UNITY_BATCH_SIZE  test files a batch holds at most
#
# In an optimised tree (Release, the package's) the test code is compiled at -O1: -O3 took nearly twice its
# compile time on the test batches measured, for code that runs once, briefly. The product
# code the tests link stays as it ships (CMAKE_BUILD_TYPE's level, hardened), so the tests still run the
# programs and libraries the package holds; a test target that compiles a product source itself keeps the
# tree's level whole. The sanitizer and Debug trees are not optimised anyway.
#   ORVIK_TEST_CODE_OPTIMIZATION   the level test code is compiled at there ("" leaves the tree's)

option(ORVIK_UNITY_TESTS "Compile each test program's files in batches (unity build)" ON)
set(ORVIK_UNITY_BATCH_SIZE 8 CACHE STRING "Test files compiled as one source at most")
set(ORVIK_TEST_CODE_OPTIMIZATION -O1 CACHE STRING "Optimisation of the test code in an optimised tree")

# orvik_has_only_test_sources(<target> <variable>): whether every source <target> compiles is test code (in a
# tests/ folder, or generated in the build tree).
function(orvik_has_only_test_sources target variable)
    set(${variable} TRUE PARENT_SCOPE)
    get_target_property(folder ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
        if(source MATCHES "^\\$<")
            continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder} NORMALIZE)
        cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${source} NORMALIZE generated)
        if(NOT generated AND NOT source MATCHES "/tests/")
            set(${variable} FALSE PARENT_SCOPE)
            return()
        endif()
    endforeach()
endfunction()

# orvik_is_test_code(<target> <variable>): whether <target> is test code (defined in a tests/ folder or
# marked ORVIK_TEST_CODE by orvik_add_tests) and not a benchmark.
function(orvik_is_test_code target variable)
    set(${variable} FALSE PARENT_SCOPE)
    get_target_property(marked ${target} ORVIK_TEST_CODE)
    get_target_property(folder ${target} SOURCE_DIR)
    if(NOT marked AND NOT folder MATCHES "/tests(/|$)")
        return()
    endif()
    get_target_property(libraries ${target} LINK_LIBRARIES)
    if(libraries AND "benchmark::benchmark" IN_LIST libraries)
        return()
    endif()
    set(${variable} TRUE PARENT_SCOPE)
endfunction()

# orvik_build_test_code(): at the end of the top folder, sets how every test target of the tree compiles.
function(orvik_build_test_code)
    set(optimised FALSE)
    if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$" AND NOT ORVIK_SANITIZE)
        set(optimised TRUE)
    endif()
    set(batched "")
    orvik_tree_targets(targets)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            continue()
        endif()
        orvik_is_test_code(${target} test_code)
        if(NOT test_code)
            continue()
        endif()
        orvik_has_only_test_sources(${target} only_tests)
        if(optimised AND only_tests AND ORVIK_TEST_CODE_OPTIMIZATION)
            target_compile_options(${target} PRIVATE ${ORVIK_TEST_CODE_OPTIMIZATION})
        endif()
        if(ORVIK_UNITY_TESTS)
            list(APPEND batched ${target})
        endif()
    endforeach()
    if(batched)
        orvik_write_test_batches("${batched}" "${targets}")
    endif()
endfunction()

# orvik_write_test_batches(<batched targets> <every target>): compiles each batched target's test files in
# batches of ORVIK_UNITY_BATCH_SIZE, in the order the target lists them. A file stays a source of its own
# where a batch could change how it compiles: a file with compile settings of its own, one kept out
# (SKIP_UNITY_BUILD_INCLUSION), one generated in the build tree, and one that a target compiling it on its
# own lists too (a batched file is no longer compiled by itself in its folder, for any target there).
function(orvik_write_test_batches batched targets)
    # Which targets list each source.
    foreach(target IN LISTS targets)
        orvik_target_sources(${target} sources)
        foreach(source IN LISTS sources)
            string(MD5 key "${source}")
            list(APPEND listed_by_${key} ${target})
        endforeach()
    endforeach()
    # Every target's batches are chosen before any file is taken out of its folder's compilation, which the
    # choice reads.
    foreach(target IN LISTS batched)
        orvik_target_sources(${target} sources)
        set(batchable_${target} "")
        foreach(source IN LISTS sources)
            string(MD5 key "${source}")
            orvik_batchable(${target} ${source} "${batched}" "${listed_by_${key}}" ok)
            if(ok)
                list(APPEND batchable_${target} ${source})
            endif()
        endforeach()
    endforeach()
    foreach(target IN LISTS batched)
        if(NOT batchable_${target})
            continue()
        endif()
        get_target_property(binary_dir ${target} BINARY_DIR)
        set(folder ${binary_dir}/${target}_batches)
        set(written "")
        set(batch "")
        set(count 0)
        foreach(source IN LISTS batchable_${target})
            list(APPEND batch ${source})
            list(LENGTH batch size)
            if(size EQUAL ORVIK_UNITY_BATCH_SIZE)
                orvik_write_batch(${target} ${folder} ${count} "${batch}" file)
                list(APPEND written ${file})
                math(EXPR count "${count} + 1")
                set(batch "")
            endif()
        endforeach()
        if(batch)
            orvik_write_batch(${target} ${folder} ${count} "${batch}" file)
            list(APPEND written ${file})
        endif()
        target_sources(${target} PRIVATE ${written})
        set_source_files_properties(${batchable_${target}} TARGET_DIRECTORY ${target}
            PROPERTIES HEADER_FILE_ONLY ON)
        # GCC takes a file a batch includes for a header, and warns of a class there built on one in an
        # anonymous namespace (a header's class would differ in every source that includes it); each test
        # file is in one batch only.
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
            target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
        endif()
    endforeach()
endfunction()

# orvik_batchable(<target> <source> <batched targets> <targets listing the source> <variable>)
function(orvik_batchable target source batched listed_by variable)
    set(${variable} FALSE PARENT_SCOPE)
    if(NOT source MATCHES "\\.(cpp|cc|cxx)$")
        return()
    endif()
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${source} NORMALIZE generated)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${source} NORMALIZE in_tree)
    if(generated OR NOT in_tree)
        return()
    endif()
    foreach(property SKIP_UNITY_BUILD_INCLUSION HEADER_FILE_ONLY COMPILE_OPTIONS COMPILE_DEFINITIONS
            COMPILE_FLAGS INCLUDE_DIRECTORIES)
        get_source_file_property(value ${source} TARGET_DIRECTORY ${target} ${property})
        if(value)
            return()
        endif()
    endforeach()
    foreach(other IN LISTS listed_by)
        if(NOT other IN_LIST batched)
            return()
        endif()
    endforeach()
    set(${variable} TRUE PARENT_SCOPE)
endfunction()

# orvik_write_batch(<target> <folder> <number> <sources> <variable>): writes the batch file (only when its
# text changes, so a new configure rebuilds nothing) and names it.
function(orvik_write_batch target folder number sources variable)
    set(text "// Test files of ${target} compiled as one source (cmake/OrvikTestBuild.cmake).\n")
    foreach(source IN LISTS sources)
        file(RELATIVE_PATH relative ${folder} ${source})
        string(APPEND text "#include \"${relative}\"\n")
    endforeach()
    set(file ${folder}/batch_${number}.cpp)
    file(CONFIGURE OUTPUT ${file} CONTENT "${text}")
    set(${variable} ${file} PARENT_SCOPE)
endfunction()
