# Installs the build into PREFIX and checks that the program, its desktop entry
# and its icons are where a freedesktop desktop looks for them.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
    RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
set(expected
    bin/corvalen
    share/applications/corvalen.desktop
    share/icons/hicolor/scalable/apps/corvalen.svg)
foreach(size 16 22 24 32 48 64 128 256 512)
    list(APPEND expected share/icons/hicolor/${size}x${size}/apps/corvalen.png)
endforeach()
foreach(path IN LISTS expected)
    if(NOT EXISTS ${PREFIX}/${path})
        message(FATAL_ERROR "not installed: ${path}")
    endif()
endforeach()
execute_process(COMMAND ${VALIDATE} ${PREFIX}/share/applications/corvalen.desktop RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the installed desktop entry does not validate")
endif()
execute_process(COMMAND ${PREFIX}/bin/corvalen --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT help MATCHES "Usage: corvalen")
    message(FATAL_ERROR "the installed program does not run: ${result}")
endif()
file(REMOVE_RECURSE ${PREFIX})
message(STATUS "installed and checked: ${expected}")
