# Read by cpack for each generator before it installs anything: what differs between the
# packages it makes from one build.

# Every package is dated by the release, not by the build (the changelog's noon UTC), unless
# the builder sets SOURCE_DATE_EPOCH.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ENV{SOURCE_DATE_EPOCH} ${CPACK_LV_RELEASE_EPOCH})
endif()

if(CPACK_GENERATOR STREQUAL "DEB")
    # Installed unstripped, so that CPack splits each program's symbols into a -dbgsym package
    # of their own (matched by build id, as Debian's debug packages are) before it strips the
    # program; cpack-pre-build.cmake first drops .comment and .note, as dh_strip does.
    set(CPACK_STRIP_FILES OFF)
    set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
elseif(CPACK_GENERATOR STREQUAL "TGZ")
    # Both programs in one archive, with the archive's own README, LICENSE and install.sh;
    # its desktop entries name the programs alone, and install.sh writes where they went.
    set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
    list(APPEND CPACK_COMPONENTS_ALL portable)
    set(ENV{LV_ENTRY_EXEC_BY_NAME} 1)
endif()
