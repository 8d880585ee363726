/*
 * Receives an installer from a page as base64 text and builds it up as a file under the temporary
 * directory. begin_download creates the file and records its path, its identity (device and inode)
 * and its owner in the slot; append_download_chunk then reopens it by name for each piece and
 * writes only if the identity still matches. Take, copy and cancel read or end that state for the
 * same owner. Name cleaning, decoding and file creation run before the slot's lock is taken, while
 * appending and removing run under it. Creating, appending and removing go through a folder
 * descriptor that open_download_folder has checked.
 */
#include "downloads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "os_text.hpp"
#include "unique_fd.hpp"

namespace kelvo {

namespace fs = std::filesystem;

namespace {

// Counted after cleaning and with the extension included; a name of exactly 128 bytes still
// passes.
constexpr std::size_t MAX_NAME_BYTES = 128;

bool is_name_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// Only `text` is folded to lower case, so `suffix` must already be lower case: "Setup.EXE" matches
// ".exe", but nothing would match ".EXE".
bool ends_with_lower(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// Symbol values of the standard alphabet; the markers are never below 64.
constexpr std::uint8_t SKIP = 0x40;  // tab, line feed, carriage return, space
constexpr std::uint8_t PAD = 0x41;   // '=' ends the text
constexpr std::uint8_t BAD = 0x80;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> t{};
  // Zero is the value of 'A', so entries left at zero would decode stray bytes as that letter.
  // Starting from BAD refuses every byte not named below.
  for (auto& v : t) v = BAD;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  t['\t'] = t['\n'] = t['\r'] = t[' '] = SKIP;
  t['='] = PAD;
  return t;
}

constexpr std::array<std::uint8_t, 256> DECODE = make_decode_table();

// Writes the 24 bits of `v` as three bytes, most significant first, plus one
// byte of no meaning after them.
inline void store_group(std::uint8_t* o, std::uint32_t v) {
  // The shift moves the three bytes to the top of the word, and the swap puts them first in memory
  // on a little-endian machine. For v = 0x4D616E the bytes stored are 4D 61 6E 00: "Man" and the
  // spare one.
  std::uint32_t word = v << 8;
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
  std::memcpy(o, &word, sizeof word);
}

rt::Status fail_errno(int err) { return rt::fail(os_error_text(err)); }

constexpr int REFUSED = EACCES;

// Opens a download folder after checking that it is a real directory of this
// user that nobody else may write to; creates it 0700 first when `create`.
rt::Result<UniqueFd> open_download_folder(const fs::path& folder, bool create) {
  if (create) {
    std::error_code ec;
    // Only the parents are made here. The folder itself is left to mkdir, which sets its mode to
    // 0700.
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
    if (ec) return rt::fail(os_error_text(ec.value()));
    // An existing entry is no failure here, because the open and the checks below decide whether
    // it may be used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return rt::fail(os_error_text(errno));
  }
  // The checks below run on this descriptor and callers open files relative to it, so the folder
  // that was checked is the one used, even if its path is later made to name something else.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    const int err = errno;
    // A link or something other than a directory in the folder's place.
    return rt::fail(os_error_text(err == ELOOP || err == ENOTDIR ? REFUSED : err));
  }
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return rt::fail(os_error_text(errno));
  // Mode 0755 passes and 0775 does not, since the group could then replace files in the folder.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return rt::fail(os_error_text(REFUSED));
  return dir;
}

// An inode number is unique only within its device, so both are kept.
StagedIdentity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// A write may take fewer bytes than asked, so the loop goes on from where it stopped. A zero
// return becomes an error, or the loop might never end. After a failure, the bytes already written
// stay in the file.
rt::Status write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno);
    }
    if (n == 0) return fail_errno(EIO);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Appends to the staged file of a slot whose lock the caller holds.
