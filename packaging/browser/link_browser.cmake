# cmake -DDEST=<bin> -DSCRIPT=<packaging/browser/reelkite-browser.mjs> -P link_browser.cmake
# The browser helper is Node running our script: binaries/reelkite-browser links the system's
# node, and resources/reelkite-browser.mjs links the script, whose playwright-core comes from
# packaging/browser/node_modules (`npm ci` there). Without node the helper stays missing and the
# web tools report so at run time.
find_program(node_program NAMES node nodejs NO_CACHE)
file(MAKE_DIRECTORY ${DEST}/binaries ${DEST}/resources)
if(node_program)
  get_filename_component(real ${node_program} REALPATH)
  file(CREATE_LINK ${real} ${DEST}/binaries/reelkite-browser SYMBOLIC)
endif()
file(CREATE_LINK ${SCRIPT} ${DEST}/resources/reelkite-browser.mjs SYMBOLIC)
