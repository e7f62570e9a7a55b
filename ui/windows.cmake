# What the Windows build of the program adds: the console and close handling of its own, a GUI
# executable (no console window beside it) with an icon and version information, and its place
# in the installer, beside the DLLs it needs (packaging/windows.cmake).
target_sources(tessaline_front PRIVATE
    windows_closer.h
    windows_closer.cpp
    windows_console.h
    windows_console.cpp)

# The icon, drawn from the same SVG as on Linux, at the sizes Windows shows.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ICOTOOL icotool REQUIRED)
set(TESSALINE_ICO ${CMAKE_CURRENT_BINARY_DIR}/tessaline.ico)
set(svg ${CMAKE_CURRENT_SOURCE_DIR}/io.github.tessaline.Tessaline.svg)
set(icon_commands)
set(icon_pngs)
foreach(size 16 24 32 48 64 256)
    set(png ${CMAKE_CURRENT_BINARY_DIR}/icon-${size}.png)
    list(APPEND icon_commands COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${svg})
    # The largest goes in as PNG, as Windows expects it.
    if(size EQUAL 256)
        list(APPEND icon_pngs -r ${png})
    else()
        list(APPEND icon_pngs ${png})
    endif()
endforeach()
add_custom_command(OUTPUT ${TESSALINE_ICO}
    ${icon_commands}
    COMMAND ${ICOTOOL} -c -o ${TESSALINE_ICO} ${icon_pngs}
    DEPENDS ${svg}
    COMMENT "Drawing the Windows icon")

configure_file(tessaline.rc.in tessaline.rc @ONLY)
target_sources(tessaline PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/tessaline.rc)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/tessaline.rc
    PROPERTIES OBJECT_DEPENDS ${TESSALINE_ICO})
set_target_properties(tessaline PROPERTIES WIN32_EXECUTABLE ON)

install(TARGETS tessaline RUNTIME DESTINATION .)