rt::Status append_to_staged(const SlotFields& fields, const std::vector<std::uint8_t>& bytes) {
  const fs::path& path = *fields.path;
  auto dir = open_download_folder(path.parent_path(), false);
  if (!dir) return rt::fail(std::move(dir.error()));
  // Without O_CREAT, a staged file that has been deleted is an error rather than a new file
  // holding only the later chunks.
  UniqueFd file(::openat(dir->get(), path.filename().c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return fail_errno(errno);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail_errno(errno);
  // Another file put in the staged file's place since begin.
  if (!S_ISREG(st.st_mode) || identity_of(st) != fields.staged) return fail_errno(REFUSED);
  if (auto written = write_all(file.get(), bytes.data(), bytes.size()); !written) return written;
  // Closed by hand because an error reported at close must fail the chunk too.
  if (const int err = file.close(); err != 0) return fail_errno(err);
  return {};
}

}  // namespace

// The order of the steps matters: cut, filter, trim, then check the ending. "C:\dl\..My Setup
// (1).EXE" becomes "..My Setup (1).EXE", "..MySetup1.EXE" and at last "MySetup1.EXE". A bare
// ".exe" is trimmed to "exe" and refused as an unsupported kind.
rt::Result<std::string> sanitize_installer_name(std::string_view raw) {
  const std::size_t cut = raw.find_last_of("/\\");
  const std::string_view part = cut == std::string_view::npos ? raw : raw.substr(cut + 1);
  std::string name;
  name.reserve(part.size());
  for (const char c : part)
    if (is_name_byte(static_cast<unsigned char>(c))) name.push_back(c);
  const std::size_t first = name.find_first_not_of('.');
  // Also true when no byte survived the filter.
  if (first == std::string::npos) return rt::fail("bad installer name");
  name = name.substr(first, name.find_last_not_of('.') - first + 1);
  if (name.size() > MAX_NAME_BYTES) return rt::fail("bad installer name");
  for (const std::string_view kind : {".exe", ".msi", ".appimage", ".deb"})
    if (ends_with_lower(name, kind)) return name;
  return rt::fail("unsupported installer kind");
}

rt::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // Ten symbols reserve 10 / 4 * 3 + 3 = 9 bytes. They decode to 7, and the second group's
  // four-byte store ends at byte 7, within the reservation.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::uint8_t* o = out.data();
  std::size_t i = 0;
  std::uint32_t acc = 0;
  int symbols = 0;  // in acc, 0 to 3
  for (;;) {
    if (symbols == 0) {
      // Whole groups of four plain symbols, the common case. Each group is
      // stored as four bytes whose last one the next group overwrites; the
      // reservation's three spare bytes take the last group's.
      while (size - i >= 4) {
        const std::uint32_t a = DECODE[in[i]], b = DECODE[in[i + 1]], c = DECODE[in[i + 2]], d = DECODE[in[i + 3]];
        // Symbol values fit in the low six bits and each marker sets bit 6 or 7, so one test on
        // the combined values finds any marker. The group is then read again from its first
        // character, one at a time, below.
        if (((a | b | c | d) & 0xC0) != 0) break;
        store_group(o, a << 18 | b << 12 | c << 6 | d);
        o += 3;
        i += 4;
      }
    }
    if (i >= size) break;
    // Takes one character at a time until a group is complete, after which the fast loop resumes.
    // In "TW", line feed, "Fu", the blank leaves the two symbols in acc untouched, and the result
    // is still "Man".
    const std::uint8_t v = DECODE[in[i++]];
    if (v < 64) {
      acc = acc << 6 | v;
      if (++symbols == 4) {
        o[0] = static_cast<std::uint8_t>(acc >> 16);
        o[1] = static_cast<std::uint8_t>(acc >> 8);
        o[2] = static_cast<std::uint8_t>(acc);
        o += 3;
        acc = 0;
        symbols = 0;
      }
    } else if (v == SKIP) {
      continue;
    } else if (v == PAD) {
      break;
    } else {
      return rt::fail("bad base64");
    }
  }
  // 2 symbols hold one whole byte, 3 hold two; the leftover bits are dropped.
  if (symbols == 2) {
    *o++ = static_cast<std::uint8_t>(acc >> 4);
  } else if (symbols == 3) {
    *o++ = static_cast<std::uint8_t>(acc >> 10);
    *o++ = static_cast<std::uint8_t>(acc >> 2);
  }
  // Cuts the reservation down to the bytes written. A single leftover symbol holds only six bits
  // and adds no byte.
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

fs::path temp_directory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && *dir != '\0') return fs::path(dir);
  return fs::path("/tmp");
}

DownloadOwner owner_of(const rt::Invoke& call) { return {call.window.label(), call.document}; }

rt::Result<SlotFields*> owned_download(SlotFields& fields, const DownloadOwner& owner) {
  if (!fields.path || fields.owner != owner) return rt::fail("no download in progress");
  return &fields;
}

namespace {

rt::Result<StagedDownload> read_staged_download(DownloadSlot& slot, const DownloadOwner& owner, bool take) {
  auto held = slot.lock();
  if (!held) return rt::fail(std::move(held.error()));
  auto owned = owned_download(**held, owner);
  if (!owned) return rt::fail(std::move(owned.error()));
  SlotFields& fields = **owned;
  // Copied before the reset below, which empties the path. Once taken, the download is gone for
  // its owner as well, because owned_download requires a path.
  StagedDownload staged{*fields.path, fields.total, fields.received, fields.staged};
  if (take) fields.path.reset();
  return staged;
}

}  // namespace

rt::Result<StagedDownload> take_staged_download(DownloadSlot& slot, const DownloadOwner& owner) {
  return read_staged_download(slot, owner, true);
}

rt::Result<StagedDownload> copy_staged_download(DownloadSlot& slot, const DownloadOwner& owner) {
  return read_staged_download(slot, owner, false);
}

