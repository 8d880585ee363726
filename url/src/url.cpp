/*
 * Turns a URL string into its parts with a state machine and writes them back as a normalised
 * string. Url::parse cleans the input and hands it to a Parser, whose run() feeds one byte at a
 * time to step(). The states gather text in buffer_, store it in url_ and pick the next state,
 * stepping back when that state must see the same byte again. With a base URL, the relative and
 * file states copy its parts as needed. At the end serialise() stores the full text in href_, and
 * the getters read the finished parts.
 */
#include "url/url.hpp"

#include <array>
#include <utility>

#include "host.hpp"
#include "text.hpp"

namespace url {

namespace {

using detail::EncodeSet;

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> port;
};

// "file" is special yet has no port, so default_port() gives nullopt for it just as for an unknown
// scheme; is_special_scheme() tells the two apart.
constexpr std::array<SpecialScheme, 6> kSpecialSchemes{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

// The cast matters where char is signed: bytes from 0x80 up would be negative and count as
// controls.
bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Strips leading and trailing C0 controls and spaces, drops tabs and
// newlines, and repairs ill-formed UTF-8.
std::string clean_input(std::string_view input) {
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  // Repair comes after the tabs and newlines are gone, because dropping one can join a split
  // character: C3 09 A9 becomes the valid C3 A9, where repairing first would give two U+FFFD.
  if (!detail::is_ascii(out)) out = detail::repair_utf8(out);
  return out;
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && detail::is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot(std::string_view s) { return s == "." || detail::iequals(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || detail::iequals(s, ".%2e") || detail::iequals(s, "%2e.") ||
         detail::iequals(s, "%2e%2e");
}

}  // namespace

// Holds the state of one parse and serves for one run() call, which moves url_ out. `base_` may be
// null and is not owned, so the base must outlive the parser. A state that has used buffer_ clears
// it before the next component, except for a drive letter found in place of a file host.
class Parser {
 public:
  Parser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  Result<Url> run();

 private:
  enum class State {
    kSchemeStart,
    kScheme,
    kNoScheme,
    kSpecialRelativeOrAuthority,
    kPathOrAuthority,
    kRelative,
    kRelativeSlash,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kAuthority,
    kHost,
    kPort,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
  };

  // Input bytes are 0 to 255, so -1 cannot collide with one, not even with a NUL byte.
  static constexpr int kEof = -1;

  int at(std::size_t i) const {
    return i < input_.size() ? static_cast<unsigned char>(input_[i]) : kEof;
  }
  // The code points after the current one.
  std::string_view remaining() const {
    return pointer_ + 1 < input_.size() ? std::string_view(input_).substr(pointer_ + 1)
                                        : std::string_view();
  }
  // The code points from the current one on.
  std::string_view rest() const {
    return pointer_ < input_.size() ? std::string_view(input_).substr(pointer_)
                                    : std::string_view();
  }
  bool special() const { return Url::is_special_scheme(url_.scheme_); }
  // Steps back one code point, so the next round sees the current one again.
  void back() { --pointer_; }

  // Drops the last segment for ".." and relative references. For "file" a lone drive stays: ["C:",
  // "a"] becomes ["C:"], and a second call changes nothing.
  void shorten_path() {
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
      return;
    }
    if (!path.empty()) path.pop_back();
  }

  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  // On '?' or '#', starts an empty query or fragment and moves there.
  bool begin_query_or_fragment(int c) {
    // The empty string is not the same as unset: "foo:/p?" keeps its '?' in href, "foo:/p" has
    // none. At kEof the result is false, so callers test for that separately.
    if (c == '?') {
      url_.query_ = "";
      state_ = State::kQuery;
    } else if (c == '#') {
      url_.fragment_ = "";
      state_ = State::kFragment;
    } else {
      return false;
    }
    return true;
  }

  Result<void> step(int c);

  std::string input_;
  const Url* base_;
  Url url_;
  State state_ = State::kSchemeStart;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  // Wraps around on purpose: back() at 0 makes the next round start at 0.
  std::size_t pointer_ = 0;
};

// The loop also runs a round at kEof, which lets the current state flush its buffer. When that
// round steps back, the index no longer meets the exit test and the new state gets its own kEof
// round. The first failing step ends the parse.
Result<Url> Parser::run() {
  for (;; ++pointer_) {
    const int c = at(pointer_);
    if (auto r = step(c); !r) return std::unexpected(r.error());
    // back() may have stepped before the start; the increment brings it to 0.
    if (pointer_ != static_cast<std::size_t>(-1) && pointer_ >= input_.size()) break;
  }
  url_.serialise();
  return std::move(url_);
}

Result<void> Parser::step(int c) {
  const auto fail = [](const char* why) { return std::unexpected(std::string(why)); };
  // At kEof this cast gives a meaningless byte, so ch may be used only after c is known not to be
  // kEof.
  const char ch = static_cast<char>(c);
  // A function, not a value: the relative state sets the scheme first.
  const auto slash_like = [&] { return c == '/' || (special() && c == '\\'); };
  switch (state_) {
    case State::kSchemeStart:
      if (c != kEof && detail::is_ascii_alpha(ch)) {
        buffer_.push_back(detail::ascii_lower(ch));
        state_ = State::kScheme;
      } else {
        state_ = State::kNoScheme;
        back();
      }
      break;

    case State::kScheme:
      if (c != kEof && (detail::is_ascii_alphanumeric(ch) || c == '+' || c == '-' || c == '.')) {
        buffer_.push_back(detail::ascii_lower(ch));
      } else if (c == ':') {
        url_.scheme_ = std::move(buffer_);
        buffer_.clear();
        if (url_.scheme_ == "file") {
          state_ = State::kFile;
        } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
          // "http:x" with an http base is relative to it; with an https base the schemes differ
          // and x is read as a host.
          state_ = State::kSpecialRelativeOrAuthority;
        } else if (special()) {
          state_ = State::kSpecialAuthoritySlashes;
        } else if (remaining().starts_with('/')) {
          state_ = State::kPathOrAuthority;
          ++pointer_;
        } else {
          // An opaque path is one string held in path_[0]; pathname() and the kOpaquePath state
          // rely on that element.
          url_.opaque_path_ = true;
          url_.path_.assign(1, std::string());
          state_ = State::kOpaquePath;
        }
      } else {
        // It was no scheme after all, as in "img/a": everything is read again from the start,
        // since the increment in run() turns this index into 0.
        buffer_.clear();
        state_ = State::kNoScheme;
        pointer_ = static_cast<std::size_t>(-1);
      }
      break;

    case State::kNoScheme:
      // A base with an opaque path has no segments to resolve against, so only a reference
      // starting with '#' works with it.
      if (base_ == nullptr || (base_->opaque_path_ && c != '#')) {
        return fail("relative URL without a base");
      } else if (base_->opaque_path_ && c == '#') {
        url_.scheme_ = base_->scheme_;
        url_.opaque_path_ = true;
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        url_.fragment_ = "";
        state_ = State::kFragment;
      } else {
        state_ = base_->scheme_ != "file" ? State::kRelative : State::kFile;
        back();
      }
      break;

    case State::kSpecialRelativeOrAuthority:
      if (c == '/' && remaining().starts_with('/')) {
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        ++pointer_;
      } else {
        state_ = State::kRelative;
        back();
      }
      break;

    case State::kPathOrAuthority:
      if (c == '/') {
        state_ = State::kAuthority;
      } else {
        state_ = State::kPath;
        back();
      }
      break;

    case State::kRelative:
      // Must come before slash_like(), which treats a backslash as a slash only for special
      // schemes.
      url_.scheme_ = base_->scheme_;
      if (slash_like()) {
        state_ = State::kRelativeSlash;
      } else {
        // Starts from the whole base and then cuts back. An empty or '#' reference keeps the
        // base's query, '?' replaces it, and other text drops it with the last segment: base /a/b
        // with "c" gives /a/c.
        copy_authority_from_base();
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        if (!begin_query_or_fragment(c) && c != kEof) {
          url_.query_.reset();
          shorten_path();
          state_ = State::kPath;
          back();
        }
      }
      break;

    case State::kRelativeSlash:
      if (special() && (c == '/' || c == '\\')) {
        state_ = State::kSpecialAuthorityIgnoreSlashes;
      } else if (c == '/') {
        state_ = State::kAuthority;
      } else {
        copy_authority_from_base();
        state_ = State::kPath;
        back();
      }
      break;

    case State::kSpecialAuthoritySlashes:
      state_ = State::kSpecialAuthorityIgnoreSlashes;
      if (c == '/' && remaining().starts_with('/')) {
        ++pointer_;
      } else {
        back();
      }
      break;

    case State::kSpecialAuthorityIgnoreSlashes:
      if (c != '/' && c != '\\') {
        state_ = State::kAuthority;
        back();
      }
      break;

    case State::kAuthority:
      // The last '@' ends the credentials. For "a@b@h" the first stores "a"; the second finds "b",
      // puts "%40" back in front, and the user name becomes "a%40b".
      if (c == '@') {
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        for (char b : buffer_) {
          if (b == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          detail::percent_encode_append(password_token_seen_ ? url_.password_ : url_.username_,
                                        std::string_view(&b, 1), EncodeSet::kUserinfo);
        }
        buffer_.clear();
      } else if (c == kEof || slash_like() || c == '?' || c == '#') {
        if (at_sign_seen_ && buffer_.empty()) return fail("credentials without a host");
        pointer_ -= buffer_.size() + 1;
        buffer_.clear();
        state_ = State::kHost;
      } else {
        buffer_.push_back(ch);
      }
      break;

    case State::kHost:
      // Inside brackets a colon belongs to an IPv6 address such as [::1] and does not start the
      // port.
      if (c == ':' && !inside_brackets_) {
        if (buffer_.empty()) return fail("missing host");
        auto host = detail::parse_host(buffer_, !special());
        if (!host) return std::unexpected(host.error());
        url_.host_ = std::move(*host);
        buffer_.clear();
        state_ = State::kPort;
      } else if (c == kEof || slash_like() || c == '?' || c == '#') {
        back();
        // Only special schemes refuse an empty host at this point; for others the empty text goes
        // to parse_host() as an opaque host.
        if (special() && buffer_.empty()) return fail("missing host");
        auto host = detail::parse_host(buffer_, !special());
        if (!host) return std::unexpected(host.error());
        url_.host_ = std::move(*host);
        buffer_.clear();
        state_ = State::kPathStart;
      } else {
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_.push_back(ch);
      }
      break;

    case State::kPort:
      if (c != kEof && detail::is_ascii_digit(ch)) {
        buffer_.push_back(ch);
      } else if (c == kEof || slash_like() || c == '?' || c == '#') {
        if (!buffer_.empty()) {
          std::uint32_t port = 0;
          for (char d : buffer_) {
            port = port * 10 + static_cast<std::uint32_t>(d - '0');
            // Checking after each digit keeps the sum small: at most 65535 * 10 + 9 is computed,
            // so the 32-bit value cannot overflow however many digits follow.
            if (port > 65535) return fail("port out of range");
          }
          const auto value = static_cast<std::uint16_t>(port);
          // The scheme's default is stored as no port at all, so "https" with 443 serialises the
          // same as without it.
          if (Url::default_port(url_.scheme_) == value) {
            url_.port_.reset();
          } else {
            url_.port_ = value;
          }
          buffer_.clear();
        }
        state_ = State::kPathStart;
        back();
      } else {
        return fail("invalid port");
      }
      break;

    case State::kFile:
      url_.scheme_ = "file";
      // Present but empty, so that a file URL without a host still gets its "//".
      url_.host_ = "";
      if (c == '/' || c == '\\') {
        state_ = State::kFileSlash;
      } else if (base_ != nullptr && base_->scheme_ == "file") {
        url_.host_ = base_->host_;
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        if (!begin_query_or_fragment(c) && c != kEof) {
          url_.query_.reset();
          if (!starts_with_windows_drive_letter(rest())) {
            shorten_path();
          } else {
            url_.path_.clear();
          }
          state_ = State::kPath;
          back();
        }
      } else {
        state_ = State::kPath;
        back();
      }
      break;

    case State::kFileSlash:
      if (c == '/' || c == '\\') {
        state_ = State::kFileHost;
      } else {
        if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          // Keeps the base's drive: "/x" against the path C:/a/b gives C:/x, unless the reference
          // names a drive itself.
          if (!starts_with_windows_drive_letter(rest()) && !base_->path_.empty() &&
              is_normalized_windows_drive_letter(base_->path_[0])) {
            url_.path_.push_back(base_->path_[0]);
          }
        }
        state_ = State::kPath;
        back();
      }
      break;

    case State::kFileHost:
      if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
        back();
        if (is_windows_drive_letter(buffer_)) {
          // The buffer stays: the path state takes it as the first segment.
          state_ = State::kPath;
        } else if (buffer_.empty()) {
          url_.host_ = "";
          state_ = State::kPathStart;
        } else {
          auto host = detail::parse_host(buffer_, !special());
          if (!host) return std::unexpected(host.error());
          url_.host_ = (*host == "localhost") ? std::string() : std::move(*host);
          buffer_.clear();
          state_ = State::kPathStart;
        }
      } else {
        buffer_.push_back(ch);
      }
      break;

    case State::kPathStart:
      if (special()) {
        // Special URLs get a path even when none was written: at kEof the path state then adds one
        // empty segment, which prints as "/". Other schemes may keep an empty path.
        state_ = State::kPath;
        if (c != '/' && c != '\\') back();
      } else if (!begin_query_or_fragment(c) && c != kEof) {
        state_ = State::kPath;
        if (c != '/') back();
      }
      break;

    case State::kPath:
      if (c == kEof || slash_like() || c == '?' || c == '#') {
        if (is_double_dot(buffer_)) {
          shorten_path();
          // A dot segment at the very end leaves an empty segment, hence a trailing slash:
          // "/a/b/.." becomes ["a", ""], printed as "/a/".
          if (!slash_like()) url_.path_.emplace_back();
        } else if (is_single_dot(buffer_)) {
          if (!slash_like()) url_.path_.emplace_back();
        } else {
          if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) {
            buffer_[1] = ':';
          }
          url_.path_.push_back(std::move(buffer_));
        }
        buffer_.clear();
        begin_query_or_fragment(c);
      } else {
        detail::percent_encode_append(buffer_, std::string_view(&ch, 1), EncodeSet::kPath);
      }
      break;

