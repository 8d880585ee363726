// Address helpers of the session hand-off: the hand-off address itself, the
// percent-encoding of its query values, and the path of a start address.
#pragma once

#include <string>
#include <string_view>

namespace kelvo::signin {

inline constexpr std::string_view SESSION_PATH = "/api/sso/session";

// PANEL_BASE_URL + "/api/sso/session?ticket=" + percent_encode(ticket) +
// "&next=" + percent_encode(path).
std::string build_session_url(std::string_view ticket, std::string_view path);

// Byte by byte: ASCII letters, digits, '-', '.', '_' and '~' are copied;
// every other byte becomes '%' and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view text);

// The path, query and fragment of an address, as text: white space trimmed,
// everything up to the first "://" dropped, then the text from the first
// '/', '?' or '#' (with a '/' put in front of '?' or '#'), and a leading run
// of slashes cut to one. "/" when there is no such character. Works on the
// text alone, so nothing in the path is normalised.
std::string extract_url_path(std::string_view address);

}  // namespace kelvo::signin
