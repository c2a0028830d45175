# Run by cpack once it has laid out the package's files and before the DEB generator runs
# dpkg-shlibdeps on them there (CPACK_PRE_BUILD_SCRIPTS): the package's shlibs.local goes
# where dpkg-shlibdeps reads it, debian/shlibs.local in that folder. The generator removes
# its debian/ folder before it packs the files, so the file is not in the package.
file(COPY ${CMAKE_CURRENT_LIST_DIR}/../package/shlibs.local DESTINATION ${CPACK_TEMPORARY_DIRECTORY}/debian)
