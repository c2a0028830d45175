# The kit folders in the build tree. build/kit holds the programs and the default sound
# file and runs on the system's SDL 1.2 (sdl12-compat); build/kit-classic is the same
# kit with the classic SDL 1.2.15 library in its solaris-lib/lib, so that everything
# can be tried on both implementations.
option(KIT_WITH_CLASSIC "Also lay out build/kit-classic with the classic SDL 1.2.15 library" ${KIT_BUILD_TESTS})

set(KIT_CLASSIC_DIR ${CMAKE_BINARY_DIR}/kit-classic)
set(KIT_CLASSIC_LIB ${CMAKE_BINARY_DIR}/classic-sdl/libSDL-1.2.so.0)

# `kit`: everything the kit folder holds.
add_custom_target(kit)
add_dependencies(kit cube_demo wav_playback_test dexterity_test)
if(TARGET music_game_wav)
  add_dependencies(kit music_game_wav)
endif()

if(KIT_WITH_CLASSIC)
  add_custom_command(OUTPUT ${KIT_CLASSIC_LIB}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/fetch-classic-sdl ${CMAKE_BINARY_DIR}/classic-sdl
            ${CMAKE_BINARY_DIR}/package-cache
    COMMENT "Unpacking the classic SDL 1.2.15 library from Debian's libsdl1.2debian"
    VERBATIM)
  add_custom_target(kit_classic ALL
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${KIT_DIR} ${KIT_CLASSIC_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${KIT_CLASSIC_LIB} ${KIT_CLASSIC_DIR}/solaris-lib/lib/libSDL-1.2.so.0
    DEPENDS ${KIT_CLASSIC_LIB}
    COMMENT "Laying out the kit folder on the classic SDL library: ${KIT_CLASSIC_DIR}"
    VERBATIM)
  add_dependencies(kit_classic kit)
endif()
