# Compiles every C and C++ source through ccache when it is installed (KESTRIFY_CCACHE, on by
# default), so a build of sources already compiled once — in another build folder, another clone
# or an earlier CI run — costs a cache lookup. Without ccache the compilers run as they are.
#
# The cache is $CCACHE_DIR when that is set, else $XDG_CACHE_HOME/ccache, else ~/.cache/ccache.
# Paths under the checkout are hashed relative to the build folder (base_dir) and the build
# folder's own path is mapped to "." in the debug information, so clones in different folders
# share their hits. The sloppiness lets precompiled headers hit too: the .gch is new in every
# build folder, and its macros are checked by the compiler itself.
option(KESTRIFY_CCACHE "Compile through ccache when it is installed" ON)
find_program(KESTRIFY_CCACHE_PROGRAM ccache)

if(KESTRIFY_CCACHE AND KESTRIFY_CCACHE_PROGRAM)
  get_filename_component(kestrify_checkout ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
  if(DEFINED ENV{CCACHE_DIR} AND NOT "$ENV{CCACHE_DIR}" STREQUAL "")
    set(kestrify_ccache_dir "$ENV{CCACHE_DIR}")
  elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(kestrify_ccache_dir "$ENV{XDG_CACHE_HOME}/ccache")
  else()
    set(kestrify_ccache_dir "$ENV{HOME}/.cache/ccache")
  endif()
  set(kestrify_launcher env
    "CCACHE_DIR=${kestrify_ccache_dir}"
    "CCACHE_BASEDIR=${kestrify_checkout}"
    "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
    ${KESTRIFY_CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${kestrify_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${kestrify_launcher})
  # ccache hashes the build folder for debug information unless it is mapped away.
  add_compile_options(-fdebug-prefix-map=${CMAKE_BINARY_DIR}=.)
  # GCC marks where the precompiled header goes in ccache's preprocessed text.
  add_compile_options($<$<COMPILE_LANG_AND_ID:CXX,GNU>:-fpch-preprocess>)
  # Clang checks a precompiled header against its header's time, which differs in every clone.
  add_compile_options("$<$<COMPILE_LANG_AND_ID:CXX,Clang>:SHELL:-Xclang -fno-pch-timestamp>")
  message(STATUS "Compiling through ccache, cache in ${kestrify_ccache_dir}")
endif()
