# cmake -DPAGE_DIR=... -DRUFFLE_DIR=... -DOUT_DIR=... -DFACES_DIR=... -P CopyPlayerFiles.cmake
# The host page and its scripts, Ruffle's loader, cores, WebAssembly and
# licences (not its source maps), and the device-text faces.
if(NOT EXISTS ${RUFFLE_DIR}/ruffle.js)
    message(FATAL_ERROR "Ruffle is missing at ${RUFFLE_DIR}: run scripts/setup (npm ci)")
endif()
file(REMOVE_RECURSE ${OUT_DIR})
file(GLOB page ${PAGE_DIR}/*.html ${PAGE_DIR}/*.js)
file(COPY ${page} DESTINATION ${OUT_DIR})
file(GLOB ruffle ${RUFFLE_DIR}/*.js ${RUFFLE_DIR}/*.wasm ${RUFFLE_DIR}/LICENSE*)
file(COPY ${ruffle} DESTINATION ${OUT_DIR}/ruffle)
file(GLOB faces ${FACES_DIR}/*.swf)
file(COPY ${faces} DESTINATION ${OUT_DIR}/fonts)
file(TOUCH ${OUT_DIR}/.copied)
