# Where each program and what describes it go under the install prefix. On Linux: the
# program in bin/, and its desktop entry, AppStream metainfo, icon, man page, copyright and
# changelog in share/, each program an install component of its own (one .deb each); the
# portable archive's README, LICENSE and install script in a component of their own. On
# Windows: the .exe files, the licence and a README at the top of the folder.
include(GNUInstallDirs)

set(LV_MAINTAINER "The Lumenvaldora authors <authors@lumenvaldora.github.io>")
set(LV_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)

# lv_rfc2822_date(<YYYY-MM-DD> <out>): the date as Debian's changelog writes it, at noon UTC.
function(lv_rfc2822_date iso out)
    if(NOT iso MATCHES "^([0-9][0-9][0-9][0-9])-0?([1-9][0-9]?)-(0?([1-9][0-9]?))$")
        message(FATAL_ERROR "not a date of the form YYYY-MM-DD: ${iso}")
    endif()
    set(year ${CMAKE_MATCH_1})
    set(y ${CMAKE_MATCH_1})
    set(m ${CMAKE_MATCH_2})
    set(dd ${CMAKE_MATCH_3})
    set(d ${CMAKE_MATCH_4})
    # The day of the week by Sakamoto's method; 0 is Sunday.
    set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
    math(EXPR i "${m} - 1")
    list(GET offsets ${i} offset)
    if(m LESS 3)
        math(EXPR y "${y} - 1")
    endif()
    math(EXPR wday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${d}) % 7")
    set(days Sun Mon Tue Wed Thu Fri Sat)
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(GET days ${wday} day)
    list(GET months ${i} month)
    set(${out} "${day}, ${dd} ${month} ${year} 12:00:00 +0000" PARENT_SCOPE)
endfunction()

# lv_release_epoch(<YYYY-MM-DD> <out>): noon UTC on that day in seconds since 1970, as the
# packages' SOURCE_DATE_EPOCH: the same instant as the changelog's date. Days from the civil
# date by Hinnant's method, for years from 1970.
function(lv_release_epoch iso out)
    if(NOT iso MATCHES "^([0-9][0-9][0-9][0-9])-0?([1-9][0-9]?)-0?([1-9][0-9]?)$")
        message(FATAL_ERROR "not a date of the form YYYY-MM-DD: ${iso}")
    endif()
    set(y ${CMAKE_MATCH_1})
    set(m ${CMAKE_MATCH_2})
    set(d ${CMAKE_MATCH_3})
    if(m LESS_EQUAL 2)
        math(EXPR y "${y} - 1")
        math(EXPR m "${m} + 9")
    else()
        math(EXPR m "${m} - 3")
    endif()
    math(EXPR era "${y} / 400")
    math(EXPR yoe "${y} - ${era} * 400")
    math(EXPR doy "(153 * ${m} + 2) / 5 + ${d} - 1")
    math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
    math(EXPR days "${era} * 146097 + ${doe} - 719468")
    math(EXPR seconds "${days} * 86400 + 43200")
    set(${out} ${seconds} PARENT_SCOPE)
endfunction()

# lv_debian_copyright(<out>): the copyright file in Debian's machine-readable format, its
# licence text taken from LICENSE.
function(lv_debian_copyright out)
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
    if(NOT licence MATCHES "Copyright \\(c\\) ([^\n]+)")
        message(FATAL_ERROR "LICENSE names no copyright holder")
    endif()
    set(LV_COPYRIGHT ${CMAKE_MATCH_1})
    string(FIND "${licence}" "Permission" start)
    string(SUBSTRING "${licence}" ${start} -1 terms)
    string(STRIP "${terms}" terms)
    string(REPLACE "\n\n" "\n.\n" terms "${terms}")
    string(REPLACE "\n" "\n " LV_LICENCE_TERMS "${terms}")
    configure_file(${LV_PACKAGING}/copyright.in ${out} @ONLY)
endfunction()

# Man pages and changelogs go out compressed, as Debian wants them: gzip -9 with no name or
# time inside, so that the same sources give the same bytes.
find_program(LV_GZIP gzip)
function(lv_gzip target)
    set(outputs)
    foreach(file IN LISTS ARGN)
        add_custom_command(OUTPUT ${file}.gz
                           COMMAND ${LV_GZIP} -9nkf ${file}
                           DEPENDS ${file} VERBATIM)
        list(APPEND outputs ${file}.gz)
    endforeach()
    add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()

