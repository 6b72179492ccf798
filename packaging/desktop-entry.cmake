# Installs a program's desktop entry, written for the prefix it goes to; cmake_install.cmake
# runs this with LV_ENTRY (the entry as configured), LV_ENTRY_EXE, LV_ENTRY_BINDIR and
# LV_ENTRY_DATADIR set.
#
# Exec and TryExec name the program by its path under the prefix, so that the menu starts it
# from a prefix that is not on PATH. The portable archive cannot know where it will be
# unpacked: CPack makes its entries with LV_ENTRY_EXEC_BY_NAME in the environment, and the
# archive's install.sh writes the path it installs to.
file(READ "${LV_ENTRY}" entry)
if("$ENV{LV_ENTRY_EXEC_BY_NAME}")
    set(exec ${LV_ENTRY_EXE})
    set(try_exec ${LV_ENTRY_EXE})
else()
    set(bindir "${LV_ENTRY_BINDIR}")
    if(NOT IS_ABSOLUTE "${bindir}")
        set(bindir "${CMAKE_INSTALL_PREFIX}/${bindir}")
    endif()
    set(path "${bindir}/${LV_ENTRY_EXE}")
    # What a desktop entry's Exec would need escaped twice over is refused rather than risked.
    if(path MATCHES "[\"`$\\\n]")
        message(FATAL_ERROR "cannot name ${path} in a desktop entry: choose a prefix without "
                            "quotes, backquotes, dollars, backslashes or line breaks")
    endif()
    set(try_exec "${path}")
    string(REPLACE "%" "%%" exec "${path}")
    if(exec MATCHES "[ \t'<>~|&;*?#()]")
        set(exec "\"${exec}\"")
    endif()
endif()
string(REGEX REPLACE "\nExec=[^\n]*" "\nExec=${exec}" entry "${entry}")
string(REGEX REPLACE "\nTryExec=[^\n]*" "\nTryExec=${try_exec}" entry "${entry}")

set(datadir "${LV_ENTRY_DATADIR}")
if(NOT IS_ABSOLUTE "${datadir}")
    set(datadir "${CMAKE_INSTALL_PREFIX}/${datadir}")
endif()
get_filename_component(name "${LV_ENTRY}" NAME)
set(installed "$ENV{DESTDIR}${datadir}/applications/${name}")
message(STATUS "Installing: ${installed}")
file(WRITE "${installed}" "${entry}")
file(CHMOD "${installed}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${installed}")
