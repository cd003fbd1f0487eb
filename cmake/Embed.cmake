# Embeds the committed binary assets of src/assets/ as C++ arrays at build time.
set(ANSILINK_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedFile.cmake)

function(ansilink_embed_assets target)
  set(assets
    "browser_background.bin|browserBackground|4000"
    "music.hsc|musicModule|"
    "font8x16.bin|font8x16|4096"
    "font8x14.bin|font8x14|3584"
    "font8x8.bin|font8x8|2048"
    "font8x16_cp850.bin|font8x16Cp850|4096"
    "font8x16_cp852.bin|font8x16Cp852|4096"
    "font8x16_cp866.bin|font8x16Cp866|4096"
    "amiga_topaz1.bin|amigaTopaz1|2048"
    "amiga_topaz1_plus.bin|amigaTopaz1Plus|2048"
    "amiga_topaz2.bin|amigaTopaz2|2048"
    "amiga_topaz2_plus.bin|amigaTopaz2Plus|2048"
    "amiga_microknight.bin|amigaMicroKnight|2048"
    "amiga_microknight_plus.bin|amigaMicroKnightPlus|2048"
    "amiga_potnoodle.bin|amigaPotNoodle|2048")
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
