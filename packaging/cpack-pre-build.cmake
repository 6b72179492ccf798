# Run by cpack between installing into its staging folder and packing it: Debian's packages
# carry no .comment (the compilers' names and versions) nor .note section, as dh_strip removes
# them; the build id's own note stays.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()
find_program(CPACK_OBJCOPY_EXECUTABLE objcopy)
if(NOT CPACK_OBJCOPY_EXECUTABLE)
    message(FATAL_ERROR "objcopy is missing; it strips the programs for the .deb packages")
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS files)
    file(READ "${file}" magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46")
        continue()
    endif()
    execute_process(COMMAND ${CPACK_OBJCOPY_EXECUTABLE} --remove-section=.comment
                            --remove-section=.note "${file}"
                    RESULT_VARIABLE failed ERROR_VARIABLE said)
    if(failed)
        message(FATAL_ERROR "objcopy could not strip ${file}: ${said}")
    endif()
endforeach()
