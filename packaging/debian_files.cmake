# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staged files of the .debs
# before it packs them, to do what Debian's packaging tools would: man pages
# gzipped, each package's changelog in its documentation folder, and the
# package dates taken from the changelog (unless SOURCE_DATE_EPOCH is set),
# so that the same tree always packs the same bytes. What it writes is
# rw-r--r--, whatever the source tree's modes (a tarball's may be rw-rw-r--).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
# The library's folder and the programs' run path come from the prefix the
# build was configured with: a build for /usr/local would pack them wrong.
if(NOT CPACK_INKBAND_CONFIGURED_PREFIX STREQUAL CPACK_PACKAGING_INSTALL_PREFIX)
  message(FATAL_ERROR "the build is configured for ${CPACK_INKBAND_CONFIGURED_PREFIX}: configure it with "
    "-DCMAKE_INSTALL_PREFIX=${CPACK_PACKAGING_INSTALL_PREFIX} to make the .debs")
endif()
find_program(GZIP gzip REQUIRED)
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_INKBAND_DATE)
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_INKBAND_DATE})
endif()

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} name)
  set(package ${CPACK_DEBIAN_${name}_PACKAGE_NAME})
  set(root ${CPACK_TEMPORARY_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX})
  file(GLOB_RECURSE pages ${root}/share/man/*)
  set(docdir ${root}/share/doc/${package})
  file(MAKE_DIRECTORY ${docdir})
  file(COPY_FILE ${CPACK_INKBAND_CHANGELOG} ${docdir}/changelog)
  # -n: no name or time in the gzip header.
  execute_process(COMMAND ${GZIP} -9nf ${pages} ${docdir}/changelog COMMAND_ERROR_IS_FATAL ANY)
  set(written ${docdir}/changelog.gz)
  if(component STREQUAL "library")
    # CPack's own maintainer scripts call ldconfig, as well as the trigger.
    set(overrides ${root}/share/lintian/overrides/${package})
    file(WRITE ${overrides}
      "# CPack's generated postinst and postrm run ldconfig; the ldconfig trigger is there too.\n"
      "${package}: maintscript-calls-ldconfig [postinst]\n"
      "${package}: maintscript-calls-ldconfig [postrm]\n")
    list(APPEND written ${overrides} ${root}/share/lintian/overrides ${root}/share/lintian)
  endif()
  file(CHMOD ${written} ${docdir} ${root}/share/doc
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