# The icon in the hicolor theme under the program's id: the scalable SVG and each PNG size
# that draw-icon wrote into assets/icon/.
function(lv_install_icon id component)
    set(icons ${PROJECT_SOURCE_DIR}/assets/icon)
    set(hicolor ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
    install(FILES ${icons}/scalable.svg DESTINATION ${hicolor}/scalable/apps RENAME ${id}.svg
            COMPONENT ${component})
    file(GLOB sizes RELATIVE ${icons} ${icons}/*x*.png)
    foreach(png IN LISTS sizes)
        string(REPLACE ".png" "" size ${png})
        install(FILES ${icons}/${png} DESTINATION ${hicolor}/${size}/apps RENAME ${id}.png
                COMPONENT ${component})
    endforeach()
endfunction()

# The desktop entry is written when it is installed, when the prefix is known: its Exec and
# TryExec name the program by its path there, so that the menu starts it from a prefix that
# is not on PATH (/opt/lv). packaging/desktop-entry.cmake says how.
function(lv_install_desktop_entry entry target component)
    install(CODE "set(LV_ENTRY \"${entry}\")
set(LV_ENTRY_EXE ${target})
set(LV_ENTRY_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
set(LV_ENTRY_DATADIR \"${CMAKE_INSTALL_DATADIR}\")" COMPONENT ${component})
    install(SCRIPT ${LV_PACKAGING}/desktop-entry.cmake COMPONENT ${component})
endfunction()

# lv_install_program(<target> PACKAGE <name> ID <reverse-domain id> WM_CLASS <class>
#                    NAME <menu name> [NOTE <paragraph>] [SEE_ALSO <program>])
#
# Installs the program as the component PACKAGE, with what describes it to a desktop, to
# AppStream, to man and to Debian. NAME is what the menu and a software centre call it, NOTE
# adds a paragraph to every description, and SEE_ALSO names another program whose man page
# the program's own refers to.
function(lv_install_program target)
    cmake_parse_arguments(P "" "PACKAGE;ID;WM_CLASS;NAME;NOTE;SEE_ALSO" "" ${ARGN})
    if(WIN32)
        install(TARGETS ${target} RUNTIME DESTINATION . COMPONENT ${P_PACKAGE})
        return()
    endif()
    if(NOT LV_GZIP)
        message(FATAL_ERROR "gzip is missing; it compresses the man pages and changelogs")
    endif()
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${P_PACKAGE})

    set(out ${CMAKE_CURRENT_BINARY_DIR}/packaging/${P_PACKAGE})
    set(LV_EXE ${target})
    set(LV_ID ${P_ID})
    set(LV_WM_CLASS ${P_WM_CLASS})
    set(LV_PACKAGE ${P_PACKAGE})
    set(LV_NAME ${P_NAME})
    set(LV_MAN_SEE_ALSO)
    if(P_SEE_ALSO)
        string(REPLACE "-" "\\-" see_also ${P_SEE_ALSO})
        set(LV_MAN_SEE_ALSO ".BR ${see_also} (1),\n")
    endif()
    string(REPLACE "-" "\\-" LV_EXE_ROFF ${target})
    string(TOUPPER ${LV_EXE_ROFF} LV_MAN_TITLE)
    lv_rfc2822_date(${LV_RELEASE_DATE} LV_RELEASE_DATE_RFC2822)
    set(LV_METAINFO_NOTE)
    set(LV_MAN_NOTE)
    string(STRIP "${P_NOTE}" P_NOTE)
    if(P_NOTE)
        set(LV_METAINFO_NOTE "\n    <p>\n      ${P_NOTE}\n    </p>")
        set(LV_MAN_NOTE ".PP\n${P_NOTE}\n")
    endif()
    configure_file(${LV_PACKAGING}/program.desktop.in ${out}/${P_ID}.desktop @ONLY)
    configure_file(${LV_PACKAGING}/program.metainfo.xml.in ${out}/${P_ID}.metainfo.xml @ONLY)
    configure_file(${LV_PACKAGING}/program.1.in ${out}/${target}.1 @ONLY)
    configure_file(${LV_PACKAGING}/changelog.in ${out}/changelog @ONLY)
    lv_debian_copyright(${out}/copyright)
    lv_gzip(${P_PACKAGE}-docs ${out}/${target}.1 ${out}/changelog)

    set(component COMPONENT ${P_PACKAGE})
    lv_install_desktop_entry(${out}/${P_ID}.desktop ${target} ${P_PACKAGE})
    lv_install_icon(${P_ID} ${P_PACKAGE})
    install(FILES ${out}/${P_ID}.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo ${component})
    install(FILES ${out}/${target}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 ${component})
    install(FILES ${out}/copyright ${out}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${P_PACKAGE} ${component})
endfunction()

# The portable archive's own files at its top: how to run, install and remove it, the licence,
# and the script that installs it. Only the archive asks for this component.
function(lv_install_portable_files component)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/packaging)
    configure_file(${LV_PACKAGING}/README.portable.in ${out}/README @ONLY)
    install(FILES ${out}/README ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .
            COMPONENT ${component} EXCLUDE_FROM_ALL)
    install(PROGRAMS ${LV_PACKAGING}/install.sh DESTINATION . COMPONENT ${component}
            EXCLUDE_FROM_ALL)
endfunction()

# The Windows folder's own files, written with Windows line ends for Notepad.
function(lv_install_windows_readme component)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/packaging)
    configure_file(${LV_PACKAGING}/README.txt.in ${out}/README.txt @ONLY NEWLINE_STYLE CRLF)
    configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${out}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${out}/README.txt ${out}/LICENSE.txt DESTINATION . COMPONENT ${component})
endfunction()
