// The operating system's text for an error number, as commands answer it; one
// definition shared with the catalogue installer.
#pragma once

#include "../tervik/os_text.hpp"
