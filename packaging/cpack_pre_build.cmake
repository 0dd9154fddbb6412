# Run by CPack for each package after it has installed the files into its
# staging folder and before it packs them (CPACK_PRE_BUILD_SCRIPTS).
#
# The packages' members take their permissions from that folder, whose
# subfolders CPack makes itself with the builder's umask (under umask 077,
# drwx------): every folder and every file that someone may run becomes
# rwxr-xr-x, every other file rw-r--r--, whatever the umask was.
#
# The .tar.gz, unpacked by hand rather than installed, also has the user's
# guide as README, the licence as LICENSE and the changelog as CHANGELOG.md
# at the top of its folder, beside bin/ and share/, where its user looks
# first.

if(CPACK_GENERATOR STREQUAL "TGZ")
  set(source_README ${CPACK_PAKMENDER_GUIDE})
  set(source_LICENSE ${CPACK_PAKMENDER_LICENSE})
  set(source_CHANGELOG.md ${CPACK_PAKMENDER_CHANGELOG})
  foreach(document README LICENSE CHANGELOG.md)
    file(COPY_FILE ${source_${document}} ${CPACK_TEMPORARY_DIRECTORY}/${document}
         ONLY_IF_DIFFERENT)
  endforeach()
endif()

# X: execute where some user may already execute, and on every folder.
execute_process(COMMAND chmod -R u=rwX,go=rX ${CPACK_TEMPORARY_DIRECTORY} COMMAND_ERROR_IS_FATAL ANY)
