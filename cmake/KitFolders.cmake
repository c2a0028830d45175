# The kit folders. build/kit holds the programs and the default sound file and runs on
# the system's SDL 1.2. For the tests, build/kit-compat and build/kit-classic are the
# same kit carrying its own SDL 1.2 in solaris-lib/lib: sdl12-compat (with SDL2) and the
# classic SDL 1.2.15 library. `cmake --install` lays out a kit folder at the install
# prefix, carrying the implementation KIT_BUNDLE_SDL names.
option(KIT_WITH_CLASSIC "Also lay out the kit folders that carry their own SDL 1.2 (for the tests)" ${KIT_BUILD_TESTS})
set(KIT_BUNDLE_SDL "none" CACHE STRING "SDL 1.2 the installed kit carries in solaris-lib/lib: none, compat or classic")
set_property(CACHE KIT_BUNDLE_SDL PROPERTY STRINGS none compat classic)

set(KIT_COMPAT_DIR ${CMAKE_BINARY_DIR}/kit-compat)
set(KIT_CLASSIC_DIR ${CMAKE_BINARY_DIR}/kit-classic)
set(KIT_CLASSIC_LIB ${CMAKE_BINARY_DIR}/classic-sdl/libSDL-1.2.so.0)
set(KIT_SYSTEM_LIBDIR /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
set(KIT_FETCH_CLASSIC ${CMAKE_SOURCE_DIR}/scripts/fetch-classic-sdl)

# `kit`: everything the kit folder holds.
add_custom_target(kit)
add_dependencies(kit cube_demo wav_playback_test dexterity_test)
if(TARGET music_game_wav)
  add_dependencies(kit music_game_wav)
endif()

# kit_layout_command(<out_var> <to> <bundle> [<strip program>])
function(kit_layout_command out_var to bundle)
  set(${out_var} ${CMAKE_COMMAND} -DFROM=${KIT_DIR} -DTO=${to} -DBUNDLE=${bundle} -DSTRIP=${ARGN}
      -DSYSTEM_LIBDIR=${KIT_SYSTEM_LIBDIR} -DCLASSIC_LIB=${KIT_CLASSIC_LIB} -DFETCH=${KIT_FETCH_CLASSIC}
      -P ${CMAKE_SOURCE_DIR}/cmake/LayOutKit.cmake PARENT_SCOPE)
endfunction()

if(KIT_WITH_CLASSIC)
  add_custom_command(OUTPUT ${KIT_CLASSIC_LIB}
    COMMAND ${KIT_FETCH_CLASSIC} ${CMAKE_BINARY_DIR}/classic-sdl ${CMAKE_BINARY_DIR}/package-cache
    COMMENT "Unpacking the classic SDL 1.2.15 library from Debian's libsdl1.2debian"
    VERBATIM)
  kit_layout_command(compat_layout ${KIT_COMPAT_DIR} compat)
  kit_layout_command(classic_layout ${KIT_CLASSIC_DIR} classic)
  add_custom_target(kit_bundled ALL
    COMMAND ${compat_layout}
    COMMAND ${classic_layout}
    DEPENDS ${KIT_CLASSIC_LIB}
    COMMENT "Laying out build/kit-compat and build/kit-classic"
    VERBATIM)
  add_dependencies(kit_bundled kit)
endif()

# The installed kit carries the implementation KIT_BUNDLE_SDL names, in the cache or,
# at install time, in the environment (KIT_BUNDLE_SDL=classic cmake --install ...).
# `cmake --install --strip` (and the package) strips the programs as it does kit-check.
kit_layout_command(install_layout "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}" "\${bundle}" "\${strip}")
list(JOIN install_layout "\" \"" install_args)
install(CODE "set(bundle ${KIT_BUNDLE_SDL})
set(strip)
if(CMAKE_INSTALL_DO_STRIP)
  set(strip \"${CMAKE_STRIP}\")
endif()
if(DEFINED ENV{KIT_BUNDLE_SDL})
  set(bundle \$ENV{KIT_BUNDLE_SDL})
endif()
execute_process(COMMAND \"${install_args}\" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR \"laying out the kit folder failed\")
endif()")