rt::Result<std::string> begin_download(DownloadSlot& slot, const DownloadOwner& owner, std::string_view folder_name,
                                       std::string_view raw_name, std::optional<std::uint64_t> total) {
  auto name = sanitize_installer_name(raw_name);
  if (!name) return rt::fail(std::move(name.error()));
  const fs::path folder = temp_directory() / fs::path(folder_name);
  auto dir = open_download_folder(folder, true);
  if (!dir) return rt::fail(std::move(dir.error()));
  // O_NONBLOCK keeps the open from hanging if a named pipe sits at this name, and O_NOFOLLOW
  // refuses a link there. A regular file left from an earlier download is emptied and reused.
  UniqueFd file(::openat(dir->get(), name->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                         0666));
  if (!file) return rt::fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return rt::fail(os_error_text(errno));
  if (const int err = file.close(); err != 0) return rt::fail(os_error_text(err));

  // Until this point the slot is untouched, so an earlier failure leaves its record as it was. The
  // fields are then replaced together under one lock.
  auto held = slot.lock();
  if (!held) return rt::fail(std::move(held.error()));
  const fs::path staged = folder / *name;
  (*held)->path = staged;
  (*held)->total = total.value_or(0);
  (*held)->received = 0;
  (*held)->staged = identity_of(st);
  (*held)->owner = owner;
  return path_text(staged);
}

rt::Result<ChunkProgress> append_download_chunk(DownloadSlot& slot, const DownloadOwner& owner,
                                                std::string_view base64) {
  auto bytes = decode_base64(base64);
  if (!bytes) return rt::fail(std::move(bytes.error()));
  auto held = slot.lock();
  if (!held) return rt::fail(std::move(held.error()));
  auto owned = owned_download(**held, owner);
  if (!owned) return rt::fail(std::move(owned.error()));
  SlotFields& fields = **owned;
  // The lock is held during the write, so two chunks cannot mix in the file. The count grows only
  // once the whole piece is written.
  if (auto appended = append_to_staged(fields, *bytes); !appended) return rt::fail(std::move(appended.error()));
  fields.received += bytes->size();
  return ChunkProgress{fields.received, fields.total};
}

bool staged_file_intact(const fs::path& path, StagedIdentity identity) {
  struct stat st {};
  // lstat looks at the name itself; stat would follow a link and report the file behind it.
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && identity_of(st) == identity;
}

// Takes no lock itself: the mutex is not recursive, and the caller already holds it through a
// Guard.
bool staged_file_intact(const DownloadSlot& slot) {
  const SlotFields& fields = slot.fields_;
  return fields.path && staged_file_intact(*fields.path, fields.staged);
}

void remove_staged_file(const fs::path& path) {
  // Passing false keeps a removal from creating a missing folder.
  auto dir = open_download_folder(path.parent_path(), false);
  if (dir) (void)::unlinkat(dir->get(), path.filename().c_str(), 0);
}

rt::Status cancel_download(DownloadSlot& slot, const DownloadOwner& owner) {
  auto held = slot.lock();
  if (!held) return rt::fail(std::move(held.error()));
  // Only someone else's download is refused; an empty slot goes on and succeeds.
  if ((*held)->path && !owned_download(**held, owner)) return rt::fail("no download in progress");
  // The path leaves the slot before the removal, so the slot ends up empty even when the file
  // cannot be removed.
  if (auto path = std::exchange((*held)->path, std::nullopt)) remove_staged_file(*path);
  (*held)->total = 0;
  (*held)->received = 0;
  return {};
}

std::string lossy_utf8(std::string_view bytes) {
  static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = b[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Continuation bytes still needed, and the range of the first of them.
    int need = 0;
    // The narrower ranges below shut out overlong forms (after E0 and F0), surrogates (after ED)
    // and values above U+10FFFF (after F4). Lead bytes matching no case keep need at 0 and are
    // replaced on their own.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c == 0xE0) need = 2, lo = 0xA0;
    else if (c == 0xED) need = 2, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) need = 2;
    else if (c == 0xF0) need = 3, lo = 0x90;
    else if (c == 0xF4) need = 3, hi = 0x8F;
    else if (c >= 0xF1 && c <= 0xF3) need = 3;
    std::size_t j = i + 1;
    int got = 0;
    while (got < need && j < n && b[j] >= lo && b[j] <= hi) {
      ++j;
      ++got;
      // Only the first continuation byte has a special range; later ones may be anything from 80
      // to BF.
      lo = 0x80;
      hi = 0xBF;
    }
    if (need > 0 && got == need)
      out.append(bytes.substr(i, j - i));
    else
      out.append(REPLACEMENT);  // one per maximal ill-formed part
    // The byte that broke a sequence is not consumed but read again as a new start. In 61 E2 82
    // 62, E2 82 becomes one U+FFFD and 62 survives as "b".
    i = j;
  }
  return out;
}

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

}  // namespace kelvo
