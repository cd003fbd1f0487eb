# Embeds the committed binary assets of src/assets/ as C++ arrays at build time.
set(ANSILINK_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedFile.cmake)

function(ansilink_embed_assets target)
  set(assets
    "browser_background.bin|browserBackground|4000"
    "music.hsc|musicModule|"
    "font8x16.bin|font8x16|4096")
  set(generated)
  foreach(entry IN LISTS assets)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 file)
    list(GET fields 1 symbol)
    list(GET fields 2 size)
    set(input ${CMAKE_SOURCE_DIR}/src/assets/${file})
    set(output ${CMAKE_BINARY_DIR}/generated/${symbol}.cpp)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol} -DSIZE=${size}
              -P ${ANSILINK_EMBED_SCRIPT}
      DEPENDS ${input} ${ANSILINK_EMBED_SCRIPT}
      COMMENT "Embedding ${file}")
    list(APPEND generated ${output})
  endforeach()
  add_library(${target} STATIC ${generated})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
endfunction()
