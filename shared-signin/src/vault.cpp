#include "signin/vault.hpp"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <libsecret/secret.h>

#include "signin/text.hpp"

namespace kelvo::signin {
namespace {

struct GObjectUnref {
  void operator()(gpointer p) const noexcept { g_object_unref(p); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct HashTableUnref {
  void operator()(GHashTable* t) const noexcept { g_hash_table_unref(t); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct SecretValueUnref {
  void operator()(SecretValue* v) const noexcept { secret_value_unref(v); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

std::unexpected<std::string> store_error(GError* raw, std::string_view fallback) {
  ErrorPtr error(raw);
  return std::unexpected(error && error->message ? std::string(error->message) : std::string(fallback));
}

// The attributes of an identity's item: the three it is found by, and the
// client marker when `with_application` (only a new item gets it).
HashTablePtr item_attributes(const VaultIdentity& identity, bool with_application) {
  HashTablePtr attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  const auto add = [&](std::string_view name, std::string_view value) {
    g_hash_table_insert(attributes.get(), g_strndup(name.data(), name.size()), g_strndup(value.data(), value.size()));
  };
  add("service", identity.service);
  add("username", identity.user);
  add("target", VAULT_TARGET);
  if (with_application) add("application", VAULT_APPLICATION);
  return attributes;
}

// The items of one identity that a search of the default collection found;
// owns the list and its items.
class FoundItems {
 public:
  FoundItems() = default;
  explicit FoundItems(GList* list) : list_(list) {}
  FoundItems(FoundItems&& other) noexcept : list_(std::exchange(other.list_, nullptr)) {}
  FoundItems& operator=(FoundItems&&) = delete;
  ~FoundItems() { g_list_free_full(list_, g_object_unref); }

  std::vector<SecretItem*> all() const {
    std::vector<SecretItem*> items;
    for (GList* l = list_; l; l = l->next) items.push_back(SECRET_ITEM(l->data));
    return items;
  }

 private:
  GList* list_ = nullptr;
};

// One connection to the Secret Service and its default collection.
struct Store {
  GObjectPtr<SecretService> service;
  GObjectPtr<SecretCollection> collection;  // null when there is no default collection

  // `connected` runs once the bus connection is made or has failed.
  static std::expected<Store, std::string> open(const std::function<void()>& connected = {}) {
    GError* error = nullptr;
    Store store;
    // Made first when a caller waits for it: the store's session goes over
    // this process's session bus connection, held here until the service
    // holds it too.
    GObjectPtr<GDBusConnection> bus;
    if (connected) {
      bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
      connected();
    }
    store.service.reset(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                                 nullptr, &error));
    if (!store.service) return store_error(error, "cannot reach the secret store");
    store.collection.reset(secret_collection_for_alias_sync(store.service.get(), "default",
                                                            SECRET_COLLECTION_NONE, nullptr, &error));
    if (error) return store_error(error, "cannot open the default collection");
    return store;
  }

  // The items carrying the identity's "service", "username" and "target".
  std::expected<FoundItems, std::string> find(const VaultIdentity& identity, SecretSearchFlags flags) const {
    if (!collection) return FoundItems{};
    const HashTablePtr attributes = item_attributes(identity, false);
    GError* error = nullptr;
    GList* list = secret_collection_search_sync(collection.get(), nullptr, attributes.get(),
                                                static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL), nullptr,
                                                &error);
    if (error) {
      g_list_free_full(list, g_object_unref);
      return store_error(error, "cannot search the secret store");
    }
    return FoundItems(list);
  }
};

}  // namespace

struct VaultConnection::State {
  std::mutex mutex;  // held for the whole of each operation
  std::optional<Store> store;
};

VaultConnection::VaultConnection() : state_(std::make_shared<State>()) {}

namespace {

// Opens the store of `state` when it is not open yet; the caller holds the
// state's mutex. `connected` as for VaultConnection::open.
std::expected<void, std::string> ensure_open(VaultConnection::State& state,
                                             const std::function<void()>& connected = {}) {
  if (state.store) {
    if (connected) connected();
    return {};
  }
  auto opened = Store::open(connected);
  if (!opened) return std::unexpected(opened.error());
  state.store.emplace(std::move(*opened));
  return {};
}

// Runs `operation` with the open store of `state`, opening it first when it
// is not open yet; an open that fails is the operation's error.
template <class Operation>
auto with_store(VaultConnection::State& state, Operation operation) -> decltype(operation(std::declval<Store&>())) {
  std::lock_guard lock(state.mutex);
  if (auto opened = ensure_open(state); !opened) return std::unexpected(opened.error());
  return operation(*state.store);
}

}  // namespace

std::expected<void, std::string> VaultConnection::open(const std::function<void()>& connected) const {
  std::lock_guard lock(state_->mutex);
  return ensure_open(*state_, connected);
}

VaultIdentity make_vault_identity() { return VaultIdentity{std::string(VAULT_SERVICE), std::string(VAULT_USER)}; }

std::string VaultEntry::label() const {
  return identity_.user + "@" + identity_.service + ":" + std::string(VAULT_TARGET) + " (Kelvo shared sign-in)";
}

namespace {

// The secret of one found item as text.
std::expected<std::string, std::string> secret_text(SecretItem* item) {
  if (secret_item_get_locked(item)) return std::unexpected("the secret store item is locked");
  SecretValuePtr value(secret_item_get_secret(item));
  if (!value) {
    GError* error = nullptr;
    if (!secret_item_load_secret_sync(item, nullptr, &error)) return store_error(error, "cannot read the secret");
    value.reset(secret_item_get_secret(item));
    if (!value) return std::unexpected("the secret store item has no secret");
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  std::string text(bytes ? bytes : "", bytes ? length : 0);
  if (!is_valid_utf8(text)) return std::unexpected("the stored secret is not valid UTF-8");
  return text;
}

// Deletes every item of `items` from position `from` on.
std::expected<void, std::string> delete_items(const std::vector<SecretItem*>& items, std::size_t from) {
  for (std::size_t i = from; i < items.size(); ++i) {
    GError* error = nullptr;
    if (!secret_item_delete_sync(items[i], nullptr, &error)) return store_error(error, "cannot delete the secret");
  }
  return {};
}

// The secrets of the identity's items.
std::expected<std::vector<std::string>, std::string> get_secrets_from(Store& store, const VaultIdentity& identity) {
  auto found = store.find(identity, static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS));
  if (!found) return std::unexpected(found.error());
  std::vector<std::string> texts;
  for (SecretItem* item : found->all()) {
    auto text = secret_text(item);
    if (!text) return std::unexpected(text.error());
    texts.push_back(std::move(*text));
  }
  return texts;
}

// Makes `secret` the secret of the identity's one item; a new item is
// labelled `label`.
std::expected<void, std::string> set_secret_in(Store& store, const VaultIdentity& identity, std::string_view secret,
                                               const std::string& label) {
  if (!store.collection) return std::unexpected("the secret store has no default collection");
  auto found = store.find(identity, SECRET_SEARCH_UNLOCK);
  if (!found) return std::unexpected(found.error());

  SecretValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* error = nullptr;
  const std::vector<SecretItem*> items = found->all();
  if (!items.empty()) {
    // The first item takes the new secret and every other one goes, so that
    // exactly one item of the identity remains and no reader can pick up an
    // older record from a second item.
    if (!secret_item_set_secret_sync(items.front(), value.get(), nullptr, &error)) {
      return store_error(error, "cannot replace the secret");
    }
    return delete_items(items, 1);
  }

  const HashTablePtr attributes = item_attributes(identity, true);
  GObjectPtr<SecretItem> created(secret_item_create_sync(store.collection.get(), nullptr, attributes.get(),
                                                         label.c_str(), value.get(), SECRET_ITEM_CREATE_NONE,
                                                         nullptr, &error));
  if (!created) return store_error(error, "cannot create the secret store item");
  return {};
}

}  // namespace

std::expected<std::vector<std::string>, std::string> VaultEntry::get_secrets() const {
  return with_store(*connection_.state_, [this](Store& store) { return get_secrets_from(store, identity_); });
}

std::expected<void, std::string> VaultEntry::set_secret(std::string_view secret) const {
  return with_store(*connection_.state_,
                    [&](Store& store) { return set_secret_in(store, identity_, secret, label()); });
}

std::expected<void, std::string> VaultEntry::delete_item() const {
  return with_store(*connection_.state_, [this](Store& store) -> std::expected<void, std::string> {
    auto found = store.find(identity_, SECRET_SEARCH_UNLOCK);
    if (!found) return std::unexpected(found.error());
    // Every item of the identity goes: another client may have left a second
    // one under its own "application" marker.
    return delete_items(found->all(), 0);
  });
}

std::expected<VaultEntry, std::string> open_vault_entry(const VaultIdentity& identity,
                                                        const VaultConnection& connection) {
  if (identity.service.empty() || identity.user.empty()) {
    return std::unexpected("a secret store item needs a service and a user");
  }
  return VaultEntry(identity, connection);
}

std::expected<void, std::string> write_vault_record(const VaultIdentity& identity, std::string_view text,
                                                    const VaultConnection& connection) {
  auto entry = open_vault_entry(identity, connection);
  if (!entry) return std::unexpected(entry.error());
  return entry->set_secret(text);
}

std::expected<void, std::string> delete_vault_record(const VaultIdentity& identity,
                                                     const VaultConnection& connection) {
  auto entry = open_vault_entry(identity, connection);
  if (!entry) return std::unexpected(entry.error());
  return entry->delete_item();
}

std::expected<std::optional<SharedRecord>, std::string> read_shared_record(const VaultIdentity& identity,
                                                                          const VaultConnection& connection) {
  auto entry = open_vault_entry(identity, connection);
  if (!entry) return std::unexpected(entry.error());
  auto texts = entry->get_secrets();
  if (!texts) return std::unexpected(texts.error());
  // Another program of the maker may have left a second item: the valid
  // record made last wins, whatever order the store lists the items in.
  std::optional<SharedRecord> newest;
  for (const std::string& text : *texts) {
    auto record = parse_shared_record(text);
    if (record && (!newest || record->updated_at > newest->updated_at)) newest = std::move(record);
  }
  return newest;
}

}  // namespace kelvo::signin
