// Sign-out everywhere with a real secret store, panel server and lock
// holders. Each test has its own store identity, directory and routes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <thread>

#include "signin/clock.hpp"
#include "signin/record.hpp"
#include "signin/signout.hpp"
#include "signin/stamp.hpp"
#include "support.hpp"
#include "test_support.hpp"

namespace {

using namespace std::chrono_literals;
using kelvo::signin::make_shared_record;
using kelvo::signin::read_shared_record;
using kelvo::signin::read_signed_out_at;
using kelvo::signin::serialize_shared_record;
using kelvo::signin::sign_out_everywhere;
using kelvo::signin::SigninContext;
using kelvo::signin::SigninError;
using kelvo::signin::write_vault_record;
namespace fs = std::filesystem;
namespace panel = signin_it::panel;

// The counter in unique_name() makes every token differ, for example "refresh-token-t-812-3" for
// pid 812 and counter 3, so a logout body matched in one test cannot come from another.
std::string unique_token() { return "refresh-token-" + signin_it::unique_name("t"); }

// Members are initialised in the order they are declared, and the context's directory is built
// from tmp.path(), so tmp has to stay ahead of context. The "signin" directory is only named here,
// not created; tests that need it beforehand create it themselves.
struct World {
  signin_test::TempDir tmp;
  std::string prefix;
  SigninContext context;

  // Delegating lets one prefixed_client() call supply both values, so logouts() looks under the
  // same prefix the client posts to.
  World() : World(signin_it::prefixed_client()) {}
  explicit World(signin_it::PrefixedClient pc)
      : prefix(pc.prefix),
        context{signin_it::test_identity(), tmp.path() / "signin", kelvo::signin::SIGNIN_LOCK_WAIT,
                std::move(pc.client)} {}

