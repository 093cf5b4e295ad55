# The brand assets a user's export carries, drawn at build time with ffmpeg (no images are kept in
# the repository): for each ratio 16x9 (1920x1080), 1x1 (1080x1080) and 9x16 (1080x1920)
#   watermark-<ratio>.png  a full transparent frame with the kite mark inset at the lower right
#   endcard-<ratio>.mp4    a two-second card: the mark centred on the brand colour, faded in
# They land in bin/resources/brand beside the executable; bin/resources/fonts points at the
# build's caption fonts, so both packaged resource folders sit where the program looks for them.
set(RK_BRAND_OUT ${CMAKE_BINARY_DIR}/bin/resources/brand)
set(RK_BRAND_FILES)
foreach(ratio 16x9 1x1 9x16)
  list(APPEND RK_BRAND_FILES ${RK_BRAND_OUT}/watermark-${ratio}.png
       ${RK_BRAND_OUT}/endcard-${ratio}.mp4)
endforeach()
if(NOT TARGET rk_brand_assets)
  add_custom_command(
    OUTPUT ${RK_BRAND_FILES}
    COMMAND ${CMAKE_COMMAND} -DOUT=${RK_BRAND_OUT} -P ${CMAKE_SOURCE_DIR}/packaging/brand/make_brand.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/brand/make_brand.cmake
    COMMENT "Drawing the brand assets"
    VERBATIM)
  add_custom_target(rk_brand_assets ALL DEPENDS ${RK_BRAND_FILES})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/bin/resources)
  if(NOT EXISTS ${CMAKE_BINARY_DIR}/bin/resources/fonts)
    file(CREATE_LINK ${CMAKE_BINARY_DIR}/fonts ${CMAKE_BINARY_DIR}/bin/resources/fonts SYMBOLIC)
  endif()
endif()
