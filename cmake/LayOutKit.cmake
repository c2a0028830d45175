# Lays out a self-contained kit folder (run as a script: cmake -P LayOutKit.cmake):
# the programs and "music_game.wav" from FROM, and in solaris-lib/lib the SDL 1.2
# library the kit should use with what it needs that a bare workstation may lack.
#   -DFROM=<built kit folder> -DTO=<new kit folder> -DBUNDLE=none|compat|classic
#   -DSYSTEM_LIBDIR=<the system's library folder> -DCLASSIC_LIB=<classic libSDL-1.2.so.0>
#   -DFETCH=<scripts/fetch-classic-sdl> [-DSTRIP=<strip program>, to strip the programs]
if(NOT FROM OR NOT TO OR NOT BUNDLE)
  message(FATAL_ERROR "LayOutKit: FROM, TO and BUNDLE are required")
endif()

set(lib ${TO}/solaris-lib/lib)
file(MAKE_DIRECTORY ${lib})
foreach(item cube_demo wav_playback_test dexterity_test music_game.wav)
  if(EXISTS ${FROM}/${item})
    file(COPY ${FROM}/${item} DESTINATION ${TO} USE_SOURCE_PERMISSIONS)
  endif()
endforeach()

if(STRIP)
  foreach(program cube_demo wav_playback_test dexterity_test)
    execute_process(COMMAND ${STRIP} ${TO}/${program} RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "LayOutKit: cannot strip ${TO}/${program}")
    endif()
  endforeach()
endif()

# Copies a library under the name programs look for, following the system's links.
function(bundle source name)
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "LayOutKit: ${source} is missing")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy ${source} ${lib}/${name} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "LayOutKit: cannot copy ${source}")
  endif()
endfunction()

file(GLOB old ${lib}/*)
if(old)
  file(REMOVE ${old})
endif()
if(BUNDLE STREQUAL "compat")
  # sdl12-compat, and SDL2, which it loads at run time.
  bundle(${SYSTEM_LIBDIR}/libSDL-1.2.so.0 libSDL-1.2.so.0)
  bundle(${SYSTEM_LIBDIR}/libSDL2-2.0.so.0 libSDL2-2.0.so.0)
elseif(BUNDLE STREQUAL "classic")
  if(NOT EXISTS ${CLASSIC_LIB})
    get_filename_component(classic_dir ${CLASSIC_LIB} DIRECTORY)
    execute_process(COMMAND ${FETCH} ${classic_dir} RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "LayOutKit: could not unpack the classic SDL 1.2 library")
    endif()
  endif()
  # The classic library, and its text-terminal video back end, rarely installed.
  bundle(${CLASSIC_LIB} libSDL-1.2.so.0)
  bundle(${SYSTEM_LIBDIR}/libcaca.so.0 libcaca.so.0)
  bundle(${SYSTEM_LIBDIR}/libslang.so.2 libslang.so.2)
elseif(NOT BUNDLE STREQUAL "none")
  message(FATAL_ERROR "LayOutKit: BUNDLE is none, compat or classic, not ${BUNDLE}")
endif()
