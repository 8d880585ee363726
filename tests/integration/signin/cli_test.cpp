// The command-line modes as a user runs them: the shell binary (or, until it
// exists, a driver that runs the same start-up step), the real store item of
// the shared record, the harness panel server. These tests share the one
// real store item, so ctest runs them one at a time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "cli_modes.hpp"
#include "signin/clock.hpp"
#include "signin/record.hpp"
#include "signin/stamp.hpp"
#include "signin/vault.hpp"
#include "support.hpp"
#include "test_support.hpp"

namespace {

using namespace std::chrono_literals;
using kelvo::signin::make_vault_identity;
using kelvo::signin::read_signed_out_at;
namespace fs = std::filesystem;
namespace panel = signin_it::panel;

std::string shell_binary() {
  const char* bin = std::getenv("KELVO_SHELL_BIN");
  // An empty variable counts as unset. The null test has to come first, because the second test
  // reads through the pointer.
  return bin && *bin ? bin : SIGNIN_CLI_DRIVER;
}

// Each test gets a new fixture object and so its own temporary directory, but the vault record
// outlives the test. It is therefore deleted both before and after, and every test starts signed
// out.
class CommandLineModes : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_HARNESS();
    ASSERT_TRUE(kelvo::signin::delete_vault_record(make_vault_identity()));
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp was skipped or failed, so the variable is checked
    // again here. Without it a run outside the harness would delete the user's real record.
    if (std::getenv("HARNESS_DIR")) (void)kelvo::signin::delete_vault_record(make_vault_identity());
  }

  signin_it::RunResult run(const std::vector<std::string>& args, signin_it::Env env = {}) {
    std::vector<std::string> argv{shell_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    // emplace leaves an existing key alone, so a test that passes its own KELVO_SIGNIN_DIR keeps
    // it.
    env.emplace("KELVO_SIGNIN_DIR", dir().string());
    return signin_it::run(argv, env);
  }

  // Stores a valid shared record with a refresh token no other test uses.
  std::string store_record() {
    const std::string token = "cli-refresh-token-" + signin_it::unique_name("t");
    const auto record = kelvo::signin::make_shared_record("cli-user", token);
    EXPECT_TRUE(record);
    EXPECT_TRUE(kelvo::signin::write_vault_record(make_vault_identity(), serialize_shared_record(*record)));
    return token;
  }

  // True only when the read succeeds and finds a record; a read error and an empty store both give
  // false.
  bool has_record() const {
    const auto r = kelvo::signin::read_shared_record(make_vault_identity());
    return r && *r;
  }

  // Picks out requests by the token in the raw body text. Tokens are unique to a test, so logouts
  // sent by other tests don't match.
  std::vector<nlohmann::json> logouts_with(const std::string& token) const {
    std::vector<nlohmann::json> out;
    for (const auto& r : panel::requests_to("/api/auth/logout")) {
      if (r["body"].get<std::string>().find(token) != std::string::npos) out.push_back(r);
    }
    return out;
  }

  // Only the parent exists at first. Tests can thus check whether a mode creates this directory,
  // and a test that puts a file in it must create it first.
  fs::path dir() const { return tmp_.path() / "signin"; }

 private:
  signin_test::TempDir tmp_;
};

TEST_F(CommandLineModes, StateFollowsTheStoredRecord) {
  auto result = run({"--kelvo-signin-state"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "shared sign-in: signed out\n");
  EXPECT_EQ(result.err, "");

  store_record();
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--kelvo-signin-state"}, {"https://app.kelvo.com/app/vireo", "x", "--kelvo-signin-state"}}) {
    result = run(args, {{"KELVO_SHARED_SIGNIN", "0"}});  // the modes do not ask the switch
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "shared sign-in: signed in\n");
    EXPECT_EQ(result.err, "");
  }
  EXPECT_FALSE(fs::exists(dir())) << "the state mode creates nothing";

  // An item that is present but can't be parsed reads as signed out, not as an error.
  ASSERT_TRUE(kelvo::signin::write_vault_record(make_vault_identity(), "not a record"));
  result = run({"--kelvo-signin-state"});
  EXPECT_EQ(result.out, "shared sign-in: signed out\n");
}

