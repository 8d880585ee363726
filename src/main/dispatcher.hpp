// The command handler: answers the page commands of the command registry.
#pragma once

#include <string>
#include <string_view>

#include "runtime/app.hpp"

namespace kelvo {

// True when the window is labelled "main" and its current page is https on
// the built-in panel URL's host.
bool is_own_page(const rt::Window& window);
bool is_own_page_url(std::string_view label, const rt::Result<std::string>& current_url);

struct CommandSpec;

// Returns false, leaving the call unanswered, for a name the registry does
// not handle; the layer then answers its not-found error.
bool dispatch_command(rt::Invoke& call);

// Runs one handled command: a sync one here and now, an async one moved whole
// into a task on the worker pool.
void run_command(const CommandSpec& spec, rt::Invoke& call);

}  // namespace kelvo
