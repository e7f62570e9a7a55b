# Cross-builds for 64-bit Windows with Debian's mingw-w64, in its POSIX-threads flavour (Qt's
# threading and std::thread need it). Used by the windows preset and by scripts/qt-windows.sh,
# which builds the Qt that the Windows build links.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_tessaline_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_tessaline_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_tessaline_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_tessaline_triple}-windres)
# The gcc wrappers, so that static libraries built with link-time optimisation stay usable.
find_program(CMAKE_AR ${_tessaline_triple}-gcc-ar-posix REQUIRED)
find_program(CMAKE_RANLIB ${_tessaline_triple}-gcc-ranlib-posix REQUIRED)

# The Windows Qt (and the GoogleTest built beside it) live in a cache outside the clone, at a
# path keyed on what built them: scripts/qt-windows.sh names it. Asked once per configure run
# (the toolchain file is read again for every compiler check); the environment carries the
# answer into those reruns.
if(NOT DEFINED ENV{TESSALINE_WINDOWS_QT} AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/../scripts/qt-windows.sh)
    execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/qt-windows.sh --cached
        OUTPUT_VARIABLE _tessaline_qt OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _tessaline_rc)
    if(NOT _tessaline_rc EQUAL 0)
        message(FATAL_ERROR "No Qt for Windows yet: scripts/qt-windows.sh builds it (about half an hour)")
    endif()
    set(ENV{TESSALINE_WINDOWS_QT} "${_tessaline_qt}")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${_tessaline_triple} $ENV{TESSALINE_WINDOWS_QT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt's host tools (moc, rcc, uic) are Debian's, of the same Qt version.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

# ctest and the test discovery run the Windows programs through Wine, in a prefix of the build
# tree's own.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh $ENV{TESSALINE_WINDOWS_QT} ${CMAKE_BINARY_DIR}/wine)
