// The shared record's secret-store item, against the harness's real
// gnome-keyring Secret Service. Every test uses an identity of its own.
#include <gtest/gtest.h>

#include <libsecret/secret.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "signin/record.hpp"
#include "signin/vault.hpp"
#include "support.hpp"

namespace {

using signin_it::stored_items;
using kelvo::signin::delete_vault_record;
using kelvo::signin::make_shared_record;
using kelvo::signin::read_shared_record;
using kelvo::signin::serialize_shared_record;
using kelvo::signin::VaultConnection;
using kelvo::signin::VaultIdentity;
using kelvo::signin::write_vault_record;

// Contains plus, slash and equals signs, which have to come through serialising and storing
// unchanged.
const std::string kToken = "refresh+token/0123456789=";

// The object path of the store's default collection.
std::string default_collection_path() {
  // Each step runs only if the one before it succeeded. A failure gives an empty path, which the
  // caller has to check for.
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  SecretCollection* collection =
      service ? secret_collection_for_alias_sync(service, "default", SECRET_COLLECTION_NONE, nullptr, &error) : nullptr;
  std::string path = collection ? g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection)) : "";
  if (collection) g_object_unref(collection);
  if (service) g_object_unref(service);
  if (error) g_error_free(error);
  return path;
}

// Another client's item for the same identity: the three finding attributes,
// its own "application" marker, and any secret bytes.
void store_foreign_item(const VaultIdentity& id, const std::string& bytes, const char* content_type) {
  GError* error = nullptr;
  // The session is what a secret is transferred through, so it is opened together with the
  // service.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  // A fatal assertion in a helper returns from the helper only. The calling test runs on, marked
  // as failed.
  ASSERT_NE(service, nullptr);
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, "default", SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr);
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(id.service.c_str()));
  g_hash_table_insert(attrs, const_cast<char*>("username"), const_cast<char*>(id.user.c_str()));
  g_hash_table_insert(attrs, const_cast<char*>("target"), const_cast<char*>("default"));
  // This marker differs from the one write_vault_record sets, which tells the two kinds of item
  // apart in the tests below.
  g_hash_table_insert(attrs, const_cast<char*>("application"), const_cast<char*>("another-client"));
  // The length is passed explicitly, so the bytes need not be text or end in a null.
  SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), content_type);
  // Created without the replace flag, so an item already stored for the identity stays and this
  // one is added beside it.
  SecretItem* item = secret_item_create_sync(collection, nullptr, attrs, "foreign", value, SECRET_ITEM_CREATE_NONE,
                                             nullptr, &error);
  EXPECT_NE(item, nullptr) << (error ? error->message : "");
  if (item) g_object_unref(item);
  if (error) g_error_free(error);
  secret_value_unref(value);
  g_hash_table_unref(attrs);
  g_object_unref(collection);
  g_object_unref(service);
}

TEST(SigninVault, WriteReadReplaceDelete) {
  REQUIRE_HARNESS();
  const auto id = signin_it::test_identity();
  const auto none = read_shared_record(id);
  // Results have two levels: the outer one says whether the store could be read, the inner one
  // whether it held a valid record.
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);

  const auto first = make_shared_record("user-1", kToken);
  ASSERT_TRUE(write_vault_record(id, serialize_shared_record(*first)));
  auto back = read_shared_record(id);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, *first);

  auto second = *first;
  second.refresh_token = "another-refresh-token~";
  // A fixed time makes the two records differ in more than the token, so the comparison below
  // shows that the whole record was replaced.
  second.updated_at = 42;
  ASSERT_TRUE(write_vault_record(id, serialize_shared_record(second)));
  back = read_shared_record(id);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, second);
  EXPECT_EQ(stored_items(id).size(), 1u) << "the secret is replaced, no second item";

  ASSERT_TRUE(delete_vault_record(id));
  back = read_shared_record(id);
  ASSERT_TRUE(back);
  EXPECT_FALSE(*back);
  EXPECT_TRUE(stored_items(id).empty());
  EXPECT_TRUE(delete_vault_record(id)) << "deleting a missing item succeeds";
}

