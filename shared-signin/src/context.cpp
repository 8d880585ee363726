#include "signin/context.hpp"

#include "signin/dir.hpp"

namespace kelvo::signin {

SigninContext build_signin_context(std::filesystem::path dir) {
  VaultIdentity identity = make_vault_identity();
  SigninClient client = build_signin_client();
  return SigninContext{std::move(identity), std::move(dir), SIGNIN_LOCK_WAIT, std::move(client)};
}

SigninContext build_signin_context() { return build_signin_context(resolve_signin_dir()); }

}  // namespace kelvo::signin
