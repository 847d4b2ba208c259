# Run by CPack after it installed the files into its staging directory and before it packs them
# (CPACK_PRE_BUILD_SCRIPTS): gives every directory there the mode 0755. The install makes the
# directories with mkdir, which the builder's umask trims (to 0700 under umask 077), while the
# files get their modes from the install rules (0644, the program 0755) whatever the umask.
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(entry IN LISTS staged)
  if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
    file(CHMOD "${entry}" PERMISSIONS
         OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