// Pins down how an item looks in the store. Service, username and target are what other clients'
// items are found by, so changing one of them would part this code from items already stored.
TEST(SigninVault, ItemShape) {
  REQUIRE_HARNESS();
  const auto id = signin_it::test_identity();
  const std::string text = serialize_shared_record(*make_shared_record("u", kToken));
  ASSERT_TRUE(write_vault_record(id, text));
  const auto items = stored_items(id);
  ASSERT_EQ(items.size(), 1u);
  const auto& item = items[0];
  // at() throws if the attribute is missing, which ends the test as a failure.
  EXPECT_EQ(item.attributes.at("service"), id.service);
  EXPECT_EQ(item.attributes.at("username"), id.user);
  EXPECT_EQ(item.attributes.at("target"), "default");
  EXPECT_EQ(item.attributes.at("application"), "kelvo-shared-signin");
  EXPECT_EQ(item.secret, text);
  EXPECT_EQ(item.content_type, "text/plain");
  // Only the start of the label is fixed; whatever follows it may vary.
  EXPECT_TRUE(item.label.starts_with(id.user + "@" + id.service + ":default")) << item.label;
  const std::string collection = default_collection_path();
  ASSERT_FALSE(collection.empty());
  // The added slash makes sure the item lies below the collection, not in one whose path merely
  // begins with the same characters.
  EXPECT_TRUE(item.collection.starts_with(collection + "/")) << item.collection;
  ASSERT_TRUE(delete_vault_record(id));
}

TEST(SigninVault, StoredTextThatIsNotARecordReadsAsNone) {
  REQUIRE_HARNESS();
  // Each text breaks one thing on the way to a record: no text, no JSON, no members, an array one
  // element short, a token that is too short, and another version number.
  const std::string texts[] = {
      "",
      "not json",
      "{}",
      R"([1,"u",")" + kToken + R"("])",
      R"({"v":1,"user_id":"u","refresh_token":"short","updated_at":1})",
      R"({"v":2,"user_id":"u","refresh_token":")" + kToken + R"(","updated_at":1})",
  };
  for (const auto& text : texts) {
    // The counter in test_identity() gives every round a new identity, although the test name
    // stays the same.
    const auto id = signin_it::test_identity();
    // Writing accepts any text; whether it is a record is decided when it is read.
    ASSERT_TRUE(write_vault_record(id, text));
    const auto back = read_shared_record(id);
    ASSERT_TRUE(back) << "not a store failure: " << back.error();
    EXPECT_FALSE(*back) << text;
    EXPECT_EQ(stored_items(id).size(), 1u) << "the item stays";
    ASSERT_TRUE(delete_vault_record(id));
  }
  const auto id = signin_it::test_identity();
  // The same array as in the list above with its fourth element, updated_at, added. That makes it
  // a record, and the negative time is kept as it is.
  ASSERT_TRUE(write_vault_record(id, R"([1,"u",")" + kToken + R"(",-5])"));
  const auto array_form = read_shared_record(id);
  ASSERT_TRUE(array_form && *array_form) << "the array form reads";
  EXPECT_EQ((*array_form)->updated_at, -5);
  ASSERT_TRUE(delete_vault_record(id));
}

TEST(SigninVault, FindsAnotherClientsItemByTheThreeAttributes) {
  REQUIRE_HARNESS();
  const auto id = signin_it::test_identity();
  const std::string text = serialize_shared_record(*make_shared_record("shared-user", kToken));
  // The item carries another program's "application" value, so finding it shows that this
  // attribute plays no part in the lookup.
  store_foreign_item(id, text, "text/plain");
  const auto back = read_shared_record(id);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->user_id, "shared-user");

  const auto renewed = make_shared_record("shared-user", "renewed-token-0123456789");
  ASSERT_TRUE(write_vault_record(id, serialize_shared_record(*renewed)));
  auto items = stored_items(id);
  ASSERT_EQ(items.size(), 1u) << "the existing item's secret is replaced";
  // The marker is still the other client's: the write changed the secret and left the attributes
  // alone.
  EXPECT_EQ(items[0].attributes.at("application"), "another-client");
  EXPECT_EQ(items[0].secret, serialize_shared_record(*renewed));

  ASSERT_TRUE(delete_vault_record(id));
  EXPECT_TRUE(stored_items(id).empty());
}

