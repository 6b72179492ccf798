# Run by cpack once it has made its packages, before it copies them out: each is written
# again so that two builds of the same sources give the same bytes, wherever they ran.
#
# CPack puts an archive's members in the order the file system lists its staging folder, and
# counts each folder's own size into a .deb's Installed-Size, a size that differs from one file
# system to another (4 KiB on ext4, a few bytes on tmpfs). So every package is packed again from
# its contents: members in name order, all dated SOURCE_DATE_EPOCH, owned by root, modes
# without group or world write; a .deb by dpkg-deb, with Installed-Size counted as
# dpkg-gencontrol counts it.
set(epoch "$ENV{SOURCE_DATE_EPOCH}")

# lv_run(<what> COMMAND...): runs the command; a failure stops cpack with one line.
function(lv_run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE said)
    if(failed)
        string(STRIP "${said}" said)
        message(FATAL_ERROR "cannot ${what}: ${said}")
    endif()
endfunction()

# The unpacked contents in a fresh folder, every member dated and moded alike.
function(lv_unpacked package tree)
    file(REMOVE_RECURSE "${tree}")
    file(MAKE_DIRECTORY "${tree}")
    if(package MATCHES "\\.d?deb$")
        lv_run("unpack ${package}" dpkg-deb --raw-extract "${package}" "${tree}")
    else()
        lv_run("unpack ${package}" ${CMAKE_COMMAND} -E chdir "${tree}" ${CMAKE_COMMAND} -E tar xf
               "${package}")
    endif()
    lv_run("set the modes in ${tree}" chmod -R a+rX,u+w,go-w "${tree}")
    lv_run("date ${tree}" find "${tree}" -exec touch -h -d "@${epoch}" {} +)
endfunction()

# Each file's size in KiB rounded up, and 1 KiB for each folder or link.
function(lv_installed_size tree out)
    file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${tree}" "${tree}/*")
    set(kib 0)
    foreach(entry IN LISTS entries)
        if(entry MATCHES "^DEBIAN(/|$)")
            continue()
        elseif(IS_DIRECTORY "${tree}/${entry}" OR IS_SYMLINK "${tree}/${entry}")
            math(EXPR kib "${kib} + 1")
        else()
            file(SIZE "${tree}/${entry}" bytes)
            math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
        endif()
    endforeach()
    set(${out} ${kib} PARENT_SCOPE)
endfunction()

# md5sums names each file by its path in the package (CPack's for a debug package named them
# by their staging path).
function(lv_md5sums tree)
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/*")
    list(SORT files)
    set(sums)
    foreach(file IN LISTS files)
        if(NOT file MATCHES "^DEBIAN/" AND NOT IS_SYMLINK "${tree}/${file}")
            file(MD5 "${tree}/${file}" md5)
            string(APPEND sums "${md5}  ${file}\n")
        endif()
    endforeach()
    file(WRITE "${tree}/DEBIAN/md5sums" "${sums}")
endfunction()

# A debug package's documentation is its program's, as in Debian's own -dbgsym packages: its
# doc folder is a link to the program's.
function(lv_dbgsym_doc tree control)
    if(NOT control MATCHES "(^|\n)Package-Type: ddeb\n")
        return()
    endif()
    string(REGEX MATCH "(^|\n)Package: ([^\n]+)-dbgsym\n" found "${control}")
    set(program ${CMAKE_MATCH_2})
    file(MAKE_DIRECTORY "${tree}/usr/share/doc")
    file(CREATE_LINK ${program} "${tree}/usr/share/doc/${program}-dbgsym" SYMBOLIC)
endfunction()

function(lv_repack_deb package)
    set(tree "${package}.tree")
    lv_unpacked("${package}" "${tree}")
    file(READ "${tree}/DEBIAN/control" control)
    lv_dbgsym_doc("${tree}" "${control}")
    lv_md5sums("${tree}")
    lv_run("date ${tree}" find "${tree}" -exec touch -h -d "@${epoch}" {} +)
    lv_installed_size("${tree}" kib)
    string(REGEX REPLACE "\nInstalled-Size: [0-9]+" "\nInstalled-Size: ${kib}" control
           "${control}")
    string(STRIP "${control}" control)
    file(WRITE "${tree}/DEBIAN/control" "${control}\n")
    lv_run("date ${tree}" touch -d "@${epoch}" "${tree}/DEBIAN/control" "${tree}/DEBIAN/md5sums")
    file(REMOVE "${package}")
    lv_run("pack ${package}" dpkg-deb --root-owner-group -Zxz --build "${tree}" "${package}")
    file(REMOVE_RECURSE "${tree}")
endfunction()

function(lv_repack_tgz package)
    set(tree "${package}.tree")
    lv_unpacked("${package}" "${tree}")
    file(GLOB top RELATIVE "${tree}" "${tree}/*")
    file(REMOVE "${package}")
    execute_process(
        COMMAND tar --sort=name --format=gnu --owner=root:0 --group=root:0 --numeric-owner
                -C "${tree}" -cf - ${top}
        COMMAND gzip -9n
        OUTPUT_FILE "${package}" RESULTS_VARIABLE results ERROR_VARIABLE said)
    if(NOT results STREQUAL "0;0")
        message(FATAL_ERROR "cannot pack ${package}: ${said}")
    endif()
    file(REMOVE_RECURSE "${tree}")
endfunction()

# A .zip holds its times in local time: packed in UTC, so that the builder's zone does not show.
function(lv_repack_zip package)
    set(tree "${package}.tree")
    lv_unpacked("${package}" "${tree}")
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/*")
    list(SORT files)
    file(REMOVE "${package}")
    lv_run("pack ${package}" ${CMAKE_COMMAND} -E chdir "${tree}" ${CMAKE_COMMAND} -E env TZ=UTC0
           ${CMAKE_COMMAND} -E tar cf "${package}" --format=zip -- ${files})
    file(REMOVE_RECURSE "${tree}")
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(package MATCHES "\\.d?deb$")
        lv_repack_deb("${package}")
    elseif(package MATCHES "\\.tar\\.gz$")
        lv_repack_tgz("${package}")
    elseif(package MATCHES "\\.zip$")
        lv_repack_zip("${package}")
    else()
        message(FATAL_ERROR "no way to pack ${package} again")
    endif()
endforeach()
