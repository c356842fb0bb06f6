# cmake -DPAGE_DIR=... -DRUFFLE_DIR=... -DOUT_DIR=... -DFONT_FILE=... -P CopyPlayerFiles.cmake
# The host page and its scripts, Ruffle's loader, cores, WebAssembly and
# licences (not its source maps), and a link to the device-text font.
if(NOT EXISTS ${RUFFLE_DIR}/ruffle.js)
    message(FATAL_ERROR "Ruffle is missing at ${RUFFLE_DIR}: run scripts/setup (npm ci)")
endif()
if(NOT EXISTS ${FONT_FILE})
    message(FATAL_ERROR "The CJK font is missing at ${FONT_FILE}: run scripts/setup (fonts-wqy-zenhei)")
endif()
file(REMOVE_RECURSE ${OUT_DIR})
file(GLOB page ${PAGE_DIR}/*.html ${PAGE_DIR}/*.js)
file(COPY ${page} DESTINATION ${OUT_DIR})
file(GLOB ruffle ${RUFFLE_DIR}/*.js ${RUFFLE_DIR}/*.wasm ${RUFFLE_DIR}/LICENSE*)
file(COPY ${ruffle} DESTINATION ${OUT_DIR}/ruffle)
file(MAKE_DIRECTORY ${OUT_DIR}/fonts)
file(CREATE_LINK ${FONT_FILE} ${OUT_DIR}/fonts/wqy-zenhei.ttc SYMBOLIC)
file(TOUCH ${OUT_DIR}/.copied)
