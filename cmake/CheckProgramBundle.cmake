# cmake -DPROGRAM=<executable> -DBUNDLE=<folder> -DEXPECTED=<file;...> -P CheckProgramBundle.cmake
# A built program has its bundle folder beside it (share/orvik/<bundle> above bin/) holding every
# expected file. The command in bin/ may be named otherwise than its bundle (orvik-skype: SkypeBridge).
if(NOT EXISTS "${PROGRAM}")
    message(FATAL_ERROR "program not built: ${PROGRAM}")
endif()
get_filename_component(bundle_name "${BUNDLE}" NAME)
get_filename_component(bin "${PROGRAM}" DIRECTORY)
get_filename_component(found_bundle "${bin}/../share/orvik/${bundle_name}" ABSOLUTE)
get_filename_component(BUNDLE "${BUNDLE}" ABSOLUTE)
if(NOT found_bundle STREQUAL BUNDLE OR NOT IS_DIRECTORY "${BUNDLE}")
    message(FATAL_ERROR "no bundle folder ${found_bundle} beside ${PROGRAM}")
endif()
foreach(file IN LISTS EXPECTED)
    if(NOT EXISTS "${BUNDLE}/${file}")
        message(FATAL_ERROR "bundle ${BUNDLE} lacks ${file}")
    endif()
endforeach()
