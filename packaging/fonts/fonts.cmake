# The five caption faces, copied from the fetched packages (`npm ci` in packaging/fonts) into the
# build's fonts folder under the names captions and the preview use. A package ships one file per
# script subset (Latin, Latin Extended, Cyrillic, Vietnamese, ... as the face has them); every
# subset is installed: the Latin file as the face's own name, each other one beside it with the
# subset appended (Oswald-VF-cyrillic.ttf). libass takes a glyph the first file lacks from another
# file of the same family, so "Zażółć" or "Привет" stay in the chosen face. The files are WOFF2
# data, which libass, through FreeType, and the browser both read whatever the file is called.
# Without the fetched packages nothing is copied and captions fall back to the system's fonts.
set(RK_FONT_PACKAGES ${CMAKE_SOURCE_DIR}/packaging/fonts/node_modules)
# <package files folder>|<file prefix>|<file suffix>|<installed stem>
set(RK_FONT_FACES
    "@fontsource/anton/files|anton-|-400-normal.woff2|Anton-Regular"
    "@fontsource/bebas-neue/files|bebas-neue-|-400-normal.woff2|BebasNeue-Regular"
    "@fontsource-variable/oswald/files|oswald-|-wght-normal.woff2|Oswald-VF"
    "@fontsource-variable/playfair-display/files|playfair-display-|-wght-normal.woff2|PlayfairDisplay-VF"
    "@fontsource/poppins/files|poppins-|-400-normal.woff2|Poppins-Regular")
foreach(face IN LISTS RK_FONT_FACES)
  string(REPLACE "|" ";" parts "${face}")
  list(GET parts 0 folder)
  list(GET parts 1 prefix)
  list(GET parts 2 suffix)
  list(GET parts 3 stem)
  file(GLOB subsets RELATIVE ${RK_FONT_PACKAGES}/${folder}
       ${RK_FONT_PACKAGES}/${folder}/${prefix}*${suffix})
  foreach(file IN LISTS subsets)
    string(LENGTH "${prefix}" from)
    string(LENGTH "${file}" total)
    string(LENGTH "${suffix}" tail)
    math(EXPR len "${total} - ${from} - ${tail}")
    string(SUBSTRING "${file}" ${from} ${len} subset)
    if(subset STREQUAL "latin")
      set(dst ${stem}.ttf)
    else()
      set(dst ${stem}-${subset}.ttf)
    endif()
    configure_file(${RK_FONT_PACKAGES}/${folder}/${file} ${CMAKE_BINARY_DIR}/fonts/${dst} COPYONLY)
  endforeach()
endforeach()
