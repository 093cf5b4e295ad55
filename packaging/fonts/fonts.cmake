# The five caption faces, copied from the fetched packages (`npm ci` in packaging/fonts) into the
# build's fonts folder under the names captions and the preview use. Each file is the face's Latin
# subset as shipped (WOFF2 data, which libass, through FreeType, and the browser both read whatever
# the file is called). Without the fetched packages nothing is copied and captions fall back to the
# system's fonts.
set(RK_FONT_PACKAGES ${CMAKE_SOURCE_DIR}/packaging/fonts/node_modules)
set(RK_FONT_MAP
    "@fontsource/anton/files/anton-latin-400-normal.woff2=Anton-Regular.ttf"
    "@fontsource/bebas-neue/files/bebas-neue-latin-400-normal.woff2=BebasNeue-Regular.ttf"
    "@fontsource-variable/oswald/files/oswald-latin-wght-normal.woff2=Oswald-VF.ttf"
    "@fontsource-variable/playfair-display/files/playfair-display-latin-wght-normal.woff2=PlayfairDisplay-VF.ttf"
    "@fontsource/poppins/files/poppins-latin-400-normal.woff2=Poppins-Regular.ttf")
foreach(entry IN LISTS RK_FONT_MAP)
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 src)
  list(GET pair 1 dst)
  if(EXISTS ${RK_FONT_PACKAGES}/${src})
    configure_file(${RK_FONT_PACKAGES}/${src} ${CMAKE_BINARY_DIR}/fonts/${dst} COPYONLY)
  endif()
endforeach()
