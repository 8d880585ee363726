# Script mode: runs the configuration generator on copies of config/ whose
# app.json differs only in withGlobalPageApi, and checks what it makes of it.
# Inputs: SOURCE_DIR, BROTLI. The copies go to a fresh folder in the
# temporary directory ($TMPDIR, else /tmp), so that any user who can read the
# build can run it.
cmake_minimum_required(VERSION 3.25)

set(tmp "$ENV{TMPDIR}")
if(tmp STREQUAL "")
  set(tmp /tmp)
endif()
string(RANDOM LENGTH 12 suffix)
set(WORK "${tmp}/kelvo-generate-config-${suffix}")
file(REMOVE_RECURSE "${WORK}")
file(COPY "${SOURCE_DIR}/config" "${SOURCE_DIR}/dist-stub" DESTINATION "${WORK}")
file(READ "${SOURCE_DIR}/config/app.json" original)

# generate(<value as JSON or REMOVE> <result var> <output var>)
function(generate value result_var text_var)
  if(value STREQUAL "REMOVE")
    string(JSON app REMOVE "${original}" withGlobalPageApi)
  else()
    string(JSON app SET "${original}" withGlobalPageApi "${value}")
  endif()
  file(WRITE "${WORK}/config/app.json" "${app}")
  file(REMOVE "${WORK}/out.cpp")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -DCONFIG_DIR=${WORK}/config -DOUT=${WORK}/out.cpp -DBROTLI=${BROTLI}
      -DPANEL_HOST=app.example.test -DSECOND_PANEL_HOST=panel.example.test -DPANEL_DOMAIN=example.test
      -P "${SOURCE_DIR}/cmake/GenerateConfig.cmake"
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  set(text "")
  if(EXISTS "${WORK}/out.cpp")
    file(READ "${WORK}/out.cpp" text)
  endif()
  set(${result_var} "${rc}" PARENT_SCOPE)
  set(${text_var} "${text}${err}" PARENT_SCOPE)
endfunction()

foreach(value false true)
  generate(${value} rc text)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "withGlobalPageApi ${value}: the generator failed: ${text}")
  endif()
  string(FIND "${text}" "const bool WITH_GLOBAL_PAGE_API = ${value};" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "withGlobalPageApi ${value} is not what the generated data says")
  endif()
endforeach()

foreach(value "\"yes\"" 1 null REMOVE)
  generate(${value} rc text)
  if(rc EQUAL 0)
    message(FATAL_ERROR "withGlobalPageApi ${value} was accepted")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
