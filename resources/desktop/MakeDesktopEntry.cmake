# Runs at install time: writes one desktop entry for the prefix of this install.
# Exec is quoted when the launcher's path holds a space or another character
# that the desktop entry format reserves; paths it cannot express are refused.
set(PELMO_LAUNCHER_DIR "${CMAKE_INSTALL_PREFIX}/${PELMO_LAUNCHER_FOLDER}")
if(PELMO_LAUNCHER_DIR MATCHES "[\"`$\\\\\n]")
    message(FATAL_ERROR "A desktop entry cannot start programs in '${PELMO_LAUNCHER_DIR}': "
                        "choose a prefix without quotes, '$', '`', backslashes or line breaks")
endif()
if(PELMO_LAUNCHER_DIR MATCHES "[ \t'><~|&;*?#()=%]")
    set(PELMO_EXEC_PREFIX "\"${PELMO_LAUNCHER_DIR}/")
    set(PELMO_EXEC_SUFFIX "\"")
else()
    set(PELMO_EXEC_PREFIX "${PELMO_LAUNCHER_DIR}/")
    set(PELMO_EXEC_SUFFIX "")
endif()
set(_target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${PELMO_DESKTOP_FILE}")
message(STATUS "Installing: ${_target}")
configure_file("${PELMO_DESKTOP_TEMPLATE}" "${_target}" @ONLY)
# Into install_manifest.txt, so that the uninstall target removes it too.
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_target}")
