# Read by CPack once per generator (packaging/windows.cmake): only the zip opens to one folder.
if(CPACK_GENERATOR STREQUAL "ZIP")
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
