# The kit as a Debian package, made by CPack's DEB generator (scripts/make-package):
# the kit folder as `cmake --install` lays it out, under /usr/lib/media-test-kit/ (the
# programs keep their $ORIGIN/solaris-lib/lib search path and the default sound file
# beside them; kit-check its check/ folder), with what a Debian system expects around it:
# kit-check and kit-fleet on the PATH, their man pages, a menu entry for the guided check,
# the copyright file, the changelog and lintian's overrides.
# The man pages are built with the kit (target man_pages) from their scdoc sources in man/.
set(KIT_PACKAGE_NAME media-test-kit)
set(KIT_PACKAGE_OUT ${CMAKE_BINARY_DIR}/package)  # where the test suite has it made
set(KIT_PACKAGE_MAINTAINER "Workstation media test kit maintainers <maintainers@users.noreply.c-seed-9550907a.example>"
    CACHE STRING "The Debian package's Maintainer field")

# Man pages: scdoc reads the source on standard input and writes roff; the package
# carries them compressed as Debian does (gzip -9n: no name or time stamp inside).
# kit-check(1)'s table of checks is made from kit-check's own (--list-checks) by
# man/make-man-page, where kit-check is built.
find_program(KIT_SCDOC scdoc REQUIRED)
set(KIT_MAN_DIR ${CMAKE_BINARY_DIR}/man)
# Made here: Ninja makes the folders of a command's outputs, Make does not.
file(MAKE_DIRECTORY ${KIT_MAN_DIR})
set(man_pages)
foreach(page kit-check.1 kit-fleet.1)
  set(checks)
  set(checks_target)
  if(page STREQUAL "kit-check.1" AND (KIT_BUILD_CHECK OR KIT_BUILD_TESTS))
    set(checks $<TARGET_FILE:kit-check>)
    set(checks_target kit-check)
  endif()
  add_custom_command(OUTPUT ${KIT_MAN_DIR}/${page} ${KIT_MAN_DIR}/${page}.gz
    COMMAND sh ${PROJECT_SOURCE_DIR}/man/make-man-page ${KIT_SCDOC} ${PROJECT_SOURCE_DIR}/man/${page}.scd
            ${KIT_MAN_DIR}/${page} ${checks}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}.scd ${PROJECT_SOURCE_DIR}/man/make-man-page ${checks_target}
    COMMENT "Building the man page ${page}"
    VERBATIM)
  list(APPEND man_pages ${KIT_MAN_DIR}/${page} ${KIT_MAN_DIR}/${page}.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})

# The changelog, its version the project's, compressed as the man pages are.
set(KIT_PACKAGE_FILES ${CMAKE_BINARY_DIR}/package-files)
configure_file(${PROJECT_SOURCE_DIR}/package/changelog.in ${KIT_PACKAGE_FILES}/changelog @ONLY)
add_custom_command(OUTPUT ${KIT_PACKAGE_FILES}/changelog.gz
  COMMAND sh -c "gzip -9n -c \"$0\" > \"$0.gz\"" ${KIT_PACKAGE_FILES}/changelog
  DEPENDS ${KIT_PACKAGE_FILES}/changelog
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${KIT_PACKAGE_FILES}/changelog.gz)

# kit-check on the PATH: a link into the kit folder, relative as Debian's policy has links
# within /usr. kit-check finds its kit folder and check/ from its own file's real path
# (/proc/self/exe), so a link serves.
file(MAKE_DIRECTORY ${KIT_PACKAGE_FILES}/bin)
file(CREATE_LINK ../lib/${KIT_PACKAGE_NAME}/kit-check ${KIT_PACKAGE_FILES}/bin/kit-check SYMBOLIC)

# What only the package holds: component "deb", left out of a plain `cmake --install`
# (which lays out a kit folder of its own at the prefix). Destinations are under /usr.
set(deb COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${KIT_PACKAGE_FILES}/bin/kit-check DESTINATION bin ${deb})
# (kit-fleet, which needs no kit folder, goes to /usr/bin itself: kit_fleet/CMakeLists.txt.)
install(FILES ${KIT_MAN_DIR}/kit-check.1.gz ${KIT_MAN_DIR}/kit-fleet.1.gz DESTINATION share/man/man1 ${deb})
install(PROGRAMS ${PROJECT_SOURCE_DIR}/package/guided-check DESTINATION lib/${KIT_PACKAGE_NAME}/check ${deb})
install(FILES ${PROJECT_SOURCE_DIR}/package/media-test-kit.desktop DESTINATION share/applications ${deb})
install(FILES ${PROJECT_SOURCE_DIR}/package/copyright ${KIT_PACKAGE_FILES}/changelog.gz
        DESTINATION share/doc/${KIT_PACKAGE_NAME} ${deb})
install(FILES ${PROJECT_SOURCE_DIR}/package/lintian-overrides DESTINATION share/lintian/overrides
        RENAME ${KIT_PACKAGE_NAME} ${deb})

# CPack: one package of both parts, the kit folder (the default component) installed
# into /usr/lib/media-test-kit and component "deb" into /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${KIT_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/usr/lib/${KIT_PACKAGE_NAME}"
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};deb;/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KIT_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "checks a workstation's OpenGL, sound and pointer through SDL 1.2")
string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Three small programs show a turning colour cube in an OpenGL window, play a"
  "short tune through the audio device and ask for clicks on squares that come"
  "and go. kit-check runs them as a person would: unattended, on a private"
  "virtual display and sound server, or with the person at the workstation"
  "(kit-check --guided, also the menu's 'Check this workstation'). It writes a"
  "report page with report.json and junit.xml beside it. kit-fleet makes one"
  "page of the reports of many workstations.")
# Depends: the libraries the binaries load, found by dpkg-shlibdeps, which takes SDL 1.2
# from package/shlibs.local (sdl12-compat first: see there), and before them what
# kit-check runs: Xvfb with software OpenGL for the private display, a sound server
# speaking PulseAudio's protocol for the private sink (PulseAudio's own, or PipeWire's
# pipewire-pulse: apt keeps the one the machine has, and installs pulseaudio only where
# there is neither; a PipeWire desktop's pipewire-audio conflicts with pulseaudio), pactl
# and parec, which work with either, and xdpyinfo, with which the fleet playbook asks
# after a desktop's display.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageShlibs.cmake)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xvfb, libgl1-mesa-dri, pulseaudio | pipewire-pulse, pulseaudio-utils, x11-utils")
# Recommends: Weston with XWayland, the private display kit-check takes on a machine with
# a GPU (--private-display auto); without them it uses Xvfb and says so.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "weston, xwayland")
# The menu entry opens the desktop's own terminal.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS x-terminal-emulator)
include(CPack)
