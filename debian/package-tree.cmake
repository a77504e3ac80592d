# Run by cpack on the staged package tree before it is packed (CPACK_PRE_BUILD_SCRIPTS): what
# Debian asks of a package beyond the install tree.
set(tree "${CPACK_TEMPORARY_DIRECTORY}/usr")
set(doc "${tree}/share/doc/bildgroesse")
# The copyright file carries LICENSE's text in Debian's machine-readable format.
file(REMOVE "${doc}/LICENSE")
file(COPY_FILE "${BG_DEBIAN_DIR}/copyright" "${doc}/copyright")
# lintian's override: "Autor" in the banner is German, not a misspelt "Author".
file(MAKE_DIRECTORY "${tree}/share/lintian/overrides")
file(COPY_FILE "${BG_DEBIAN_DIR}/bildgroesse.lintian-overrides" "${tree}/share/lintian/overrides/bildgroesse")

# The compiler's version notes, which Debian's packages leave out as well.
execute_process(COMMAND "${BG_OBJCOPY}" --remove-section=.comment "${tree}/bin/bildgroesse"
                COMMAND_ERROR_IS_FATAL ANY)
# The modes Debian's packages have, whatever the umask of the checkout or of this run: folders
# and the tool rwxr-xr-x, every other file rw-r--r--.
file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
set(folders ${entries})
list(REMOVE_ITEM folders ${files})
list(REMOVE_ITEM files "${tree}/bin/bildgroesse")
file(CHMOD ${files} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(CHMOD ${folders} "${tree}/bin/bildgroesse"
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
