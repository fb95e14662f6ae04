# Precompiled headers shared by every target of a tree.
#
# Nearly every source of the suite reads the same standard library, Qt and GoogleTest headers, and parsing
# them was most of what a small source cost to compile (some 150,000 lines before the first line of a test).
# Here they are compiled once per tree, in one of four flavours, and every target whose compile definitions
# allow it uses that flavour's copy (PRECOMPILE_HEADERS_REUSE_FROM):
#   orvik_pch_core          Qt Core, D-Bus and Network, spdlog        (what platform gives everything it links)
#   orvik_pch_widgets       and Qt Widgets
#   orvik_pch_test          core and GoogleTest
#   orvik_pch_widgets_test  widgets and GoogleTest
# GCC takes a precompiled header only where every macro it was made with is defined alike (it refuses it
# otherwise, which -Winvalid-pch and -Werror make a build error, never a silent slow build): a target gets the
# richest flavour whose libraries it links, directly or through others. Only system headers go in, so a
# change in the suite's own headers never rebuilds the headers, and the precompiled file is the same in every
# checkout (the compiler cache is shared between them: see the sloppiness set with the cache in
# CMakeLists.txt).
#
#   ORVIK_PCH=OFF   every source parses its headers itself (a check that no source leans on the shared list
#                   for an include it lacks)

option(ORVIK_PCH "Share precompiled system headers between targets" ON)
if(ORVIK_FUZZ)
    set(ORVIK_PCH OFF)
endif()

set(ORVIK_PCH_CORE_HEADERS
    <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring> <deque> <filesystem>
    <fstream> <functional> <map> <memory> <mutex> <optional> <span> <sstream> <string> <string_view> <thread>
    <utility> <vector>
    <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QElapsedTimer> <QFile> <QList> <QMap> <QObject>
    <QPointer> <QProcess> <QString> <QStringList> <QTimer> <QUrl> <QVariant> <QVariantList> <QVariantMap>
    <QDBusConnection> <QDBusConnectionInterface> <QDBusMessage> <QDBusPendingCallWatcher>
    <spdlog/spdlog.h>)
set(ORVIK_PCH_WIDGETS_HEADERS
    <QAccessible> <QApplication> <QComboBox> <QDialog> <QImage> <QLabel> <QMessageBox> <QPainter> <QPushButton>
    <QScrollBar> <QTableWidget> <QWidget>)
set(ORVIK_PCH_TEST_HEADERS <gtest/gtest.h>)

# The flavours: name, the headers, the libraries whose usage (definitions, include folders) it is made with.
set(ORVIK_PCH_FLAVOURS orvik_pch_widgets_test orvik_pch_test orvik_pch_widgets orvik_pch_core)
set(orvik_pch_core_LIBRARIES Qt6::Core Qt6::DBus Qt6::Network orvik_spdlog)
set(orvik_pch_core_HEADERS ${ORVIK_PCH_CORE_HEADERS})
set(orvik_pch_widgets_LIBRARIES ${orvik_pch_core_LIBRARIES} Qt6::Widgets)
set(orvik_pch_widgets_HEADERS ${ORVIK_PCH_CORE_HEADERS} ${ORVIK_PCH_WIDGETS_HEADERS})
set(orvik_pch_test_LIBRARIES ${orvik_pch_core_LIBRARIES} GTest::gtest)
set(orvik_pch_test_HEADERS ${ORVIK_PCH_CORE_HEADERS} ${ORVIK_PCH_TEST_HEADERS})
set(orvik_pch_widgets_test_LIBRARIES ${orvik_pch_widgets_LIBRARIES} GTest::gtest)
set(orvik_pch_widgets_test_HEADERS ${ORVIK_PCH_CORE_HEADERS} ${ORVIK_PCH_WIDGETS_HEADERS} ${ORVIK_PCH_TEST_HEADERS})

# Targets compiled with these keep their own headers: GLib's (umockdev's testbeds) name members "signals",
# which Qt's headers, read first, make a keyword.
set(ORVIK_PCH_CLASHING_LIBRARIES PkgConfig::UMOCKDEV)

# orvik_pch_usage(<target> <variable>): the libraries whose usage <target> compiles with: those it links and,
# through them, every library they link publicly (not those linked only for linking: $<LINK_ONLY:...>).
function(orvik_pch_usage target variable)
    get_target_property(pending ${target} LINK_LIBRARIES)
    if(NOT pending)
        set(pending "")
    endif()
    set(seen "")
    while(pending)
        list(POP_FRONT pending entry)
        if(entry MATCHES "^\\$<" OR NOT TARGET "${entry}")
            continue()
        endif()
        if(entry IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${entry})
        # Both names count: an alias's and the target's.
        get_target_property(aliased "${entry}" ALIASED_TARGET)
        if(aliased)
            list(APPEND pending ${aliased})
            continue()
        endif()
        get_target_property(interface "${entry}" INTERFACE_LINK_LIBRARIES)
        if(interface)
            list(APPEND pending ${interface})
        endif()
    endwhile()
    set(${variable} ${seen} PARENT_SCOPE)
endfunction()

# orvik_share_precompiled_headers(): at the end of the top folder, makes the flavours and hands each target of
# the tree the richest one its usage allows. A target that already precompiles headers of its own keeps them.
function(orvik_share_precompiled_headers)
    if(NOT ORVIK_PCH)
        return()
    endif()
    set(usable "")
    foreach(flavour IN LISTS ORVIK_PCH_FLAVOURS)
        set(ok TRUE)
        foreach(library IN LISTS ${flavour}_LIBRARIES)
            if(NOT TARGET ${library})
                set(ok FALSE)
            endif()
        endforeach()
        if(NOT ok)
            continue()
        endif()
        list(APPEND usable ${flavour})
        set(source ${CMAKE_BINARY_DIR}/precompiled/${flavour}.cpp)
        file(CONFIGURE OUTPUT ${source} CONTENT "// The object the shared precompiled headers are made for.\n")
        add_library(${flavour} OBJECT ${source})
        target_link_libraries(${flavour} PRIVATE ${${flavour}_LIBRARIES})
        set(headers "")
        foreach(header IN LISTS ${flavour}_HEADERS)
            list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
        endforeach()
        target_precompile_headers(${flavour} PRIVATE ${headers})
        set_target_properties(${flavour} PROPERTIES AUTOMOC OFF POSITION_INDEPENDENT_CODE ON)
    endforeach()

    orvik_tree_targets(targets)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
           OR target IN_LIST usable)
            continue()
        endif()
        get_target_property(own ${target} PRECOMPILE_HEADERS)
        get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
        if(own OR reused)
            continue()
        endif()
        orvik_pch_usage(${target} usage)
        set(clashes FALSE)
        foreach(library IN LISTS ORVIK_PCH_CLASHING_LIBRARIES)
            if(library IN_LIST usage)
                set(clashes TRUE)
            endif()
        endforeach()
        if(clashes)
            continue()
        endif()
        foreach(flavour IN LISTS usable)
            set(fits TRUE)
            foreach(library IN LISTS ${flavour}_LIBRARIES)
                if(NOT library IN_LIST usage)
                    set(fits FALSE)
                endif()
            endforeach()
            if(fits)
                set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${flavour})
                # Nearly every target's collected moc file is empty (its sources include their moc
                # output themselves): loading the headers would cost it more than it parses.
                get_target_property(binary_dir ${target} BINARY_DIR)
                set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp
                    TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
                break()
            endif()
        endforeach()
    endforeach()
endfunction()
