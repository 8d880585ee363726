// Domain to ASCII for non-ASCII hosts.
//
// libidn2 does the UTS #46 mapping and then applies IDNA2008's own rules on
// top: it refuses symbols such as U+2603, labels with "--" in the third and
// fourth place or a leading or trailing hyphen, and labels or names longer
// than DNS allows. The URL Standard asks for none of those checks
// (CheckHyphens and VerifyDnsLength are off, validity is UTS #46's). So a
// name libidn2 refuses is handed to ICU's UTS #46 processor, which gives the
// final answer with exactly the URL Standard's options.
#include <idn2.h>
#include <unicode/uidna.h>

#include <memory>
#include <string>

#include "host.hpp"
#include "text.hpp"

namespace url::detail {

namespace {

// Errors of UTS #46 that the URL Standard switches off: CheckHyphens and
// VerifyDnsLength are false when not strict.
constexpr std::uint32_t kIgnoredIcuErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

const UIDNA* icu_uts46() {
  struct Closer {
    void operator()(UIDNA* p) const { uidna_close(p); }
  };
  static const std::unique_ptr<UIDNA, Closer> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                   UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &status);
    return std::unique_ptr<UIDNA, Closer>(U_SUCCESS(status) ? p : nullptr);
  }();
  return idna.get();
}

Result<std::string> icu_to_ascii(const std::string& domain) {
  const UIDNA* idna = icu_uts46();
  if (idna == nullptr) return std::unexpected("IDNA processor unavailable");
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                               out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::unexpected("invalid domain");
    if ((info.errors & ~kIgnoredIcuErrors) != 0) return std::unexpected("invalid domain");
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::unexpected("invalid domain");
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (is_ascii(domain)) {
    // An ASCII name maps to its lower case; its labels, "xn--" ones
    // included, are taken as they are.
    result = std::string(domain);
    ascii_lowercase(result);
  } else {
    const std::string input(domain);
    char* out = nullptr;
    const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(input.c_str()),
                                  reinterpret_cast<uint8_t**>(&out),
                                  IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (rc == IDN2_OK) {
      result = out;
      idn2_free(out);
    } else {
      auto icu = icu_to_ascii(input);
      if (!icu) return icu;
      result = std::move(*icu);
    }
  }
  if (result.empty()) return std::unexpected("domain is empty");
  return result;
}

}  // namespace url::detail
