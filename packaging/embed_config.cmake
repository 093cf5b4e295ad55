# cmake -DINPUT=reelkite.json -DOUTPUT=out.cpp -P embed_config.cmake
# Writes the configuration text as a raw string literal the program parses at start-up.
file(READ ${INPUT} text)
string(FIND "${text}" ")rkconfig\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "reelkite.json contains the raw string delimiter")
endif()
file(WRITE ${OUTPUT}.tmp
     "// Generated from packaging/reelkite.json; edit that file instead.\n"
     "#include <string_view>\n"
     "namespace rk::host {\n"
     "std::string_view packagedConfigText() {\n"
     "  static constexpr std::string_view text = R\"rkconfig(${text})rkconfig\";\n"
     "  return text;\n"
     "}\n"
     "}  // namespace rk::host\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
