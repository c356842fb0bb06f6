# Install layout. The program folder holds everything the updater may replace
# (the programs, lame_enc.so, the socket client library); the launchers on the
# PATH are symbolic links into it, so that a program started through one still
# finds its own folder (the folder of /proc/self/exe). The player's files are
# read-only below share/.
set(PELMO_INSTALL_PROGRAMDIR "${CMAKE_INSTALL_LIBDIR}/pelmo" CACHE STRING
    "Program folder, relative to the install prefix")
set(PELMO_INSTALL_PLAYERDIR "${CMAKE_INSTALL_DATADIR}/pelmo/player")
set(PELMO_APP_ID "org.pelmo.Pelmo")

# The client version the content site publishes: four characters, from the
# project version unless set (0.1.0: 0100). The demo site publishes it; a
# system-wide install records it beside the client (pelmo.version), so that
# the updater never installs an older client for any account.
math(EXPR _version "${PROJECT_VERSION_MAJOR} * 1000 + ${PROJECT_VERSION_MINOR} * 100 + ${PROJECT_VERSION_PATCH}")
string(LENGTH "${_version}" _length)
math(EXPR _pad "4 - ${_length}")
string(REPEAT "0" ${_pad} _zeros)
set(PELMO_CLIENT_VERSION "${_zeros}${_version}" CACHE STRING
    "Client version the content site publishes this build as (four characters)")
option(PELMO_INSTALL_VERSION_RECORD
    "Install the record of the client's version (PELMO_CLIENT_VERSION) beside it" OFF)

# pelmo_install_program(TARGET): the program into the program folder, finding
# its libraries beside itself, and its launcher on the PATH.
function(pelmo_install_program target)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${target} RUNTIME DESTINATION ${PELMO_INSTALL_PROGRAMDIR})
    pelmo_install_link(${CMAKE_INSTALL_BINDIR}/${target} ${PELMO_INSTALL_PROGRAMDIR}/${target})
    set_property(GLOBAL APPEND PROPERTY PELMO_INSTALLED_PROGRAMS ${target})
endfunction()

# pelmo_install_link(LINK TARGET): a relative symbolic link, both paths
# relative to the prefix that the install runs with (cmake --install --prefix).
function(pelmo_install_link link target)
    cmake_path(GET link PARENT_PATH folder)
    file(RELATIVE_PATH relative /${folder} /${target})
    install(CODE "
        set(_folder \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${folder}\")
        file(MAKE_DIRECTORY \"\${_folder}\")
        file(CREATE_LINK \"${relative}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${link}\" SYMBOLIC)
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${link}\")
        message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${link} -> ${relative}\")")
endfunction()

# cmake --build BUILD --target uninstall: removes what the last cmake --install
# of this build wrote (install_manifest.txt lists links and desktop entries
# too), then pelmo's own folders when nothing else is left in them.
add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
            -DPROGRAMDIR=${PELMO_INSTALL_PROGRAMDIR}
            -DFOLDERS=${PELMO_INSTALL_PROGRAMDIR},${CMAKE_INSTALL_DATADIR}/pelmo,${CMAKE_INSTALL_INCLUDEDIR}/pelmo
            -P ${CMAKE_CURRENT_LIST_DIR}/PelmoUninstall.cmake
    VERBATIM)