  // Throws when make_shared_record refuses the token. A failed write only marks the test as
  // failed, and the token is still returned.
  std::string store_record(const std::string& token) {
    const auto record = make_shared_record("user-7", token);
    if (!record) throw std::invalid_argument("not a valid refresh token: " + token);
    EXPECT_TRUE(write_vault_record(context.identity, serialize_shared_record(*record)));
    return token;
  }
  // False means either that no valid record is there or that the read itself failed.
  bool has_record() const {
    const auto r = read_shared_record(context.identity);
    return r && *r;
  }
  std::vector<nlohmann::json> logouts() const { return panel::requests_to(prefix + "/api/auth/logout"); }
};

TEST(SignOutEverywhere, RecordRefusedByTheServerIsStillRemoved) {
  REQUIRE_HARNESS();
  World w;
  const auto token = w.store_record(unique_token());
  panel::route(w.prefix + "/api/auth/logout", 401, "");
  // Read before the sign-out so that it is a lower bound for the stamp.
  const auto before = kelvo::signin::now_ms();
  const auto result = sign_out_everywhere(w.context);
  ASSERT_TRUE(result);
  // The value tells whether a record was there to sign out, not whether the server agreed: it is
  // true here despite the 401.
  EXPECT_TRUE(*result);
  EXPECT_FALSE(w.has_record());
  const auto logouts = w.logouts();
  ASSERT_EQ(logouts.size(), 1u);
  // The body is compared as text, so key order and spacing count. The token can be pasted in
  // unescaped because it holds only letters, digits and hyphens.
  EXPECT_EQ(logouts[0]["body"], R"({"everywhere":true,"refreshToken":")" + token + R"("})");
  EXPECT_GE(read_signed_out_at(w.context.dir), before);
  EXPECT_FALSE(fs::exists(w.context.dir / "device.lock")) << "the lock is given back";
}

TEST(SignOutEverywhere, UnreachableServerDoesNotStopIt) {
  REQUIRE_HARNESS();
  signin_test::TempDir tmp;
  // Built by hand instead of through World, whose client would reach the panel server.
  SigninContext context{signin_it::test_identity(), tmp.path(), 3s,
                        kelvo::signin::SigninClient(kelvo::signin::signin_client_settings(), "https://127.0.0.2:1")};
  ASSERT_TRUE(write_vault_record(context.identity,
                                 serialize_shared_record(*make_shared_record("u", "refresh-token-0123456789"))));
  const auto result = sign_out_everywhere(context);
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  // The read is checked in two steps, unlike has_record(), so a store failure cannot pass for a
  // removed record.
  const auto left = read_shared_record(context.identity);
  ASSERT_TRUE(left);
  EXPECT_FALSE(*left);
  EXPECT_GT(read_signed_out_at(tmp.path()), 0);
}

TEST(SignOutEverywhere, NoRecordSendsNothingAndStillStamps) {
  REQUIRE_HARNESS();
  World w;
  const auto before = kelvo::signin::now_ms();
  const auto result = sign_out_everywhere(w.context);
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  EXPECT_TRUE(w.logouts().empty());
  const auto stamp = read_signed_out_at(w.context.dir);
  EXPECT_GE(stamp, before);
  // Together with the line above this brackets the stamp between two clock readings.
  EXPECT_LE(stamp, kelvo::signin::now_ms());
  EXPECT_EQ(signin_test::read_file(w.context.dir / "signed-out-at"), std::to_string(stamp) + "\n");
}

TEST(SignOutEverywhere, InvalidStoredTextIsDeletedWithoutALogout) {
  REQUIRE_HARNESS();
  World w;
  // Valid JSON but without a refresh token, so there is nothing a logout could send.
  ASSERT_TRUE(write_vault_record(w.context.identity, R"({"v":1,"user_id":"u"})"));
  const auto result = sign_out_everywhere(w.context);
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  EXPECT_TRUE(w.logouts().empty());
  // Looks at the raw items, because a record read would also answer "none" if the invalid text
  // were still stored.
  EXPECT_TRUE(signin_it::stored_items(w.context.identity).empty()) << "the item itself is gone";
}

TEST(SignOutEverywhere, StampOnlyGrows) {
  REQUIRE_HARNESS();
  World w;
  fs::create_directories(w.context.dir);
  // One hour ahead in milliseconds, so the clock cannot catch up during the test.
  const auto future = kelvo::signin::now_ms() + 3'600'000;
  signin_test::write_file(w.context.dir / "signed-out-at", std::to_string(future) + "\n");
  ASSERT_TRUE(sign_out_everywhere(w.context));
  // With the stored stamp ahead of the clock, the next one is the old value plus one: future + 1
  // here, future + 2 after the second sign-out.
  EXPECT_EQ(read_signed_out_at(w.context.dir), future + 1);
  ASSERT_TRUE(sign_out_everywhere(w.context));
  EXPECT_EQ(read_signed_out_at(w.context.dir), future + 2) << "back-to-back sign-outs write different stamps";
}

TEST(SignOutEverywhere, StampThatCannotBeWrittenIsIgnored) {
  REQUIRE_HARNESS();
  World w;
  // A directory under the stamp's name makes the write fail even for root, which permission bits
  // would not.
  fs::create_directories(w.context.dir / "signed-out-at");
  w.store_record(unique_token());
  const auto result = sign_out_everywhere(w.context);
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  EXPECT_FALSE(w.has_record());
  EXPECT_TRUE(fs::is_directory(w.context.dir / "signed-out-at"));
}

TEST(SignOutEverywhere, BusyLockChangesNothing) {
  REQUIRE_HARNESS();
  World w;
  w.store_record(unique_token());
  signin_it::Child holder({signin_it::helper_path(), "hold", w.context.dir.string(), "6000"});
  // Waiting for this line ensures the other process has the lock before the sign-out starts;
  // otherwise the sign-out could get it first.
  ASSERT_EQ(holder.read_line(10s), "held");
  const auto start = std::chrono::steady_clock::now();
  const auto result = sign_out_everywhere(w.context);
  // Shows that the sign-out waited for the lock and did not give up at once.
  EXPECT_GE(signin_it::seconds_since(start), 3.0);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), SigninError::busy());
  EXPECT_EQ(result.error().word(), "busy");
  EXPECT_TRUE(w.has_record());
  EXPECT_TRUE(w.logouts().empty());
  EXPECT_FALSE(fs::exists(w.context.dir / "signed-out-at"));
  // A busy sign-out leaves the record in place, so the test removes it from the store itself.
  ASSERT_TRUE(kelvo::signin::delete_vault_record(w.context.identity));
}

TEST(SignOutEverywhere, ForeignDirectoryIsBusyAndTouchesNothing) {
  REQUIRE_HARNESS();
  // Only a privileged process may give a directory away, so other users skip the test.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a directory to another user";
  World w;
  w.store_record(unique_token());
  fs::create_directories(w.context.dir);
  ASSERT_EQ(::chown(w.context.dir.c_str(), 65534, 65534), 0);
  const auto result = sign_out_everywhere(w.context);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().word(), "busy");
  EXPECT_TRUE(w.has_record());
  EXPECT_TRUE(w.logouts().empty());
  // The refusal comes before a lock file is made in the foreign directory.
  EXPECT_FALSE(fs::exists(w.context.dir / "device.lock"));
  ASSERT_TRUE(kelvo::signin::delete_vault_record(w.context.identity));
}

}  // namespace
