# Builds the interface into ui/dist: `npm ci` when its packages are not
# installed yet, then `npm run build`. Run by the asset table's build step.
#   cmake -DUI_DIR=... -DNPM=... -DGATEWAY_URL=... -P build_ui.cmake
# The page names the gateway it sends to, so it is built with the same
# built-in gateway URL as the program that embeds it.
set(ENV{KELVO_GATEWAY_URL} "${GATEWAY_URL}")
if(NOT EXISTS "${UI_DIR}/node_modules")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR}")
  endif()
endif()
execute_process(COMMAND "${NPM}" run build WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "npm run build failed in ${UI_DIR}")
endif()
