# Movies made at build time by tools/swfgen.
#
# pelmo_add_swf(TARGET name DEFINITION file.py OUTPUT path.swf
#               [PARAMS name=value...] [DEPENDS files...])
# Runs the definition's movie(**params) and writes the movie; relative paths
# are taken from the current source folder (DEFINITION, DEPENDS) and the
# current build folder (OUTPUT). The target is part of ALL.

find_package(Python3 COMPONENTS Interpreter REQUIRED)

set(PELMO_SWFGEN ${CMAKE_CURRENT_LIST_DIR}/../tools/swfgen/swfgen.py)
cmake_path(NORMAL_PATH PELMO_SWFGEN)
cmake_path(GET PELMO_SWFGEN PARENT_PATH _pelmo_swfgen_dir)
file(GLOB PELMO_SWFGEN_SOURCES CONFIGURE_DEPENDS ${_pelmo_swfgen_dir}/swf/*.py)
list(APPEND PELMO_SWFGEN_SOURCES ${PELMO_SWFGEN})

function(pelmo_add_swf)
    cmake_parse_arguments(ARG "" "TARGET;DEFINITION;OUTPUT" "PARAMS;DEPENDS" ${ARGN})
    if(NOT ARG_TARGET OR NOT ARG_DEFINITION OR NOT ARG_OUTPUT)
        message(FATAL_ERROR "pelmo_add_swf needs TARGET, DEFINITION and OUTPUT")
    endif()
    cmake_path(ABSOLUTE_PATH ARG_DEFINITION BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    cmake_path(ABSOLUTE_PATH ARG_OUTPUT BASE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set(depends)
    foreach(file IN LISTS ARG_DEPENDS)
        cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
        list(APPEND depends ${file})
    endforeach()
    set(params)
    foreach(param IN LISTS ARG_PARAMS)
        list(APPEND params -D ${param})
    endforeach()
    cmake_path(GET ARG_OUTPUT PARENT_PATH folder)
    cmake_path(GET ARG_OUTPUT FILENAME name)
    add_custom_command(
        OUTPUT ${ARG_OUTPUT}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
        COMMAND ${Python3_EXECUTABLE} ${PELMO_SWFGEN} ${ARG_DEFINITION} -o ${ARG_OUTPUT} ${params}
        DEPENDS ${ARG_DEFINITION} ${depends} ${PELMO_SWFGEN_SOURCES}
        COMMENT "Making movie ${name}"
        VERBATIM)
    add_custom_target(${ARG_TARGET} ALL DEPENDS ${ARG_OUTPUT})
endfunction()
