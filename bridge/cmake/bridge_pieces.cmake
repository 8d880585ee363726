# Shared by bridge/CMakeLists.txt (configure time) and join_bridge.cmake
# (build time, and the node tests).

# kelvo_bridge_pieces(<out-var> <src-dir>): the piece files named in
# <src-dir>/sections.txt, in order, as absolute paths.
function(kelvo_bridge_pieces out src_dir)
  file(STRINGS "${src_dir}/sections.txt" lines)
  set(pieces)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    if(NOT EXISTS "${src_dir}/${line}")
      message(FATAL_ERROR "bridge: ${src_dir}/sections.txt names ${line}, which does not exist")
    endif()
    list(APPEND pieces "${src_dir}/${line}")
  endforeach()
  list(LENGTH pieces n)
  if(n LESS 2)
    message(FATAL_ERROR "bridge: sections.txt must name the leading comment and at least one section")
  endif()
  set(${out} "${pieces}" PARENT_SCOPE)
endfunction()

# kelvo_bridge_check_domain(<domain>): the panel domain goes into the script
# text as a string, so it must be a plain lower-case DNS name.
function(kelvo_bridge_check_domain domain)
  set(label "[a-z0-9]([a-z0-9-]*[a-z0-9])?")
  if(NOT domain MATCHES "^${label}(\\.${label})+$")
    message(FATAL_ERROR "bridge: KELVO_PANEL_DOMAIN '${domain}' is not a lower-case domain name such as kelvo.com")
  endif()
endfunction()
