// The secret-store item that holds the shared record, over the freedesktop
// Secret Service (libsecret).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "signin/record.hpp"

namespace kelvo::signin {

// Where the record lives in the store.
struct VaultIdentity {
  std::string service;
  std::string user;

  friend bool operator==(const VaultIdentity&, const VaultIdentity&) = default;
};

inline constexpr std::string_view VAULT_SERVICE = "org.kelvo.desktop.signin";
inline constexpr std::string_view VAULT_USER = "shared";
// The item's attributes: "service", "username", "target" (always "default")
// and "application" (this client's marker). Items are found by the first
// three only, in the store's default collection.
inline constexpr std::string_view VAULT_TARGET = "default";
inline constexpr std::string_view VAULT_APPLICATION = "kelvo-shared-signin";

// The identity every program of the maker uses: service
// "org.kelvo.desktop.signin", user "shared".
VaultIdentity make_vault_identity();

// The connection to the Secret Service (the bus connection and the store's
// session) that a few store operations in a row share, such as those of one
// start-up hand-off. It opens at the first operation that needs it and closes
// when the last copy goes; an open that fails is tried again by the next
// operation, so each operation fails or succeeds as on a connection of its
// own. Copies share the connection; its operations run one at a time. A
// default-made connection used for one operation is exactly that operation's
// own connection.
class VaultConnection {
 public:
  VaultConnection();

  // Opens the connection now, as its first operation would; a connection
  // already open stays as it is. `connected` runs once the bus connection
  // is made or has failed, before the store's session is opened: from then
  // on opening starts no thread. A failed open keeps nothing, so the next
  // operation answers as it would have without it.
  std::expected<void, std::string> open(const std::function<void()>& connected = {}) const;

  struct State;

 private:
  friend class VaultEntry;
  std::shared_ptr<State> state_;
};

// A handle on the store item of one identity; the item need not exist. Each
// operation goes over `connection`, which a handle made without one has for
// itself alone. Errors are the store client's message.
class VaultEntry {
 public:
  explicit VaultEntry(VaultIdentity identity, VaultConnection connection = {})
      : identity_(std::move(identity)), connection_(std::move(connection)) {}

  const VaultIdentity& identity() const noexcept { return identity_; }

  // The secrets of every item of the identity, as text (none when there is
  // no item); an error when any of them cannot be read.
  std::expected<std::vector<std::string>, std::string> get_secrets() const;
  // Creates the item, or replaces the secret of the existing one and deletes
  // any further item of the identity, so that exactly one remains.
  std::expected<void, std::string> set_secret(std::string_view secret) const;
  // Deletes every item of the identity; success too when there is none.
  std::expected<void, std::string> delete_item() const;

  // The label a new item gets.
  std::string label() const;

 private:
  VaultIdentity identity_;
  VaultConnection connection_;
};

// The handle of `identity`'s item over `connection`, or the error message
// when the identity cannot name an item (an empty service or user).
std::expected<VaultEntry, std::string> open_vault_entry(const VaultIdentity& identity,
                                                        const VaultConnection& connection = {});

// Stores `text` as the item's secret.
std::expected<void, std::string> write_vault_record(const VaultIdentity& identity, std::string_view text,
                                                    const VaultConnection& connection = {});

// Deletes the item; a missing item counts as success.
std::expected<void, std::string> delete_vault_record(const VaultIdentity& identity,
                                                     const VaultConnection& connection = {});

// The stored record: of every item of the identity, the valid record
// (parse_shared_record) with the newest `updated_at`; nothing when there is
// no item or none holds a valid record; the error text when the store fails.
std::expected<std::optional<SharedRecord>, std::string> read_shared_record(const VaultIdentity& identity,
                                                                          const VaultConnection& connection = {});

}  // namespace kelvo::signin