// Two items of one identity (another program of the maker wrote the second):
// reading takes the valid record made last, whichever item the store lists
// first; writing leaves exactly one item; deleting removes both.
TEST(SigninVault, TwoItemsActAsOneConsistentSet) {
  REQUIRE_HARNESS();
  // Written out as text to control updated_at, which decides between two valid records.
  const std::string stale = R"({"v":1,"user_id":"u1","refresh_token":"stale-token-0123456789","updated_at":1000})";
  const std::string fresh = R"({"v":1,"user_id":"u1","refresh_token":"fresh-token-0123456789","updated_at":2000})";
  // Has the latest time of the three but a token that is too short. A reader that compared times
  // before checking validity would pick it and fail.
  const std::string broken = R"({"v":1,"user_id":"u1","refresh_token":"short","updated_at":9000})";
  struct Case {
    std::string ours;
    std::string foreign;
  };
  // Each pair appears both ways round, so neither the order of writing nor the owner of an item
  // can decide the outcome.
  const Case cases[] = {{stale, fresh}, {fresh, stale}, {broken, fresh}, {fresh, broken}};
  for (const auto& c : cases) {
    const auto id = signin_it::test_identity();
    ASSERT_TRUE(write_vault_record(id, c.ours));
    store_foreign_item(id, c.foreign, "text/plain");
    // Makes sure there really are two items; with only one, the checks below would prove nothing
    // about choosing between them.
    ASSERT_EQ(stored_items(id).size(), 2u);

    const auto back = read_shared_record(id);
    ASSERT_TRUE(back && *back) << c.ours;
    // With stale and fresh, 2000 beats 1000. With broken and fresh, the 9000 is passed over as
    // invalid and 2000 is taken again.
    EXPECT_EQ((*back)->refresh_token, "fresh-token-0123456789") << c.ours << " / " << c.foreign;
    EXPECT_EQ((*back)->updated_at, 2000);

    const auto renewed = make_shared_record("u1", "renewed-token-0123456789");
    ASSERT_TRUE(write_vault_record(id, serialize_shared_record(*renewed)));
    const auto items = stored_items(id);
    ASSERT_EQ(items.size(), 1u) << "one item remains";
    EXPECT_EQ(items[0].secret, serialize_shared_record(*renewed));
    const auto again = read_shared_record(id);
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->refresh_token, "renewed-token-0123456789");

    // The write left a single item, so a second one is added to give the delete two to remove.
    store_foreign_item(id, c.foreign, "text/plain");
    ASSERT_TRUE(delete_vault_record(id));
    EXPECT_TRUE(stored_items(id).empty());
  }
}

TEST(SigninVault, SecretThatIsNotUtf8IsAStoreError) {
  REQUIRE_HARNESS();
  const auto id = signin_it::test_identity();
  // The first two bytes can occur nowhere in UTF-8. Unlike readable text that is no record, which
  // reads as none, this makes the read itself fail.
  store_foreign_item(id, "\xff\xfe{}", "application/octet-stream");
  const auto back = read_shared_record(id);
  ASSERT_FALSE(back);
  EXPECT_FALSE(back.error().empty());
  // Deleting works although the secret cannot be read as text.
  ASSERT_TRUE(delete_vault_record(id));
}

