# Fails when a layer's source includes a header of a layer it may not use.
#   cmake -DSOURCE_ROOT=<checkout>/src -P CheckLayerIncludes.cmake
# Includes without a folder are the layer's own; "../" is never used. Any other include must
# match the layer's pattern of allowed "<layer>/<header>" paths.
cmake_minimum_required(VERSION 3.21)
if(NOT SOURCE_ROOT)
  message(FATAL_ERROR "SOURCE_ROOT is not set")
endif()

# check_layer(folder allowed-regex [RECURSE]): every quoted include with a folder in it matches.
function(check_layer folder allowed)
  set(patterns ${SOURCE_ROOT}/${folder}/*.cpp ${SOURCE_ROOT}/${folder}/*.h)
  if("RECURSE" IN_LIST ARGN)
    file(GLOB_RECURSE files ${patterns})
  else()
    file(GLOB files ${patterns})
  endif()
  if(NOT files)
    message(SEND_ERROR "${folder}: no sources found under ${SOURCE_ROOT}")
  endif()
  foreach(file ${files})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
      if(header MATCHES "/" AND NOT header MATCHES "${allowed}")
        file(RELATIVE_PATH name ${SOURCE_ROOT} ${file})
        message(SEND_ERROR "${name} includes \"${header}\", which the ${folder} layer may not use")
      endif()
    endforeach()
  endforeach()
endfunction()

set(none "^$")
check_layer(http "${none}")
check_layer(model "${none}")
check_layer(store "^model/[^/]+\\.h$")
check_layer(settings "^engine/(EngineSettings|Log)\\.h$")
check_layer(engine/transfer "^http/[^/]+\\.h$")
# The engine's own folder: it is handed its settings and never reads the stored ones.
check_layer(engine "^(transfer|model|http|store)/[^/]+\\.h$")
# The bridge sees the engine's public headers, never the transfer layer.
check_layer(bridge "^(engine|http|model)/[^/]+\\.h$")
check_layer(cli "^(engine|model|settings|store)/[^/]+\\.h$")
check_layer(ui "^(engine|model|settings)/[^/]+\\.h$" RECURSE)
check_layer(desktop "^model/[^/]+\\.h$")
check_layer(app "^(engine|model|settings|bridge|ui|desktop|store)/[^/]+\\.h$")
