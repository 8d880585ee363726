// The command registry: the one place a page command is declared. Each entry
// names the command, says whether it runs on the main thread (sync) or on a
// worker (async), and binds its body. The dispatcher's lookup, the
// application's permission manifest (allow-/deny- for every entry) and the
// grant's application permissions are all derived from it, so a command
// cannot be answered without its permission entry.
//
// A body is a function in namespace kelvo named like its command, in one of
// two shapes:
//   rt::Result<rt::Json> NAME(rt::Invoke& call);  returns its answer, which the
//                                                 dispatcher sends;
//   void NAME(rt::Invoke call);                   takes the call and answers
//                                                 call.reply itself, now or later
//                                                 (for instance from a job on the
//                                                 blocking pool; nobody waits for it).
// Declaring one is one line in command_list.hpp, e.g.
//   X_COMMAND(kelvo_tervik_begin, sync)
//   X_COMMAND(kelvo_signin_mint, async)
// with its header included in command_registry.cpp.
// A body reads its arguments under the call's own name:
//   call.args.text(call.command, "url").
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "command_names.hpp"
#include "runtime/app.hpp"

namespace kelvo {

// sync: runs inside the dispatcher on the main thread, answered before it
// returns. async: the whole call, unread, moves into a task on the worker pool.
enum class Run : unsigned char { sync, async };

using AnswerBody = rt::Result<rt::Json> (*)(rt::Invoke& call);
using TakeBody = void (*)(rt::Invoke call);

// Which of the two body pointers is set. Kept beside them because a function
// pointer's comparison with null is no constant expression under GCC's
// UndefinedBehaviorSanitizer, and the registry is checked at compile time.
enum class Body : unsigned char { none, answer, take };

struct CommandSpec {
  std::string_view name;
  Run run = Run::sync;
  AnswerBody answer = nullptr;  // set when body is Body::answer
  TakeBody take = nullptr;      // set when body is Body::take
  Body body = Body::none;

  // False for a command that is only declared and granted: the dispatcher
  // does not know it, so it ends in the layer's not-found error.
  constexpr bool handled() const { return body != Body::none; }
};

constexpr CommandSpec command(std::string_view name, Run run, AnswerBody body) {
  return {name, run, body, nullptr, Body::answer};
}
constexpr CommandSpec command(std::string_view name, Run run, TakeBody body) {
  return {name, run, nullptr, body, Body::take};
}
constexpr CommandSpec permission_only(std::string_view name) { return {name, Run::sync, nullptr, nullptr, Body::none}; }

// Every declared command, handled or not, in declaration order.
std::span<const CommandSpec> command_registry();

// The handled command with exactly this name (whole, case-sensitive), matched
// on the length first and then the bytes, without allocating; null otherwise.
const CommandSpec* find_command(std::string_view name);


}  // namespace kelvo