    case State::kOpaquePath:
      if (begin_query_or_fragment(c)) break;
      // A space stays raw unless it stands directly before '?' or '#'. Spaces at the end of the
      // input were already stripped by clean_input().
      if (c == ' ') {
        const std::string_view next = remaining();
        url_.path_[0] += (next.starts_with('?') || next.starts_with('#')) ? "%20" : " ";
      } else if (c != kEof) {
        detail::percent_encode_append(url_.path_[0], std::string_view(&ch, 1),
                                      EncodeSet::kC0Control);
      }
      break;

    case State::kQuery:
      // A further '?' is ordinary query text. The query is encoded in one go at its end, where
      // special schemes also escape the apostrophe.
      if (c == '#' || c == kEof) {
        detail::percent_encode_append(*url_.query_, buffer_,
                                      special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
        buffer_.clear();
        begin_query_or_fragment(c);
      } else {
        buffer_.push_back(ch);
      }
      break;

    case State::kFragment:
      if (c != kEof) {
        detail::percent_encode_append(*url_.fragment_, std::string_view(&ch, 1),
                                      EncodeSet::kFragment);
      }
      break;
  }
  return {};
}

// href_ is a cached copy, so it has to be rebuilt after any change to the parts.
void Url::serialise() {
  href_ = href_without_fragment();
  if (fragment_) {
    href_ += '#';
    href_ += *fragment_;
  }
}