// The session bus connections of this process, by unique name, as the bus
// itself tells them (a connection of the probe's own is left out).
std::set<std::string> own_bus_connections() {
  GError* error = nullptr;
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // A private connection, not the one GLib shares within the process: using the shared one could
  // keep open the very connection the tests want to see closed.
  GDBusConnection* probe = address ? g_dbus_connection_new_for_address_sync(
                                         address,
                                         static_cast<GDBusConnectionFlags>(
                                             G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                         nullptr, nullptr, &error)
                                   : nullptr;
  g_free(address);
  std::set<std::string> own;
  if (!probe) {
    // Recorded as a failure, because the empty set returned here would otherwise look like a
    // process without connections.
    ADD_FAILURE() << (error ? error->message : "no session bus");
    if (error) g_error_free(error);
    return own;
  }
  // Answers null on any error or after five seconds; the callers pass over such a reply.
  const auto bus_call = [&](const char* method, GVariant* args) {
    return g_dbus_connection_call_sync(probe, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  };
  if (GVariant* names = bus_call("ListNames", nullptr)) {
    GVariantIter* iter = nullptr;
    const char* name = nullptr;
    g_variant_get(names, "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &name)) {
      // Unique names start with a colon. The others are aliases of connections already listed and
      // would count them twice.
      if (name[0] != ':' || std::string(name) == g_dbus_connection_get_unique_name(probe)) continue;
      // A connection can go away between the listing and this question, and it is then left out.
      if (GVariant* pid = bus_call("GetConnectionUnixProcessID", g_variant_new("(s)", name))) {
        guint32 value = 0;
        g_variant_get(pid, "(u)", &value);
        if (value == static_cast<guint32>(::getpid())) own.insert(name);
        g_variant_unref(pid);
      }
    }
    g_variant_iter_free(iter);
    g_variant_unref(names);
  }
  g_object_unref(probe);
  return own;
}

// A record of `user` written, read back and deleted over `connection`.
void write_read_delete(const VaultIdentity& id, const VaultConnection& connection, const std::string& user) {
  // The connection is passed to all three calls; without it each would be an access on its own.
  ASSERT_TRUE(write_vault_record(id, serialize_shared_record(*make_shared_record(user, kToken)), connection));
  const auto back = read_shared_record(id, connection);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->user_id, user);
  ASSERT_TRUE(delete_vault_record(id, connection));
}

// The store accesses that share one VaultConnection make one connection to
// the bus between them; an access on its own keeps none after it. (The item
// is made by another process, and nothing is looked at after a change: once a
// process has changed an item, libsecret keeps its bus open for good, which
// would hide the difference.)
TEST(SigninVault, AccessesOfOneConnectionShareOneBusConnection) {
  REQUIRE_HARNESS();
  const auto id = signin_it::test_identity();
  const auto wait_until_none = [] {
    // The bus may notice a closed connection a little late, so this looks up to 100 times, 20 ms
    // apart, for about two seconds. The list is then read once more, so that a failure shows what
    // is still open.
    for (int i = 0; i < 100 && !own_bus_connections().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return own_bus_connections();
  };
  // "old" is not a record, so the reads below succeed without finding one, which is enough to make
  // them use the bus.
  ASSERT_EQ(signin_it::run({signin_it::helper_path(), "vault-write", id.service, id.user, "old"}).out, "ok\n");
  ASSERT_TRUE(read_shared_record(id));
  // Has to come before the first change made by this process, after which the set would no longer
  // become empty.
  EXPECT_EQ(wait_until_none(), std::set<std::string>{}) << "an access on its own";
  {
    const VaultConnection connection;
    ASSERT_TRUE(read_shared_record(id, connection));
    // Taken after a read, when the connection is certainly in use, as the reference for the check
    // after the changes.
    const std::set<std::string> first = own_bus_connections();
    EXPECT_EQ(first.size(), 1u);
    write_read_delete(id, connection, "user-1");
    // The bus does not hand out a unique name twice, so equal sets rule out a connection that was
    // closed and opened again.
    EXPECT_EQ(own_bus_connections(), first) << "the same connection all along";
  }
  // The write replaced the helper's item and the delete removed it, so nothing of either process
  // is left.
  EXPECT_TRUE(stored_items(id).empty());
}

// A connection opened ahead is the one its accesses then use; opening it
// again changes nothing.
TEST(SigninVault, AConnectionOpenedAheadIsTheOneItsAccessesUse) {
  REQUIRE_HARNESS();
  const auto id = signin_it::test_identity();
  const std::string text = serialize_shared_record(*make_shared_record("user-2", kToken));
  ASSERT_EQ(signin_it::run({signin_it::helper_path(), "vault-write", id.service, id.user, "old"}).out, "ok\n");
  {
    const VaultConnection connection;
    int calls = 0;
    // The callback has run by the time open() returns, since the count is checked straight away.
    ASSERT_TRUE(connection.open([&calls] { ++calls; }));
    EXPECT_EQ(calls, 1);
    // Taken before any store access, so the connection counted here comes from open() alone.
    const std::set<std::string> first = own_bus_connections();
    EXPECT_EQ(first.size(), 1u);
    ASSERT_TRUE(connection.open([&calls] { ++calls; }));
    EXPECT_EQ(calls, 2) << "the callback runs also when the connection is open already";
    // The first change by this process comes only after both calls of open() have been checked.
    write_read_delete(id, connection, "user-2");
    EXPECT_EQ(own_bus_connections(), first) << "the connection opened ahead all along";
  }
  EXPECT_TRUE(stored_items(id).empty());

  // Opened ahead with a record stored by another process: the read finds it.
  ASSERT_EQ(signin_it::run({signin_it::helper_path(), "vault-write", id.service, id.user, text}).out, "ok\n");
  // By the expected text, the callback ran once, the open succeeded and the read found a record. A
  // process of its own starts with no bus connection left from the accesses above.
  EXPECT_EQ(signin_it::run({signin_it::helper_path(), "vault-open-read", id.service, id.user}).out,
            "connected 1\nopen ok\nrecord\n");
  // Deleted by the helper as well, since no step after the block above removes this item.
  ASSERT_EQ(signin_it::run({signin_it::helper_path(), "vault-delete", id.service, id.user}).out, "ok\n");
}

// An open ahead that fails keeps nothing: the read after it answers what a
// read on its own answers.
TEST(SigninVault, AFailedOpenAheadLeavesTheReadsAnswer) {
  REQUIRE_HARNESS();
  const auto id = signin_it::test_identity();
  // Only the child gets this address; run() keeps its other variables, and this process still
  // talks to the harness's bus.
  const signin_it::Env no_bus{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
  // The answer of a plain read serves as the reference, so the test need not know the wording of
  // the error.
  const auto alone = signin_it::run({signin_it::helper_path(), "vault-read", id.service, id.user}, no_bus);
  ASSERT_TRUE(alone.out.starts_with("error ")) << alone.out;
  const auto ahead = signin_it::run({signin_it::helper_path(), "vault-open-read", id.service, id.user}, no_bus);
  // Store errors are reported in the output, not by the exit status, so any other status means the
  // helper itself broke down.
  EXPECT_EQ(ahead.status, 0) << ahead.err;
  EXPECT_TRUE(ahead.out.starts_with("connected 1\nopen error ")) << ahead.out;
  // The line feed in front makes the reference match from the start of a line, not as the tail of
  // a longer message. The output should look like "connected 1", "open error ..." and then the
  // same "error ..." line as the plain read.
  EXPECT_TRUE(ahead.out.ends_with("\n" + alone.out)) << ahead.out << " / " << alone.out;
}

TEST(SigninVault, NoReachableSecretServiceIsAnErrorText) {
  REQUIRE_HARNESS();
  const auto id = signin_it::test_identity();
  const signin_it::Env no_bus{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
  // Reading, writing and deleting are each tried, since every one has to report the missing
  // service by itself.
  const std::vector<std::vector<std::string>> probes = {
      {signin_it::helper_path(), "vault-read", id.service, id.user},
      {signin_it::helper_path(), "vault-write", id.service, id.user, "text"},
      {signin_it::helper_path(), "vault-delete", id.service, id.user},
  };
  for (const auto& probe : probes) {
    const auto result = signin_it::run(probe, no_bus);
    EXPECT_EQ(result.status, 0) << probe[1] << ": " << result.err;
    EXPECT_TRUE(result.out.starts_with("error ")) << probe[1] << ": " << result.out;
    // "error \n" is seven characters long, so at least one more has to stand between the space and
    // the line feed.
    EXPECT_GT(result.out.size(), std::string("error \n").size()) << "the error has a text";
  }
  // Checked from this process, which can still reach the store: the failed write must not have
  // left an item there.
  EXPECT_TRUE(stored_items(id).empty());
}

}  // namespace
