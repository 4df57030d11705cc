# Links with lld when it is installed (KESTRIFY_LLD, on by default): the executables carry the
# layers' debug information, which the default linker takes several times longer to write.
option(KESTRIFY_LLD "Link with lld when it is installed" ON)
find_program(KESTRIFY_LLD_PROGRAM ld.lld)
if(KESTRIFY_LLD AND KESTRIFY_LLD_PROGRAM)
  add_link_options(-fuse-ld=lld)
endif()
