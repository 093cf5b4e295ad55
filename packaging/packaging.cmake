# Build steps that turn the packaged data into parts of the executable:
#   rk_packaged_config_source(var)  the configuration (reelkite.json) as a generated .cpp
#   rk_packaged_assets_source(var)  the built UI (frontend/dist, or a placeholder page) as a
#                                   brotli-compressed table in a generated .cpp
#   rk_helper_programs()            fills bin/binaries/ with the helper programs found on this system
set(RK_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

function(rk_packaged_config_source out_var)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/packaged_config_data.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${RK_PACKAGING_DIR}/reelkite.json -DOUTPUT=${out}
            -P ${RK_PACKAGING_DIR}/embed_config.cmake
    DEPENDS ${RK_PACKAGING_DIR}/reelkite.json ${RK_PACKAGING_DIR}/embed_config.cmake
    COMMENT "Embedding the packaged configuration"
    VERBATIM)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()

function(rk_packaged_assets_source out_var)
  if(NOT TARGET rk_embed_assets)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(RK_BROTLI_ENC REQUIRED IMPORTED_TARGET libbrotlienc)
    find_package(OpenSSL REQUIRED)
    add_executable(rk_embed_assets ${RK_PACKAGING_DIR}/tools/embed_assets.cpp)
    target_link_libraries(rk_embed_assets PRIVATE PkgConfig::RK_BROTLI_ENC OpenSSL::Crypto)
    set_target_properties(rk_embed_assets PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                                     ${CMAKE_BINARY_DIR}/tools)
  endif()
  # The UI is built before cmake runs; without it a placeholder page keeps the program buildable.
  # The glob is re-checked at every build, so a dist that appears or changes later is picked up.
  set(dist ${CMAKE_SOURCE_DIR}/frontend/dist)
  file(GLOB_RECURSE dist_files CONFIGURE_DEPENDS ${dist}/*)
  if(dist_files)
    set(source_dir ${dist})
  else()
    set(source_dir ${RK_PACKAGING_DIR}/placeholder)
    file(GLOB_RECURSE dist_files ${source_dir}/*)
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/packaged_assets_data.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND rk_embed_assets ${source_dir} ${out}
    DEPENDS rk_embed_assets ${dist_files}
    COMMENT "Embedding the UI from ${source_dir}"
    VERBATIM)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()

function(rk_helper_programs)
  if(TARGET rk_helper_programs)
    return()
  endif()
  add_custom_target(
    rk_helper_programs ALL
    COMMAND ${CMAKE_COMMAND} -DDEST=${CMAKE_BINARY_DIR}/bin/binaries
            -DLOCAL=${RK_PACKAGING_DIR}/sidecars -P ${RK_PACKAGING_DIR}/fill_binaries.cmake
    # The suites in build/tests run the engine's helper programs from beside themselves too.
    COMMAND ${CMAKE_COMMAND} -DDEST=${CMAKE_BINARY_DIR}/tests/binaries
            -DLOCAL=${RK_PACKAGING_DIR}/sidecars -P ${RK_PACKAGING_DIR}/fill_binaries.cmake
    COMMAND ${CMAKE_COMMAND} -DDEST=${CMAKE_BINARY_DIR}/bin
            -DSCRIPT=${RK_PACKAGING_DIR}/browser/reelkite-browser.mjs
            -P ${RK_PACKAGING_DIR}/browser/link_browser.cmake
    COMMENT "Linking the helper programs into bin/binaries"
    VERBATIM)
endfunction()