TEST_F(CommandLineModes, SignOutRemovesTheRecordAndTellsTheServer) {
  const std::string token = store_record();
  fs::create_directories(dir());
  // Puts the old stamp a minute ahead of the clock, so writing the current time would move it
  // backwards. With a clock of 1000000 the file holds 1060000, and the sign-out must leave
  // 1060001.
  const auto future = kelvo::signin::now_ms() + 60'000;
  signin_test::write_file(dir() / "signed-out-at", std::to_string(future) + "\n");

  const auto result = run({"https://app.kelvo.com/app/vireo", "--kelvo-signout"}, {{"KELVO_SHARED_SIGNIN", "0"}});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "shared sign-in: signed out (record removed)\n");
  EXPECT_EQ(result.err, "");

  EXPECT_FALSE(has_record());
  const auto logouts = logouts_with(token);
  ASSERT_EQ(logouts.size(), 1u);
  // Compares the body as text, so key order and spacing count too.
  EXPECT_EQ(logouts[0]["body"], R"({"everywhere":true,"refreshToken":")" + token + R"("})");
  EXPECT_EQ(logouts[0]["host"], "app.kelvo.com");
  EXPECT_EQ(logouts[0]["headers"]["user-agent"], "KelvoDesktop-Signin/0.1.0");
  EXPECT_EQ(read_signed_out_at(dir()), future + 1) << "the stamp grows";
  EXPECT_FALSE(fs::exists(dir() / "device.lock"));
}

TEST_F(CommandLineModes, SignOutWithoutARecord) {
  // Taken before the child starts, so a stamp written during the run can't be smaller.
  const auto before = kelvo::signin::now_ms();
  const auto result = run({"--kelvo-signout"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "shared sign-in: signed out (no record)\n");
  EXPECT_EQ(result.err, "");
  EXPECT_GE(read_signed_out_at(dir()), before);
  struct stat st {};
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so those must be
  // clear as well.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(CommandLineModes, SignOutWhileAnotherProcessHoldsTheLock) {
  store_record();
  // The 8 s hold outlasts the sign-out's wait, which is at least 3 s. Waiting for "held" makes
  // sure the holder has the lock before the sign-out tries for it.
  signin_it::Child holder({signin_it::helper_path(), "hold", dir().string(), "8000"});
  ASSERT_EQ(holder.read_line(10s), "held");
  const auto start = std::chrono::steady_clock::now();
  const auto result = run({"--kelvo-signout"});
  EXPECT_GE(signin_it::seconds_since(start), 3.0);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "shared sign-in: sign-out failed (busy)\n");
  // A busy sign-out changes nothing: the record stays and no stamp is written.
  EXPECT_TRUE(has_record());
  EXPECT_FALSE(fs::exists(dir() / "signed-out-at"));
}

TEST_F(CommandLineModes, NoSecretService) {
  // Points the child at a bus socket that doesn't exist. The state mode still answers with status
  // 0, while sign-out must report failure. The test's own environment is unchanged, so TearDown
  // can still reach the store.
  const signin_it::Env no_bus{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
  auto result = run({"--kelvo-signin-state"}, no_bus);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "shared sign-in: signed out\n");
  EXPECT_EQ(result.err, "");

  result = run({"--kelvo-signout"}, no_bus);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "shared sign-in: sign-out failed (no-vault)\n");
  EXPECT_FALSE(fs::exists(dir() / "signed-out-at"));
}

TEST_F(CommandLineModes, BothFlagsPrintTheStateAndKeepTheRecord) {
  const std::string token = store_record();
  // The sign-out flag comes first on purpose: the state mode wins whatever the order.
  const auto result = run({"--kelvo-signout", "--kelvo-signin-state"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "shared sign-in: signed in\n");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(has_record());
  EXPECT_TRUE(logouts_with(token).empty());
  EXPECT_FALSE(fs::exists(dir() / "signed-out-at"));
}

// Calls the function in this process without the fixture, so it needs no harness. An empty
// optional means that no mode was asked for.
TEST(CommandLineFlags, OnlyWholeExactElementsStartAMode) {
  const std::vector<std::vector<std::string>> not_modes = {
      {},
      {"kelvo-vireo"},
      {"kelvo-vireo", "--KELVO-SIGNOUT"},
      {"kelvo-vireo", "--kelvo-signout=1"},
      {"kelvo-vireo", "--kelvo-signoutx"},
      {"kelvo-vireo", "-kelvo-signout"},
      {"kelvo-vireo", "--kelvo-signin-State"},
      {"kelvo-vireo", "--kelvo-signin-state "},
      {"kelvo-vireo", "https://app.kelvo.com/app/vireo?--kelvo-signout"},
  };
  for (const auto& args : not_modes) EXPECT_EQ(kelvo::run_command_line_modes(args), std::nullopt);
}

TEST_F(CommandLineModes, FlagAsTheProgramNameCounts) {
  // The program name is one of the elements looked at, as at start-up.
  testing::internal::CaptureStdout();
  const auto status = kelvo::run_command_line_modes({"--kelvo-signin-state"});
  // Ends the capture as well as returning the text, so later test output goes to the real stdout
  // again.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "shared sign-in: signed out\n");
  EXPECT_EQ(status, 0);
}

}  // namespace
