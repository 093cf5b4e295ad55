# The connector bundle that the MCP panel hands to Claude Desktop: a zip holding the manifest and
# a small relay of our own from standard input and output to the editor's loopback MCP server.
# Built into bin/resources/reelkite.mcpb, where the program looks for it beside itself.
set(RK_CONNECTOR_DIR ${CMAKE_CURRENT_LIST_DIR})

function(rk_connector_bundle)
  if(TARGET rk_connector_bundle)
    return()
  endif()
  set(stage ${CMAKE_BINARY_DIR}/connector)
  set(out ${CMAKE_BINARY_DIR}/bin/resources/reelkite.mcpb)
  set(RK_VERSION ${PROJECT_VERSION})
  set(RK_MCP_PORT 19787)
  configure_file(${RK_CONNECTOR_DIR}/manifest.json.in ${stage}/manifest.json @ONLY)
  configure_file(${RK_CONNECTOR_DIR}/server/relay.js ${stage}/server/relay.js COPYONLY)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bin/resources
    COMMAND ${CMAKE_COMMAND} -E tar cf ${out} --format=zip manifest.json server/relay.js
    WORKING_DIRECTORY ${stage}
    DEPENDS ${stage}/manifest.json ${stage}/server/relay.js
    COMMENT "Packing the connector bundle"
    VERBATIM)
  add_custom_target(rk_connector_bundle ALL DEPENDS ${out})
endfunction()
