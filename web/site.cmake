# The last step of `make web`, run as `cmake -DSITE=DIR -DPAGE=web/index.html
# -DWORKER=web/sw.js [-DONLINE_SERVER=URL] -P web/site.cmake` once the game
# and the page's other files are in place: writes the page with the
# WebAssembly's size (for its loading bar) and its server for online races,
# then the service worker from web/sw.js with the list of the
# files it keeps and a version drawn from their contents (so that any change
# is a new version), and a compressed copy beside each file (FILE.gz, and
# FILE.br where Debian's brotli is installed) for a server to send as it is.
cmake_policy(VERSION 3.25)
if(NOT SITE OR NOT PAGE OR NOT WORKER)
  message(FATAL_ERROR "usage: cmake -DSITE=DIR -DPAGE=index.html -DWORKER=sw.js -P site.cmake")
endif()

# Files rewritten only when their text changes, so that nothing after them
# is redone for nothing.
function(write_if_changed path text)
  set(written "")
  if(EXISTS ${path})
    file(READ ${path} written)
  endif()
  if(NOT written STREQUAL text)
    file(WRITE ${path} "${text}")
  endif()
endfunction()

file(SIZE ${SITE}/ravolta.wasm wasm_bytes)
file(READ ${PAGE} page)
string(REPLACE "@WASM_BYTES@" ${wasm_bytes} page "${page}")
# The server for online races, as the site's host names it (the page's
# address may name another with ?server=).
string(REPLACE "&" "&amp;" server "${ONLINE_SERVER}")
string(REPLACE "\"" "&quot;" server "${server}")
string(REPLACE "<" "&lt;" server "${server}")
string(REPLACE "@ONLINE_SERVER@" "${server}" page "${page}")
write_if_changed(${SITE}/index.html "${page}")

# The browser fetches the large icons itself when the page is installed; the
# game never needs them, with or without a network.
file(GLOB names RELATIVE ${SITE} ${SITE}/*)
list(FILTER names EXCLUDE REGEX "(\\.gz|\\.br|^sw\\.js|^ravolta_192\\.png|^ravolta_512\\.png)$")
list(SORT names)
set(summary "")
set(quoted "")
foreach(name ${names})
  file(SHA256 ${SITE}/${name} hash)
  string(APPEND summary "${name}:${hash};")
  list(APPEND quoted "'${name}'")
endforeach()
string(SHA256 version "${summary}")
string(SUBSTRING ${version} 0 16 version)
list(JOIN quoted ", " files)
file(READ ${WORKER} worker)
string(REPLACE "@VERSION@" ${version} worker "${worker}")
string(REPLACE "@FILES@" "${files}" worker "${worker}")
write_if_changed(${SITE}/sw.js "${worker}")

# PNG files are compressed already.
find_program(GZIP gzip REQUIRED)
find_program(BROTLI brotli)
file(GLOB all RELATIVE ${SITE} ${SITE}/*)
list(FILTER all EXCLUDE REGEX "(\\.gz|\\.br|\\.png)$")
foreach(name ${all})
  set(file ${SITE}/${name})
  if(NOT EXISTS ${file}.gz OR ${file} IS_NEWER_THAN ${file}.gz)
    execute_process(COMMAND ${GZIP} -9 -n -k -f ${file} COMMAND_ERROR_IS_FATAL ANY)
  endif()
  if(BROTLI AND (NOT EXISTS ${file}.br OR ${file} IS_NEWER_THAN ${file}.br))
    execute_process(COMMAND ${BROTLI} -q 11 -f -k -o ${file}.br ${file} COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
