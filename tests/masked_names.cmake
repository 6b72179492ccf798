# cmake -DMAPPING=<file> -DMASKED=<program> -DPLAIN=<program> -P masked_names.cmake
#
# The masked program holds none of the mapped names, in strings, symbols or debug
# information; the plain one holds the names its binding looks up at run time.
file(STRINGS ${MAPPING} lines REGEX "^[A-Za-z_]")
set(failed FALSE)
foreach(line IN LISTS lines)
    string(REGEX MATCH "^[A-Za-z0-9_]+" name "${line}")
    file(STRINGS ${MASKED} hits REGEX "${name}")
    if(hits)
        message(SEND_ERROR "${MASKED} holds '${name}'")
        set(failed TRUE)
    endif()
    # The variable and the unit are names of the source only; the class and its published
    # members are looked up by name.
    if(NOT name MATCHES "^(frmLumenvaldora|fmLumenvaldora)$")
        file(STRINGS ${PLAIN} hits REGEX "${name}")
        if(NOT hits)
            message(SEND_ERROR "${PLAIN} lacks '${name}', which its binding uses")
            set(failed TRUE)
        endif()
    endif()
endforeach()
if(NOT failed)
    message(STATUS "masked program holds none of the names; plain program holds its own")
endif()
