#include <optional>

#include "signin.hpp"
#include "signin/context.hpp"
#include "signin/dir.hpp"
#include "signin/lock.hpp"
#include "signin/net/calls.hpp"
#include "signin/record.hpp"
#include "signin/stamp.hpp"
#include "signin/url/address.hpp"
#include "signin/vault.hpp"

namespace kelvo {
namespace {

// Why the hand-off did not happen; the word ends the log line.
enum class HandoffOutcome { NoRecord = 0, Refused = 1, Offline = 2, Busy = 3, NoVault = 4 };

std::string_view outcome_word(HandoffOutcome outcome) {
  switch (outcome) {
    case HandoffOutcome::NoRecord: return "no-record";
    case HandoffOutcome::Refused: return "refused";
    case HandoffOutcome::Offline: return "offline";
    case HandoffOutcome::Busy: return "busy";
    case HandoffOutcome::NoVault: return "no-vault";
  }
  return "offline";
}

// A refusal forgets the stored record; every other server failure keeps it.
HandoffOutcome server_failure(const signin::SigninContext& context, signin::NetError error) {
  if (error != signin::NetError::Refused) return HandoffOutcome::Offline;
  (void)signin::delete_vault_record(context.identity, context.vault);  // a failure leaves the outcome as it is
  return HandoffOutcome::Refused;
}

// Steps under the device lock: record, refresh, renewed record, store,
// ticket, address. The caller holds the lock for the whole sequence.
std::expected<std::string, HandoffOutcome> renew_and_ticket(const signin::SigninContext& context,
                                                            const std::string& start_url) {
  const auto stored = signin::read_shared_record(context.identity, context.vault);
  if (!stored) return std::unexpected(HandoffOutcome::NoVault);
  if (!*stored) return std::unexpected(HandoffOutcome::NoRecord);

  const auto renewed = signin::refresh_session(context.client, (*stored)->refresh_token);
  if (!renewed) return std::unexpected(server_failure(context, renewed.error()));

  // The user id stays the stored one; the access token is only for the ticket.
  const auto record = signin::make_shared_record((*stored)->user_id, renewed->refresh_token);
  if (!record) return std::unexpected(HandoffOutcome::NoVault);
  if (!signin::write_vault_record(context.identity, signin::serialize_shared_record(*record), context.vault)) {
    return std::unexpected(HandoffOutcome::NoVault);
  }

  const auto ticket = signin::request_ticket(context.client, renewed->access_token);
  if (!ticket) return std::unexpected(server_failure(context, ticket.error()));
  return signin::build_session_url(*ticket, signin::extract_url_path(start_url));
}

}  // namespace

std::string hand_off_shared_session(const std::string& start_url, const signin::VaultConnection& vault) {
  if (!is_shared_signin_enabled()) {
    signin_log("start: off");
    return start_url;
  }
  signin::SigninContext context = signin::build_signin_context(signin::resolve_signin_dir());
  context.vault = vault;
  // From here on only a newer stamp makes the signed-out check act, whatever
  // the hand-off's outcome. The directory is first made as the lock leaves it,
  // so that this is the stamp the later checks read.
  signin::prepare_signin_dir(context.dir);
  LAST_SEEN_SIGNOUT.exchange(signin::read_signed_out_at(context.dir));

  std::expected<std::string, HandoffOutcome> address = std::unexpected(HandoffOutcome::Busy);
  if (auto lock = signin::acquire_device_lock(context.dir, context.lock_wait)) {
    address = renew_and_ticket(context, start_url);
    signin::release_device_lock(*lock);
  }
  if (!address) {
    signin_log("start: own sign-in (" + std::string(outcome_word(address.error())) + ")");
    return start_url;
  }
  signin_log("start: shared session \u2192 ticket hand-off");
  return std::move(*address);
}

}  // namespace kelvo
