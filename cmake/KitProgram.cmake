# Settings every kit program shares: the warnings, the libraries the kit links, the
# kit folder as output directory, and a run-time search path relative to the program's
# own folder ($ORIGIN), never to the working directory.
# Warnings are errors only where KIT_WERROR asks (the project's own scripts and CI): a
# packager's flags, another build type or a newer compiler may bring a warning of their
# own, which must not fail the build.
option(KIT_WERROR "Make compiler warnings errors (the project's own builds turn it on)" OFF)
add_library(kit_warnings INTERFACE)
target_compile_options(kit_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                       -Wno-sign-conversion $<$<BOOL:${KIT_WERROR}>:-Werror>)

# The thread, real-time and maths libraries. Nothing in them is called directly; on
# current glibc the first two are part of libc itself.
add_library(kit_system_libs INTERFACE)
target_link_libraries(kit_system_libs INTERFACE Threads::Threads rt m)

# Debian's hardening, for every binary of the kit (the programs, kit-check, kit-fleet, the
# probe and the libraries they are made of): fortified libc calls, stack protector,
# read-only relocations bound at start-up, position-independent code (kit_hardened below).
option(KIT_SANITIZE "Build the programs with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
include(CheckPIESupported)
check_pie_supported()
add_library(kit_hardening INTERFACE)
target_compile_options(kit_hardening INTERFACE -fstack-protector-strong)
target_link_options(kit_hardening INTERFACE -Wl,-z,relro,-z,now)
if(NOT KIT_SANITIZE)
  # The sanitizers replace what fortification would check, and do not mix with it.
  target_compile_definitions(kit_hardening INTERFACE _FORTIFY_SOURCE=2)
endif()

# The sanitizers, for the programs alone (the tests watch the programs' memory).
add_library(kit_sanitizers INTERFACE)
if(KIT_SANITIZE)
  target_compile_options(kit_sanitizers INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(kit_sanitizers INTERFACE -fsanitize=address,undefined)
endif()

# kit_hardened(target ...): Debian's hardening for binaries other than the programs.
function(kit_hardened)
  foreach(target IN LISTS ARGN)
    target_link_libraries(${target} PRIVATE kit_hardening)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endforeach()
endfunction()

function(kit_program name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE kit_warnings kit_hardening kit_sanitizers kit_system_libs PkgConfig::SDL)
  set_target_properties(${name} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    RUNTIME_OUTPUT_DIRECTORY ${KIT_DIR}
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "\$ORIGIN/solaris-lib/lib"
    SKIP_BUILD_RPATH OFF)
  # DT_RPATH rather than DT_RUNPATH: it also applies to the libraries the SDL library
  # itself loads, so a kit's solaris-lib/lib serves them too.
  target_link_options(${name} PRIVATE -Wl,--disable-new-dtags)
endfunction()
