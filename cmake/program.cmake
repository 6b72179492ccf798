# lv_program(<name> MAIN <file> UNITS <files> FORMS <files> INCLUDE <dir>)
#
# A program and its own description compiler: formc linked with the program's units, so
# that each description is checked against the very classes it binds, then compiled in.
function(lv_program name)
    cmake_parse_arguments(P "" "MAIN;INCLUDE" "UNITS;FORMS" ${ARGN})
    add_executable(${name}-formc ${PROJECT_SOURCE_DIR}/tools/formc.cpp ${P_UNITS})
    target_include_directories(${name}-formc PRIVATE ${P_INCLUDE})
    target_link_libraries(${name}-formc PRIVATE pl_null)

    set(resources)
    foreach(form IN LISTS P_FORMS)
        get_filename_component(stem ${form} NAME_WE)
        set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}.gen/${stem}.form.cpp)
        add_custom_command(OUTPUT ${out}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/${name}.gen
            COMMAND ${name}-formc ${form} ${out}
            DEPENDS ${name}-formc ${form}
            COMMENT "Checking and compiling ${stem}.form")
        list(APPEND resources ${out})
    endforeach()

    add_executable(${name} ${P_MAIN} ${P_UNITS} ${resources})
    target_include_directories(${name} PRIVATE ${P_INCLUDE})
    target_link_libraries(${name} PRIVATE pl_x11)
endfunction()
