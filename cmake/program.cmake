# How the Linux programs are linked; a Debian package build turns both off.
option(LV_STATIC_CXX_RUNTIME "Link the C++ run-time into the Linux programs" ON)
option(LV_STRIP_AT_LINK "Strip the Linux programs as they are linked (off where a packaging \
step strips them and may keep the symbols apart)" ON)

# lv_host_tool(<name>)
#
# A build-time tool taken, as an imported executable, from the build for this machine in
# LV_HOST_TOOLS, for a cross-build whose own programs cannot run here.
function(lv_host_tool name)
    set(path ${LV_HOST_TOOLS}/${name})
    if(NOT EXISTS ${path})
        message(FATAL_ERROR "${path} is missing: build the host tools first "
                            "(scripts/build-windows does)")
    endif()
    add_executable(${name} IMPORTED GLOBAL)
    set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${path})
endfunction()

# lv_program(<name> MAIN <file> UNITS <files> FORMS <files> DATA <files> INCLUDE <dir>
#            [ID <id>])
#
# A program, its units as an object library that tests can link, and the program's own
# description compiler: formc linked with the program's units, so that each description
# is checked against the very classes it binds before it is compiled in. UNITS may list
# headers too; DATA lists the files the descriptions name, relative to the project root.
#
# A cross-build cannot run what it builds: there, formc comes from a build for this machine
# (see lv_host_tool). ID is the program's desktop entry id, which the backends tell the desktop.
function(lv_program name)
    cmake_parse_arguments(P "" "MAIN;INCLUDE;ID" "UNITS;FORMS;DATA" ${ARGN})
    if(CMAKE_CROSSCOMPILING)
        lv_host_tool(${name}-formc)
    else()
        add_executable(${name}-formc ${PROJECT_SOURCE_DIR}/tools/formc.cpp ${P_UNITS})
        target_include_directories(${name}-formc PRIVATE ${P_INCLUDE})
        target_link_libraries(${name}-formc PRIVATE pl_null)
    endif()

    set(resources)
    set(gen ${CMAKE_CURRENT_BINARY_DIR}/${name}.gen)
    foreach(form IN LISTS P_FORMS)
        get_filename_component(stem ${form} NAME_WE)
        set(out ${gen}/${stem}.form.cpp)
        add_custom_command(OUTPUT ${out}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${gen}
            COMMAND ${name}-formc ${form} ${out} ${PROJECT_SOURCE_DIR}
            DEPENDS ${name}-formc ${form} ${P_DATA}
            COMMENT "Checking and compiling ${stem}.form")
        list(APPEND resources ${out})
    endforeach()

    if(P_ID)
        set(identity ${gen}/identity.cpp)
        file(GENERATE OUTPUT ${identity} CONTENT
             "#include \"resources.h\"\nstatic const pl::ProgramIdentity identity(\"${P_ID}\");\n")
        list(APPEND resources ${identity})
    endif()
    add_library(${name}-ui OBJECT ${P_UNITS} ${resources})
    target_include_directories(${name}-ui PUBLIC ${P_INCLUDE})
    target_link_libraries(${name}-ui PUBLIC pl_core)

    add_executable(${name} ${P_MAIN})
    lv_size_optimised(${name} ${name}-ui)
    get_property(backends GLOBAL PROPERTY LV_BACKEND_TARGETS)
    target_link_libraries(${name} PRIVATE ${name}-ui ${backends})
    if(WIN32)
        # One file that needs nothing but the system's DLLs; a GUI program, so no console
        # window opens beside it (main stays the entry point). No link time in its header,
        # so that the same sources link the same bytes.
        target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++ -mwindows
                            -Wl,--gc-sections -Wl,--no-insert-timestamp -s)
        return()
    endif()
    # The sanitizers need the shared C++ run-time, and their symbols.
    if(LV_SANITIZE)
        return()
    endif()
    target_link_options(${name} PRIVATE -Wl,--gc-sections -Wl,--as-needed)
    # The C++ run-time linked in, only what is used: a process that maps and relocates all of
    # libstdc++ pays for it in start-up time and resident memory. A Debian package shares it,
    # as Debian does.
    if(LV_STATIC_CXX_RUNTIME)
        target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
    endif()
    if(LV_STRIP_AT_LINK)
        target_link_options(${name} PRIVATE -s)
    endif()
endfunction()

# lv_masked_program(<name> MAPPING <file> MAIN <file> UNITS <files> FORMS <files>)
#
# The same program built from its sources with the mapping's names renamed, file names
# included, by the mask tool; the sources live under the project root.
function(lv_masked_program name)
    cmake_parse_arguments(P "" "MAPPING;MAIN;ID" "UNITS;FORMS;DATA" ${ARGN})
    file(STRINGS ${P_MAPPING} lines REGEX "^[A-Za-z_]")
    set(root ${CMAKE_CURRENT_BINARY_DIR}/${name}.src)
    set(pairs)
    foreach(kind MAIN UNITS FORMS)
        set(masked_${kind})
        foreach(file IN LISTS P_${kind})
            file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${file})
            get_filename_component(dir ${rel} DIRECTORY)
            get_filename_component(stem ${rel} NAME_WE)
            get_filename_component(ext ${rel} LAST_EXT)
            foreach(line IN LISTS lines)
                if(line MATCHES "^([A-Za-z0-9_]+)[ \t]+([A-Za-z0-9_]+)" AND stem STREQUAL CMAKE_MATCH_1)
                    set(stem ${CMAKE_MATCH_2})
                endif()
            endforeach()
            set(out ${root}/${dir}/${stem}${ext})
            list(APPEND masked_${kind} ${out})
            list(APPEND pairs ${file} ${out})
        endforeach()
    endforeach()
    set(outputs ${masked_MAIN} ${masked_UNITS} ${masked_FORMS})
    add_custom_command(OUTPUT ${outputs}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${root}/app ${root}/ui
        COMMAND mask ${P_MAPPING} ${pairs}
        DEPENDS mask ${P_MAPPING} ${P_MAIN} ${P_UNITS} ${P_FORMS}
        COMMENT "Masking the sources of ${name}")
    lv_program(${name} MAIN ${masked_MAIN} UNITS ${masked_UNITS} FORMS ${masked_FORMS}
               DATA ${P_DATA} INCLUDE ${root}/ui ID ${P_ID})
endfunction()
