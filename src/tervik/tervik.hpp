// The catalogue commands. The first four are answered where they are called
// (on the main thread); install and installed take the call and answer it
// from one job on the blocking pool.
#pragma once

#include "runtime/app.hpp"

namespace kelvo {

rt::Result<rt::Json> kelvo_tervik_begin(rt::Invoke& call);   // {filename, total?} -> staged path
rt::Result<rt::Json> kelvo_tervik_chunk(rt::Invoke& call);   // {data} -> received
rt::Result<rt::Json> kelvo_tervik_cancel(rt::Invoke& call);  // -> null
rt::Result<rt::Json> kelvo_tervik_launch(rt::Invoke& call);  // {path} -> null

void kelvo_tervik_install(rt::Invoke call);    // {kind?} -> {exit, path?}
void kelvo_tervik_installed(rt::Invoke call);  // -> [{key, location, name, version}]

}  // namespace kelvo
