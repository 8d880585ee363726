# Script mode: writes the configuration data as C++.
cmake_minimum_required(VERSION 3.25)
# Inputs: CONFIG_DIR, OUT, BROTLI, PANEL_HOST, SECOND_PANEL_HOST, PANEL_DOMAIN.

function(cxx_string var text)
  # A narrow string literal with every byte outside printable ASCII escaped.
  string(HEX "${text}" hex)
  string(LENGTH "${hex}" n)
  set(out "")
  set(i 0)
  while(i LESS n)
    string(SUBSTRING "${hex}" ${i} 2 byte)
    math(EXPR code "0x${byte}")
    if(code GREATER_EQUAL 32 AND code LESS 127 AND NOT code EQUAL 34 AND NOT code EQUAL 92 AND NOT code EQUAL 63)
      string(ASCII ${code} ch)
      string(APPEND out "${ch}")
    else()
      string(APPEND out "\\x${byte}\"\"")
    endif()
    math(EXPR i "${i} + 2")
  endwhile()
  set(${var} "\"${out}\"" PARENT_SCOPE)
endfunction()

function(byte_array var file)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" n)
  math(EXPR count "${n} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
  set(${var} "${body}" PARENT_SCOPE)
  set(${var}_SIZE ${count} PARENT_SCOPE)
endfunction()

function(string_array var json)
  string(JSON len LENGTH "${json}")
  set(items "")
  if(len GREATER 0)
    math(EXPR last "${len} - 1")
    foreach(i RANGE ${last})
      string(JSON item GET "${json}" ${i})
      cxx_string(lit "${item}")
      string(APPEND items "    ${lit},\n")
    endforeach()
  endif()
  set(${var} "${items}" PARENT_SCOPE)
  set(${var}_COUNT ${len} PARENT_SCOPE)
endfunction()

file(READ "${CONFIG_DIR}/app.json" app)
file(READ "${CONFIG_DIR}/capabilities/default.json" cap)
string(REPLACE "@PANEL_HOST@" "${PANEL_HOST}" cap "${cap}")
string(REPLACE "@SECOND_PANEL_HOST@" "${SECOND_PANEL_HOST}" cap "${cap}")
string(REPLACE "@PANEL_DOMAIN@" "${PANEL_DOMAIN}" cap "${cap}")

foreach(key productName version identifier frontendDist windowIcon)
  string(JSON v_${key} GET "${app}" ${key})
endforeach()
foreach(key name version authors description internalName)
  string(JSON p_${key} GET "${app}" package ${key})
endforeach()
string(JSON icons GET "${app}" bundleIcons)
string(JSON icon_count LENGTH "${icons}")
if(NOT icon_count EQUAL 5)
  message(FATAL_ERROR "app.json: bundleIcons must list five files")
endif()
string_array(icon_items "${icons}")

# Whether pages get the webview layer's global page API object.
string(JSON api_type TYPE "${app}" withGlobalPageApi)
if(NOT api_type STREQUAL "BOOLEAN")
  message(FATAL_ERROR "app.json: withGlobalPageApi must be true or false")
endif()
string(JSON api_on GET "${app}" withGlobalPageApi)
if(api_on)
  set(global_page_api true)
else()
  set(global_page_api false)
endif()

string(JSON grant_id GET "${cap}" identifier)
string(JSON grant_perms GET "${cap}" permissions)
string(JSON grant_windows GET "${cap}" windows)
string_array(grant_perm_items "${grant_perms}")
string_array(grant_window_items "${grant_windows}")
string(JSON origins GET "${cap}" origins)
string(JSON origin_count LENGTH "${origins}")
set(origin_items "")
math(EXPR last "${origin_count} - 1")
foreach(i RANGE ${last})
  string(JSON is_local ERROR_VARIABLE no_local GET "${origins}" ${i} local)
  if(is_local STREQUAL "ON" OR is_local STREQUAL "true")
    string(APPEND origin_items "    {true, {}, {}},\n")
  else()
    string(JSON scheme GET "${origins}" ${i} scheme)
    string(JSON host GET "${origins}" ${i} host)
    cxx_string(s "${scheme}")
    cxx_string(h "${host}")
    string(APPEND origin_items "    {false, ${s}, ${h}},\n")
  endif()
endforeach()

# The placeholder page stays compressed in the program.
get_filename_component(dist_dir "${CONFIG_DIR}/${v_frontendDist}" ABSOLUTE)
set(page "${dist_dir}/index.html")
get_filename_component(out_dir "${OUT}" DIRECTORY)
set(page_br "${out_dir}/index.html.br")
execute_process(COMMAND "${BROTLI}" -f -q 11 -o "${page_br}" "${page}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "brotli failed on ${page}")
endif()
byte_array(page_bytes "${page_br}")
file(SIZE "${page}" page_size)
byte_array(icon_bytes "${CONFIG_DIR}/${v_windowIcon}")
if(NOT icon_bytes_SIZE EQUAL 4096)
  message(FATAL_ERROR "the window icon must be 32 x 32 RGBA (4096 bytes)")
endif()

foreach(v v_productName v_version v_identifier v_frontendDist p_name p_version p_authors p_description p_internalName grant_id)
  cxx_string(${v}_lit "${${v}}")
endforeach()

file(WRITE "${OUT}.tmp" "// Generated from config/ and dist-stub/; do not edit.
#include \"kelvo/config.hpp\"

namespace kelvo::config {
namespace {
constexpr std::uint8_t kIndexHtmlBr[] = {${page_bytes}};
constexpr std::uint8_t kWindowIcon[] = {${icon_bytes}};
constexpr std::string_view kGrantPermissions[] = {
${grant_perm_items}};
constexpr std::string_view kGrantWindows[] = {
${grant_window_items}};
constexpr OriginSpec kGrantOrigins[] = {
${origin_items}};
}  // namespace

const std::string_view PRODUCT_NAME = ${v_productName_lit};
const std::string_view VERSION = ${v_version_lit};
const std::string_view IDENTIFIER = ${v_identifier_lit};
const std::string_view FRONTEND_DIST = ${v_frontendDist_lit};
const bool WITH_GLOBAL_PAGE_API = ${global_page_api};
const std::array<std::string_view, 5> BUNDLE_ICONS = {
${icon_items}};
const PackageInfo PACKAGE = {${p_name_lit}, ${p_version_lit}, ${p_authors_lit}, ${p_description_lit}, ${p_internalName_lit}};
const std::span<const std::uint8_t> INDEX_HTML_BR = kIndexHtmlBr;
const std::size_t INDEX_HTML_SIZE = ${page_size};
const std::span<const std::uint8_t> WINDOW_ICON_RGBA = kWindowIcon;
const std::string_view GRANT_IDENTIFIER = ${grant_id_lit};
const std::span<const std::string_view> GRANT_PERMISSIONS = kGrantPermissions;
const std::span<const std::string_view> GRANT_WINDOWS = kGrantWindows;
const std::span<const OriginSpec> GRANT_ORIGINS = kGrantOrigins;

}  // namespace kelvo::config
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
