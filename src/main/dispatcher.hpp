// The command handler: answers the page commands of the command registry.
#pragma once

#include <string>
#include <string_view>

#include "runtime/app.hpp"

namespace kelvo {

// True when the call comes from the application's own page: the window is
// labelled "main" and the document that sent the call, the one committed in
// its top frame, is https on the built-in panel URL's host. Never the
// window's current address: while a navigation loads (one the shell started
// included) that is already the next page's, and the old document still runs.
bool is_own_page(const rt::Invoke& call);
bool is_own_page_origin(std::string_view label, const rt::PageOrigin& origin);

struct CommandSpec;

// Returns false, leaving the call unanswered, for a name the registry does
// not handle; the layer then answers its not-found error.
bool dispatch_command(rt::Invoke& call);

// Runs one handled command: a sync one here and now, an async one moved whole
// into a task on the worker pool.
void run_command(const CommandSpec& spec, rt::Invoke& call);

}  // namespace kelvo
