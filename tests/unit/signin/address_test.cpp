/*
 * Checks how sign-in addresses are taken apart and put together. One step cuts the path, query and
 * fragment out of an address as plain text, and another percent-encodes such a path into the next
 * parameter of the session URL. The last test parses a built URL to confirm that the encoded
 * values stay inside the query.
 */
#include <gtest/gtest.h>

#include <url/url.hpp>

#include "signin/net/client.hpp"
#include "signin/url/address.hpp"

namespace {

using kelvo::signin::build_session_url;
using kelvo::signin::extract_url_path;
using kelvo::signin::PANEL_BASE_URL;
using kelvo::signin::percent_encode;

TEST(PercentEncode, UnreservedCopiedEverythingElseEncoded) {
  struct Case {
    std::string in, out;
  };
  // Encoding works on bytes, with upper-case hex: the arrow's three UTF-8 bytes become three
  // groups. The last input gives its length, because it starts with a NUL.
  const Case cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"/", "%2F"},
      {"?", "%3F"},
      {"&", "%26"},
      {" ", "%20"},
      {"=+%#", "%3D%2B%25%23"},
      {"\xC3\xA9", "%C3%A9"},
      {"\xE2\x86\x92", "%E2%86%92"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

TEST(ExtractUrlPath, PathQueryAndFragmentOfTheText) {
  const std::string base(PANEL_BASE_URL);
  struct Case {
    std::string in, out;
  };
  // The host part ends at the first slash, question mark or hash, and a run of slashes right after
  // it shrinks to one, so ///a gives /a while the later pair in /a//b stays. Without a scheme, the
  // text before the first slash is taken as the host: h/a gives /a.
  const Case cases[] = {
      {base + "/app/vireo?standalone=1", "/app/vireo?standalone=1"},
      {base, "/"},
      {base + "?x=1", "/?x=1"},
      {base + "#top", "/#top"},
      {base + "//a//b", "/a//b"},
      {base + "///a", "/a"},
      {"/a/b", "/a/b"},
      {"h/a", "/a"},
      {"h", "/"},
      {"", "/"},
      {base + "/a://b", "/a://b"},
      {"  " + base + "/p?q#f \n", "/p?q#f"},
      {"\xC2\xA0" + base + "/x\xE2\x80\x83", "/x"},
      {base + "/a/../b?c#d", "/a/../b?c#d"},  // nothing is normalised
      {base + ":8443/x", "/x"},
      {"https://user:pw@host/p", "/p"},
      {"mailto:a@b?subject=x", "/?subject=x"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_url_path(c.in), c.out) << c.in;
}

TEST(SessionUrl, TicketAndNextArePercentEncoded) {
  EXPECT_EQ(build_session_url("T0", "/app/vireo?x=1"),
            std::string(PANEL_BASE_URL) + "/api/sso/session?ticket=T0&next=%2Fapp%2Fvireo%3Fx%3D1");
  // An ampersand left bare in next would end the parameter early, so it becomes %26.
  EXPECT_EQ(build_session_url("a+b/c=", "/app/vireo?standalone=1&sv=1.0.0.11"),
            std::string(PANEL_BASE_URL) +
                "/api/sso/session?ticket=a%2Bb%2Fc%3D&next=%2Fapp%2Fvireo%3Fstandalone%3D1%26sv%3D1.0.0.11");
  EXPECT_EQ(build_session_url("", "/"), std::string(PANEL_BASE_URL) + "/api/sso/session?ticket=&next=%2F");
}

TEST(SessionUrl, ParsesOnThePanelHost) {
  const auto parsed = url::Url::parse(build_session_url("tick et&x", "/p?q=1#f"));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->scheme(), "https");
  EXPECT_EQ(parsed->host(), kelvo::signin::PANEL_HOST);
  EXPECT_EQ(parsed->pathname(), "/api/sso/session");
  EXPECT_EQ(parsed->search(), "?ticket=tick%20et%26x&next=%2Fp%3Fq%3D1%23f");
  // The hash in the next value was encoded as %23, so the parser finds no fragment.
  EXPECT_FALSE(parsed->has_fragment());
}

}  // namespace