Result<Url> Url::parse(std::string_view input, const Url* base) {
  return Parser(clean_input(input), base).run();
}

Result<Url> Url::parse(std::string_view input, std::string_view base) {
  auto parsed_base = parse(base);
  if (!parsed_base) return std::unexpected("invalid base URL: " + parsed_base.error());
  return parse(input, &*parsed_base);
}

std::optional<std::uint16_t> Url::default_port(std::string_view scheme) {
  for (const auto& s : kSpecialSchemes) {
    if (s.name == scheme) return s.port;
  }
  return std::nullopt;
}

bool Url::is_special_scheme(std::string_view scheme) {
  for (const auto& s : kSpecialSchemes) {
    if (s.name == scheme) return true;
  }
  return false;
}

const std::string& Url::href() const { return href_; }
std::string Url::scheme() const { return scheme_; }
std::string Url::protocol() const { return scheme_ + ":"; }
std::string Url::username() const { return username_; }
std::string Url::password() const { return password_; }
bool Url::has_host() const { return host_.has_value(); }
std::string Url::host() const { return host_.value_or(std::string()); }

std::string Url::host_with_port() const {
  if (!host_) return {};
  if (!port_) return *host_;
  return *host_ + ":" + std::to_string(*port_);
}

std::optional<std::uint16_t> Url::port() const { return port_; }
std::string Url::port_text() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::pathname() const {
  if (opaque_path_) return path_.empty() ? std::string() : path_[0];
  std::string out;
  for (const auto& segment : path_) {
    out += '/';
    out += segment;
  }
  return out;
}

// An empty query gives an empty string here although href keeps the '?'; has_query() tells it from
// an unset one.
std::string Url::search() const {
  return (query_ && !query_->empty()) ? "?" + *query_ : std::string();
}
std::string Url::query() const { return query_.value_or(std::string()); }
bool Url::has_query() const { return query_.has_value(); }
std::string Url::hash() const {
  return (fragment_ && !fragment_->empty()) ? "#" + *fragment_ : std::string();
}
std::string Url::fragment() const { return fragment_.value_or(std::string()); }
bool Url::has_fragment() const { return fragment_.has_value(); }
bool Url::has_opaque_path() const { return opaque_path_; }
bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string Url::href_without_fragment() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += host_with_port();
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Keeps "web+demo:/.//not-a-host/" from reading back as a host.
    out += "/.";
  }
  out += pathname();
  if (query_) {
    out += '?';
    out += *query_;
  }
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // The path of a blob URL is itself parsed as a URL. The recursion ends after one level,
    // because the inner scheme has to be http or https.
    auto inner = parse(pathname());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" ||
      scheme_ == "wss") {
    return scheme_ + "://" + host_with_port();
  }
  return "null";
}

}  // namespace url
