// The start URL and the panel-host test it rests on; kept apart from the
// other text rules so that the start-up hand-off can choose the same start
// URL without the window code.
#pragma once

#include <string>
#include <vector>

#include "url/url.hpp"

namespace kelvo {

// The built-in panel URL, parsed once; null should it not parse.
const url::Url* panel_url();

// https, with a host equal to the built-in panel URL's host (as parsed).
bool is_https_on_panel_host(const url::Url& u);

// The start URL: the first argument exactly as typed when it parses as an
// https URL on the built-in panel URL's host, else the built-in panel URL.
std::string choose_start_url(const std::vector<std::string>& args);

}  // namespace kelvo
