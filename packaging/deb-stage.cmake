# Run by CPack after the install rules have filled the staging directory and
# before the package is made. For a Debian package it adds what Debian's
# policy asks of a package beyond the installed files: the man page gzipped,
# and the README, the copyright file and the changelog in
# usr/share/doc/natjoin. Other generators get the staging directory as it is.

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(prefix "${root}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${prefix}/share/doc/natjoin")
set(source "${CPACK_NATJOIN_SOURCE_DIR}")

# gzip -9n: best compression, and no file name or time stamp in the header,
# so the same sources give the same package.
function(gzip_file path)
  execute_process(COMMAND gzip -9nf "${path}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot gzip ${path}")
  endif()
endfunction()

gzip_file("${prefix}/share/man/man1/natjoin.1")

file(COPY "${source}/README.md" "${source}/packaging/copyright"
     DESTINATION "${doc}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(COPY "${source}/packaging/changelog"
     DESTINATION "${doc}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
gzip_file("${doc}/changelog")
