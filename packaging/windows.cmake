# The Windows installer (CPack's NSIS) and a zip of the same files, which scripts/package-windows.sh
# makes: tessaline.exe (ui/CMakeLists.txt) with the Qt and mingw-w64 DLLs it loads, the Qt
# plugins for the Windows platform and style, and the licences of all of it.

# The DLLs the program loads: Qt's from the Windows Qt, the C++ runtime and the threads library
# from the cross compiler; Windows' own stay out. Named here, as CMake's reading of the
# executable gives the names in lower case, which a Linux file system does not find; the
# Windows stage runs the installed program, which a missing one would stop.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
    OUTPUT_VARIABLE libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgcc_s_seh-1.dll
    OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
    OUTPUT_VARIABLE winpthread OUTPUT_STRIP_TRAILING_WHITESPACE)
get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
get_filename_component(qt_dlls ${qt_core_dll} DIRECTORY)
get_filename_component(qt_prefix ${qt_dlls} DIRECTORY)
set(runtime_dlls ${libstdcxx} ${libgcc} ${winpthread})
foreach(qt_module Core Gui Network Widgets)
    get_target_property(dll Qt6::${qt_module} IMPORTED_LOCATION_RELEASE)
    list(APPEND runtime_dlls ${dll})
endforeach()
install(FILES ${runtime_dlls} DESTINATION .)
# Plugins are loaded by name at run time, so no link shows them; they need nothing that the
# program does not load already.
install(FILES ${qt_prefix}/plugins/platforms/qwindows.dll DESTINATION platforms)
install(FILES ${qt_prefix}/plugins/styles/qwindowsvistastyle.dll DESTINATION styles)

# Licences: Tessaline's, Qt's (LGPL 3, which builds on the GPL 3; Debian's record of Qt base
# and the libraries it bundles) and the mingw-w64 runtime's.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION licenses RENAME Tessaline.txt)
install(FILES /usr/share/common-licenses/LGPL-3 DESTINATION licenses RENAME LGPL-3.txt)
install(FILES /usr/share/common-licenses/GPL-3 DESTINATION licenses RENAME GPL-3.txt)
install(FILES /usr/share/doc/libqt6core6/copyright DESTINATION licenses RENAME Qt.txt)
install(FILES /usr/share/doc/mingw-w64-common/copyright DESTINATION licenses
    RENAME mingw-w64-runtime.txt)
install(FILES /usr/share/doc/gcc-mingw-w64-base/copyright DESTINATION licenses
    RENAME gcc-runtime.txt)
install(FILES windows-third-party.txt DESTINATION licenses RENAME README.txt)

set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_NAME tessaline)
set(CPACK_PACKAGE_VENDOR "The Tessaline developers")
set(CPACK_PACKAGE_FILE_NAME tessaline-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Tessaline)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Tessaline)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# The zip opens to one folder, as the installed program looks (the installer has a folder of
# its own choosing, and takes no such option).
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/windows-cpack-generator.cmake)
# A 64-bit installer for a 64-bit program: NSIS makes 32-bit ones unless told, which a 64-bit
# Wine without its 32-bit half cannot start.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_DISPLAY_NAME Tessaline)
set(CPACK_NSIS_PACKAGE_NAME Tessaline)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_MUI_ICON ${PROJECT_BINARY_DIR}/ui/tessaline.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_BINARY_DIR}/ui/tessaline.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME tessaline.exe)
set(CPACK_NSIS_URL_INFO_ABOUT ${PROJECT_HOMEPAGE_URL})
# A Start-menu entry, for the program at the top of the installation.
set(CPACK_PACKAGE_EXECUTABLES tessaline Tessaline)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
# Installing again over an older version removes that one first.
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
