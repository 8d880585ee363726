// Failures of the shared sign-in operations, each with the one word that
// pages and logs see.
#pragma once

#include <string>
#include <string_view>

#include "signin/net/client.hpp"

namespace kelvo::signin {

struct SigninError {
  enum Kind {
    Busy,     // "busy": the device lock was not taken
    Refused,  // "refused": a server call was refused
    NoVault,  // "no-vault": the secret store failed, or the server's answer makes no valid record
    Other,    // a fixed text: "bad-token", "bad-ticket", "unavailable", "bad-reply"
  };
  Kind kind;
  std::string text;  // the fixed text of Other; empty otherwise

  static SigninError busy() { return {Busy, {}}; }
  static SigninError refused() { return {Refused, {}}; }
  static SigninError no_vault() { return {NoVault, {}}; }
  static SigninError other(std::string_view fixed_text) { return {Other, std::string(fixed_text)}; }

  // "busy", "refused", "no-vault", or the fixed text.
  std::string_view word() const;

  friend bool operator==(const SigninError&, const SigninError&) = default;
};

// Refused -> Refused; Unavailable -> Other "unavailable"; BadReply -> Other "bad-reply".
SigninError to_signin_error(NetError error);

}  // namespace kelvo::signin
