# The packages, by CPack from a build tree: on Linux a .deb for each program with its debug
# symbols beside it in a .ddeb, and a portable .tar.gz of both; from the Windows build a .zip.
# scripts/package makes them all. Two builds of the same sources give the same bytes:
# cpack-generator.cmake dates them by the release, cpack-post-build.cmake packs each again in
# an order and with sizes that do not depend on the file system.
set(CPACK_PACKAGE_NAME lumenvaldora)
set(CPACK_PACKAGE_VENDOR "the Lumenvaldora authors")
set(CPACK_PACKAGE_CONTACT "${LV_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_COMPONENTS_ALL lumenvaldora lumenvaldora-masked)
# Stripped here rather than at the link, so that a build's symbols can still go into a
# package of their own (the .deb's do).
set(CPACK_STRIP_FILES ON)
lv_release_epoch(${LV_RELEASE_DATE} CPACK_LV_RELEASE_EPOCH)
set(CPACK_PROJECT_CONFIG_FILE ${LV_PACKAGING}/cpack-generator.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${LV_PACKAGING}/cpack-pre-build.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${LV_PACKAGING}/cpack-post-build.cmake)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME lumenvaldora-${PROJECT_VERSION}-windows-x86_64)
    include(CPack)
    return()
endif()

set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_FILE_NAME lumenvaldora-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window asks for "Segoe UI"; on Debian fontconfig matches DejaVu Sans to it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-dejavu-core)
# Loaded at run time, and only once a screen reader may listen: readers then find the window.
# And the Wayland client libraries, loaded only where the program starts on Wayland (without
# them it starts on X11, through XWayland on a Wayland desktop).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "libsystemd0, libwayland-client0, libwayland-cursor0, libxkbcommon0")

# No double quotes: CPack writes these into its own configuration unescaped.
string(CONCAT lv_about
       "Lumenvaldora opens one window with a catalogue of two landscape illustrations,\n"
       "Mountain Ridge and Morning Coast, under a heading, each with its caption. A\n"
       "status line says that it is ready, and the Show details button reports what\n"
       "the catalogue holds. It keeps no files of its own.\n")
set(CPACK_DEBIAN_LUMENVALDORA_PACKAGE_NAME lumenvaldora)
set(CPACK_DEBIAN_LUMENVALDORA_DESCRIPTION "catalogue of landscape pictures\n${lv_about}")
set(CPACK_DEBIAN_LUMENVALDORA-MASKED_PACKAGE_NAME lumenvaldora-masked)
set(CPACK_DEBIAN_LUMENVALDORA-MASKED_DESCRIPTION
    "catalogue of landscape pictures, its internal names masked\n${lv_about}\n${LV_MASKED_NOTE}")

include(CPack)
