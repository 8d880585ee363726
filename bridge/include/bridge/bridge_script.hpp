// The page bridge script: the shell's own code inside every panel page. It is
// the tail of each window's bootstrap text, which the webview layer runs at
// the start of every document in the window's top frame, after its page API
// object exists and before the page's own scripts.
#pragma once

#include <string_view>

namespace kelvo {

// The whole script, ending with a line feed. The byte after the view is a
// NUL, so data() may also be handed to C interfaces.
extern const std::string_view BRIDGE_SCRIPT;

}  // namespace kelvo
