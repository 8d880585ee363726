#include <expected>
#include <functional>
#include <optional>

#include "dispatcher.hpp"
#include "kelvo/panel_settings.hpp"
#include "signin.hpp"
#include "signin/context.hpp"
#include "signin/dir.hpp"
#include "signin/error.hpp"
#include "signin/lock.hpp"
#include "signin/net/calls.hpp"
#include "signin/record.hpp"
#include "signin/signout.hpp"
#include "signin/stamp.hpp"
#include "signin/text.hpp"
#include "signin/vault.hpp"

namespace kelvo {
namespace {

using signin::SigninError;
using JobResult = std::expected<bool, SigninError>;

constexpr std::string_view NOT_OWN_PAGE = "no";
// The longest access token or ticket a page may hand over; a longer one is
// refused like a blank one, before the lock and before any request.
constexpr std::size_t MAX_PAGE_TEXT = 16 * 1024;
constexpr std::string_view NO_RESULT = "worker";

// Runs `job` on the blocking pool; `done` gets its result, or nothing when
// the job did not complete (it threw, or there is no pool to run it).
void run_job(std::function<JobResult()> job, std::function<void(std::optional<JobResult>)> done) {
  rt::App* app = rt::App::current();
  if (app == nullptr) {
    done(std::nullopt);
    return;
  }
  app->blocking().spawn_blocking<JobResult>(std::move(job), std::move(done));
}

// The page's answer to a finished job: true, or the job's word, or "worker".
void answer_job(rt::Reply& reply, const std::optional<JobResult>& result) {
  if (!result) return reply.reject(std::string(NO_RESULT));
  if (!*result) return reply.reject(std::string(result->error().word()));
  reply.resolve(rt::Json(**result));
}

// Which record job: the argument it reads, the word for a blank text, the
// prefix of its log line, and whether it first asks for a ticket.
struct RecordJob {
  std::string_view command;
  std::string_view argument;
  std::string_view blank_word;
  std::string_view log_prefix;
  bool mint;
};

constexpr RecordJob MINT{"kelvo_signin_mint", "access", "bad-token", "mint: ", true};
constexpr RecordJob ADOPT{"kelvo_signin_share", "ticket", "bad-ticket", "adopt: ", false};

JobResult store_session(const signin::SigninContext& context, const RecordJob& kind, const std::string& text) {
  std::string ticket = text;
  if (kind.mint) {
    auto minted = signin::request_ticket(context.client, text);  // the page's text exactly as sent
    if (!minted) return std::unexpected(signin::to_signin_error(minted.error()));
    ticket = std::move(*minted);
  }
  const auto session = signin::exchange_ticket(context.client, ticket);
  if (!session) return std::unexpected(signin::to_signin_error(session.error()));
  const auto record = signin::make_shared_record(session->user_id, session->refresh_token);
  if (!record) return std::unexpected(SigninError::no_vault());
  if (!signin::write_vault_record(context.identity, signin::serialize_shared_record(*record))) {
    return std::unexpected(SigninError::no_vault());
  }
  return true;
}

// mint_shared_record / adopt_shared_record: on the blocking pool.
JobResult record_job(const RecordJob& kind, const std::filesystem::path& dir, const std::string& text) {
  const signin::SigninContext context = signin::build_signin_context(dir);
  JobResult result = std::unexpected(SigninError::other(kind.blank_word));
  if (text.size() <= MAX_PAGE_TEXT && !signin::trim_unicode_space(text).empty()) {
    if (auto lock = signin::acquire_device_lock(context.dir, context.lock_wait)) {
      result = store_session(context, kind, text);
      signin::release_device_lock(*lock);  // before the log line and the answer
    } else {
      result = std::unexpected(SigninError::busy());
    }
  }
  signin_log(std::string(kind.log_prefix) + std::string(result ? "shared record written" : result.error().word()));
  return result;
}

void start_record_job(const RecordJob& kind, rt::Invoke& call) {
  auto text = call.args.text(kind.command, kind.argument);
  if (!text) return call.reply.reject(std::move(text.error()));
  if (!is_own_page(call)) return call.reply.reject(std::string(NOT_OWN_PAGE));
  if (!is_shared_signin_enabled()) return call.reply.resolve(rt::Json(false));
  run_job([&kind, dir = signin::resolve_signin_dir(), text = std::move(*text)] { return record_job(kind, dir, text); },
          [reply = call.reply](const std::optional<JobResult>& result) mutable { answer_job(reply, result); });
}

// forget_shared_record: on the blocking pool.
JobResult forget_job(const std::filesystem::path& dir) {
  const auto removed = signin::sign_out_everywhere(signin::build_signin_context(dir));
  if (removed) {
    signin_log(*removed ? "forget: record removed" : "forget: no record");
  } else {
    signin_log("forget: " + std::string(removed.error().word()));
  }
  return removed;
}

// The shared part of both forget commands: `done` gets false at once when
// shared sign-in is off, else the forget job's result.
void run_forget_job(std::function<void(std::optional<JobResult>)> done) {
  if (!is_shared_signin_enabled()) return done(JobResult(false));
  run_job([dir = signin::resolve_signin_dir()] { return forget_job(dir); }, std::move(done));
}

// After a sign-out that answered a boolean: this process takes the new stamp
// as seen (its own checks leave the window alone), then resets the window.
void reset_window(const rt::Window& window) {
  LAST_SEEN_SIGNOUT.exchange(signin::read_signed_out_at(signin::resolve_signin_dir()));
  signin_log("forget: this app clears its cookies now");
  (void)window.clear_website_data();
  (void)window.navigate(std::string(DEFAULT_PANEL_URL));
}

}  // namespace

void kelvo_signin_mint(rt::Invoke call) { start_record_job(MINT, call); }

void kelvo_signin_share(rt::Invoke call) { start_record_job(ADOPT, call); }

void kelvo_signin_forget(rt::Invoke call) {
  run_forget_job([reply = call.reply](const std::optional<JobResult>& result) mutable { answer_job(reply, result); });
}

void kelvo_signin_forget_here(rt::Invoke call) {
  if (!is_own_page(call)) return call.reply.reject(std::string(NOT_OWN_PAGE));
  run_forget_job([reply = call.reply, window = call.window](const std::optional<JobResult>& result) mutable {
    if (result && *result) reset_window(window);
    answer_job(reply, result);
  });
}

rt::Result<rt::Json> kelvo_signin_state(rt::Invoke& call) {
  if (!is_own_page(call)) return rt::fail(std::string(NOT_OWN_PAGE));
  bool signed_in = false;
  if (is_shared_signin_enabled()) {
    const auto record = signin::read_shared_record(signin::make_vault_identity());
    signed_in = record && record->has_value();
  }
  return rt::Json{{"signed_in", signed_in}};
}

}  // namespace kelvo
