# The loader maps the whole program file, so every byte of code is resident at every start,
# code that runs once (reading the window's description) or only for a screen reader
# included: the programs' own code is built for size. The loops that decode the pictures and
# draw the pixels keep the build's own level. The sanitizer build keeps its flags.
# bench/README.md has the figures.
option(LV_SIZE_OPTIMISED "Build the programs' code for size, all but its drawing loops" ON)

# lv_size_optimised(<target>...): the targets' sources are built for size.
function(lv_size_optimised)
    if(NOT LV_SIZE_OPTIMISED OR LV_SANITIZE)
        return()
    endif()
    foreach(target IN LISTS ARGN)
        target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-Os>)
    endforeach()
endfunction()

# lv_full_speed(<source>...): these sources, of a target built for size, keep the level of
# the build (-O3 in a release build, -O2 with debugging information).
function(lv_full_speed)
    if(NOT LV_SIZE_OPTIMISED OR LV_SANITIZE)
        return()
    endif()
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS
        "$<$<CONFIG:Release>:-O3>;$<$<CONFIG:RelWithDebInfo>:-O2>")
endfunction()
