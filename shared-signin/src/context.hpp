// Everything one shared sign-in operation needs, built afresh for each one.
#pragma once

#include <chrono>
#include <filesystem>

#include "signin/net/client.hpp"
#include "signin/vault.hpp"

namespace kelvo::signin {

// How long every operation waits for the device lock.
inline constexpr std::chrono::seconds SIGNIN_LOCK_WAIT{3};

struct SigninContext {
  VaultIdentity identity;
  std::filesystem::path dir;
  std::chrono::nanoseconds lock_wait;
  SigninClient client;
  // The one connection to the secret store that an operation's store
  // accesses may share (the start-up hand-off's do).
  VaultConnection vault{};
};

// A context for `dir`, its other fields made in this order: the identity
// (make_vault_identity), the client (build_signin_client), the 3 s wait.
SigninContext build_signin_context(std::filesystem::path dir);

// The same for the directory of resolve_signin_dir, resolved first.
SigninContext build_signin_context();

}  // namespace kelvo::signin
