#include "signin/error.hpp"

namespace kelvo::signin {

std::string_view SigninError::word() const {
  switch (kind) {
    case Busy:
      return "busy";
    case Refused:
      return "refused";
    case NoVault:
      return "no-vault";
    case Other:
      break;
  }
  return text;
}

SigninError to_signin_error(NetError error) {
  if (error == NetError::Refused) return SigninError::refused();
  return SigninError::other(net_error_word(error));
}

}  // namespace kelvo::signin
