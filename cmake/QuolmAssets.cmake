# Embedding the built interface:
#   quolm_embed_assets(TARGET <lib> DIR <folder> FUNCTION <name> [QUALITY q] [DEPENDS <outputs that make the folder>])
# makes a static library whose one function `const quolm::manifest::AssetTable& <name>()` returns
# the folder's files, brotli-compressed, with their script hashes. The generator lists every file
# and folder it read in a depfile, so adding, changing or removing a file rebuilds the table.
include_guard(GLOBAL)

function(quolm_embed_assets)
  cmake_parse_arguments(A "" "TARGET;DIR;FUNCTION;QUALITY" "DEPENDS" ${ARGN})
  if(NOT A_QUALITY)
    set(A_QUALITY 11)
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${A_TARGET}_assets.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND quolm-asset-gen --dir ${A_DIR} --out ${out} --function ${A_FUNCTION}
            --depfile ${out}.d --quality ${A_QUALITY}
    DEPENDS quolm-asset-gen ${A_DEPENDS}
    DEPFILE ${out}.d
    COMMENT "Embedding the files of ${A_DIR}"
    VERBATIM)
  add_library(${A_TARGET} STATIC ${out})
  target_link_libraries(${A_TARGET} PUBLIC quolm_manifest)
endfunction()
