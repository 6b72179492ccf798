# lv_program(<name> MAIN <file> UNITS <files> FORMS <files> INCLUDE <dir>)
#
# A program, its units as an object library that tests can link, and the program's own
# description compiler: formc linked with the program's units, so that each description
# is checked against the very classes it binds before it is compiled in.
function(lv_program name)
    cmake_parse_arguments(P "" "MAIN;INCLUDE" "UNITS;FORMS" ${ARGN})
    add_executable(${name}-formc ${PROJECT_SOURCE_DIR}/tools/formc.cpp ${P_UNITS})
    target_include_directories(${name}-formc PRIVATE ${P_INCLUDE})
    target_link_libraries(${name}-formc PRIVATE pl_null)

    set(resources)
    set(gen ${CMAKE_CURRENT_BINARY_DIR}/${name}.gen)
    foreach(form IN LISTS P_FORMS)
        get_filename_component(stem ${form} NAME_WE)
        set(out ${gen}/${stem}.form.cpp)
        add_custom_command(OUTPUT ${out}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${gen}
            COMMAND ${name}-formc ${form} ${out}
            DEPENDS ${name}-formc ${form}
            COMMENT "Checking and compiling ${stem}.form")
        list(APPEND resources ${out})
    endforeach()

    add_library(${name}-ui OBJECT ${P_UNITS} ${resources})
    target_include_directories(${name}-ui PUBLIC ${P_INCLUDE})
    target_link_libraries(${name}-ui PUBLIC pl_core)

    add_executable(${name} ${P_MAIN})
    target_link_libraries(${name} PRIVATE ${name}-ui pl_x11)
endfunction()
