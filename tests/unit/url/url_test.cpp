// Cases the shell relies on, beyond the conformance table.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "url/url.hpp"

namespace {

using url::Url;

struct Parsed {
  const char* input;
  const char* href;
  const char* host;  // serialised host, no port
  std::optional<std::uint16_t> port;
};

class UrlParses : public testing::TestWithParam<Parsed> {};

TEST_P(UrlParses, GivesHrefHostAndPort) {
  const Parsed& c = GetParam();
  auto u = Url::parse(c.input);
  ASSERT_TRUE(u) << c.input << ": " << u.error();
  EXPECT_EQ(u->href(), c.href) << c.input;
  EXPECT_EQ(u->host(), c.host) << c.input;
  EXPECT_EQ(u->port(), c.port) << c.input;
}

INSTANTIATE_TEST_SUITE_P(
    Shell, UrlParses,
    testing::Values(
        // Scheme and host are lower-cased.
        Parsed{"HTTPS://APP.Kelvo.com/x", "https://app.kelvo.com/x", "app.kelvo.com", {}},
        // A trailing dot is part of the host and stays.
        Parsed{"https://app.kelvo.com./", "https://app.kelvo.com./", "app.kelvo.com.", {}},
        // Internationalised hosts become punycode, upper case folded first.
        Parsed{"https://BÜCHER.example/", "https://xn--bcher-kva.example/",
               "xn--bcher-kva.example", {}},
        Parsed{"https://b%C3%BCcher.example/", "https://xn--bcher-kva.example/",
               "xn--bcher-kva.example", {}},
        // Names libidn2 refuses under IDNA2008 but UTS #46 allows.
        Parsed{"https://\xE2\x98\x83.example/", "https://xn--n3h.example/", "xn--n3h.example", {}},
        Parsed{"https://\xF0\x9F\x98\x80.example/", "https://xn--e28h.example/",
               "xn--e28h.example", {}},
        Parsed{"https://ab--\xC3\xA7.example/", "https://xn--ab---3oa.example/",
               "xn--ab---3oa.example", {}},
        Parsed{"https://-\xC3\xA7.example/", "https://xn----6fa.example/", "xn----6fa.example", {}},
        // Default ports are dropped, others kept.
        Parsed{"https://app.kelvo.com:443/", "https://app.kelvo.com/", "app.kelvo.com", {}},
        Parsed{"https://app.kelvo.com:0443/", "https://app.kelvo.com/", "app.kelvo.com", {}},
        Parsed{"https://app.kelvo.com:80/", "https://app.kelvo.com:80/", "app.kelvo.com", 80},
        // IPv4 in every notation, IPv6 compressed.
        Parsed{"https://0x7f.1/", "https://127.0.0.1/", "127.0.0.1", {}},
        Parsed{"https://2130706433/", "https://127.0.0.1/", "127.0.0.1", {}},
        Parsed{"https://0177.0.0.01/", "https://127.0.0.1/", "127.0.0.1", {}},
        Parsed{"https://[0:0:0:0:0:0:0:1]:8443/", "https://[::1]:8443/", "[::1]", 8443},
        Parsed{"https://[1:0:0:2:0:0:0:3]/", "https://[1:0:0:2::3]/", "[1:0:0:2::3]", {}},
        // Outer C0 controls and spaces go, tabs and newlines anywhere go.
        Parsed{" \t\x01https://app.\nkelvo.com/a\tb\r\n \x1f", "https://app.kelvo.com/ab",
               "app.kelvo.com", {}},
        // Ill-formed UTF-8 becomes U+FFFD, then is percent-encoded.
        Parsed{"https://app.kelvo.com/\xFF?\xC3", "https://app.kelvo.com/%EF%BF%BD?%EF%BF%BD",
               "app.kelvo.com", {}},
        // Dot segments, encoded or not, are resolved.
        Parsed{"https://app.kelvo.com/a/b/%2e%2E/./c/.", "https://app.kelvo.com/a/c/",
               "app.kelvo.com", {}},
        Parsed{"file:///C|/x/../../..", "file:///C:/", "", {}}));

class UrlFails : public testing::TestWithParam<const char*> {};

TEST_P(UrlFails, WithAMessage) {
  auto u = Url::parse(GetParam());
  ASSERT_FALSE(u) << GetParam() << " parsed as " << u->href();
  EXPECT_FALSE(u.error().empty());
}

INSTANTIATE_TEST_SUITE_P(Shell, UrlFails,
                         testing::Values("https://app kelvo.com/",    // space in host
                                         "https://app%20kelvo.com/",  // encoded space too
                                         "https://app.kelvo.com:65536/",
                                         "https://app.kelvo.com:8a/",
                                         "https://user@/",           // credentials, no host
                                         "https:///",                // no host at all
                                         "https://1.2.3.4.5/",       // ends in a number
                                         "https://256.0.0.1/",
                                         "https://[::1/",
                                         "https://\xEF\xBF\xBD.example/",
                                         "https://%FF.example/",     // not UTF-8 once decoded
                                         "https://\xC3\xA7 a.example/",  // space beside IDNA
                                         "https://%C2%AD/",          // nothing left after IDNA
                                         "https://a\xE2\x80\x8D.example/",  // joiner out of context
                                         "/relative/without/base",
                                         ""));

TEST(Url, UserinfoAndPortOnHttps) {
  auto u = Url::parse("https://us%65r:p@ss w@app.kelvo.com:8443/p?q=1#top");
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(u->href(), "https://us%65r:p%40ss%20w@app.kelvo.com:8443/p?q=1#top");
  EXPECT_EQ(u->username(), "us%65r");
  EXPECT_EQ(u->password(), "p%40ss%20w");
  EXPECT_EQ(u->host(), "app.kelvo.com");
  EXPECT_EQ(u->host_with_port(), "app.kelvo.com:8443");
  EXPECT_EQ(u->port(), std::optional<std::uint16_t>(8443));
  EXPECT_EQ(u->port_text(), "8443");
  EXPECT_EQ(u->origin(), "https://app.kelvo.com:8443");
  EXPECT_EQ(u->href_without_fragment(), "https://us%65r:p%40ss%20w@app.kelvo.com:8443/p?q=1");
}

TEST(Url, EmptyQueryAndFragmentAreKeptButNotShown) {
  auto u = Url::parse("https://app.kelvo.com/?#");
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(u->href(), "https://app.kelvo.com/?#");
  EXPECT_TRUE(u->has_query());
  EXPECT_TRUE(u->has_fragment());
  EXPECT_EQ(u->search(), "");
  EXPECT_EQ(u->hash(), "");

  auto bare = Url::parse("https://app.kelvo.com/");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->has_query());
  EXPECT_FALSE(bare->has_fragment());
}

