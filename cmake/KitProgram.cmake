# Settings every kit program shares: warnings as errors, the libraries the kit links,
# the kit folder as output directory, and a run-time search path relative to the
# program's own folder ($ORIGIN), never to the working directory.
add_library(kit_warnings INTERFACE)
target_compile_options(kit_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                       -Wno-sign-conversion -Werror)

# The thread, real-time and maths libraries. Nothing in them is called directly; on
# current glibc the first two are part of libc itself.
add_library(kit_system_libs INTERFACE)
target_link_libraries(kit_system_libs INTERFACE Threads::Threads rt m)

function(kit_program name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE kit_warnings kit_system_libs PkgConfig::SDL)
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${KIT_DIR}
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "\$ORIGIN/solaris-lib/lib"
    SKIP_BUILD_RPATH OFF)
  # DT_RPATH rather than DT_RUNPATH: it also applies to the libraries the SDL library
  # itself loads, so a kit's solaris-lib/lib serves them too.
  target_link_options(${name} PRIVATE -Wl,--disable-new-dtags)
endfunction()