TEST(Url, RelativeResolutionAgainstAParsedBase) {
  auto base = Url::parse("https://app.kelvo.com/app/vireo?standalone=1#x");
  ASSERT_TRUE(base);
  struct Case {
    const char* input;
    const char* href;
  };
  for (const Case& c : {
           Case{"other", "https://app.kelvo.com/app/other"},
           Case{"../up", "https://app.kelvo.com/up"},
           Case{"?q", "https://app.kelvo.com/app/vireo?q"},
           Case{"#y", "https://app.kelvo.com/app/vireo?standalone=1#y"},
           Case{"//panel.kelvo.com", "https://panel.kelvo.com/"},
           Case{"\\\\panel.kelvo.com\\a", "https://panel.kelvo.com/a"},
           Case{"https:x", "https://app.kelvo.com/app/x"},  // same scheme: relative
           Case{"http:x", "http://x/"},  // another special scheme: an authority follows
       }) {
    auto u = Url::parse(c.input, &*base);
    ASSERT_TRUE(u) << c.input << ": " << u.error();
    EXPECT_EQ(u->href(), c.href) << c.input;
  }
}

TEST(Url, StringBaseThatFailsIsReported) {
  auto u = Url::parse("x", "not a url");
  ASSERT_FALSE(u);
  EXPECT_NE(u.error().find("base"), std::string::npos) << u.error();
}

TEST(Url, OpaquePathsAndSchemes) {
  auto mail = Url::parse("mailto:Someone@Example.com");
  ASSERT_TRUE(mail);
  EXPECT_TRUE(mail->has_opaque_path());
  EXPECT_FALSE(mail->has_host());
  EXPECT_FALSE(mail->is_special());
  EXPECT_EQ(mail->pathname(), "Someone@Example.com");
  EXPECT_EQ(mail->origin(), "null");

  auto custom = Url::parse("kelvo-app://Some.Host/p");
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->host(), "Some.Host");  // opaque hosts keep their case
  EXPECT_EQ(custom->origin(), "null");
}

TEST(Url, OriginOfBlobAndFileUrls) {
  struct Case {
    const char* input;
    const char* origin;
  };
  for (const Case& c : {
           Case{"blob:https://app.kelvo.com:8443/0b1c", "https://app.kelvo.com:8443"},
           Case{"blob:ftp://app.kelvo.com/x", "null"},
           Case{"blob:not-a-url", "null"},
           Case{"file:///etc/hosts", "null"},
           Case{"wss://app.kelvo.com/socket", "wss://app.kelvo.com"},
       }) {
    auto u = Url::parse(c.input);
    ASSERT_TRUE(u) << c.input << ": " << u.error();
    EXPECT_EQ(u->origin(), c.origin) << c.input;
  }
}

TEST(Url, DefaultPorts) {
  EXPECT_EQ(Url::default_port("https"), std::optional<std::uint16_t>(443));
  EXPECT_EQ(Url::default_port("ws"), std::optional<std::uint16_t>(80));
  EXPECT_EQ(Url::default_port("file"), std::nullopt);
  EXPECT_EQ(Url::default_port("gopher"), std::nullopt);
  EXPECT_TRUE(Url::is_special_scheme("file"));
  EXPECT_FALSE(Url::is_special_scheme("HTTPS"));  // schemes are compared lower-cased
}

}  // namespace
