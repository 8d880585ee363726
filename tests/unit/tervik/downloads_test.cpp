// Installer names, the base64 decoder and the staging of downloads on disk,
// including the refusals that keep other local users out of the folders.
#include "downloads.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <stdexcept>

#include "tervik_test_support.hpp"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using test::TempDirTest;

// A separate encoder, so that the decoder is checked against something other than itself. Three
// bytes form 24 bits, which are split into four 6-bit indexes: "ABC" is 0x414243, giving 16, 20, 9
// and 3, or "QUJD".
std::string encode(std::string_view bytes) {
  static constexpr char A[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Without the casts to unsigned char, a byte above 127 could be negative, and its sign bits
    // would push the index past the end of the table.
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {A[v >> 18], A[v >> 12 & 63], A[v >> 6 & 63], A[v & 63]};
  }
  // One byte left over fills two characters, the second padded with zero bits: "A" gives indexes
  // 16 and 16, so "QQ==". Two bytes left over fill three characters and take one '='.
  if (bytes.size() - i == 1) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {A[v >> 18], A[v >> 12 & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += {A[v >> 18], A[v >> 12 & 63], A[v >> 6 & 63], '='};
  }
  return out;
}

std::string as_text(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

// Tests also expect this text where the system itself would allow the access, such as a
// group-writable folder of the user's own, so it stands for the code's own refusals too.
const std::string PERMISSION_DENIED = "Permission denied (os error 13)";

// The error text of a result, or "ok".
template <typename R>
std::string error_of(const R& result) {
  // Lets a test compare any result with an expected error without asking a successful one for its
  // error. An unexpected success then shows up as "ok".
  return result ? std::string("ok") : result.error();
}

TEST(InstallerName, Table) {
  struct Case {
    std::string raw;
    std::string expected;  // the cleaned name, or the error text
  };
  // 124 letters and ".exe" make 128 characters, the longest name accepted; the row with one more
  // letter is refused.
  const std::string name128 = std::string(124, 'a') + ".exe";
  // The rows show the order of the steps. Everything up to the last slash or backslash goes, then
  // characters other than ASCII letters, digits, '.', '_' and '-', then dots at both ends, and the
  // ending is checked last. So ".deb" becomes "deb", which has no ending left, while "..." becomes
  // empty and is a bad name. The length limit applies to the cleaned name, so 5000 leading blanks
  // do no harm.
  const Case cases[] = {
      {"C:\\Users\\x\\Setup 2.0 (x64).EXE", "Setup2.0x64.EXE"},
      {"../../etc/passwd.deb", "passwd.deb"},
      {"a/b\\c/tool.AppImage", "tool.AppImage"},
      {"Tool_1-2.msi", "Tool_1-2.msi"},
      {".deb", "unsupported installer kind"},
      {"x.deb.", "x.deb"},
      {"...x.deb...", "x.deb"},
      {"x.deb.zip", "unsupported installer kind"},
      {"setup", "unsupported installer kind"},
      {"downloads/", "bad installer name"},
      {"", "bad installer name"},
      {"...", "bad installer name"},
      {"\xD9\x86\xD8\xB5\xD8\xA8.exe", "unsupported installer kind"},  // only the ending survives, then the trim
      {"se tup\"'<>.exe", "setup.exe"},
      {name128, name128},
      {"a" + name128, "bad installer name"},
      {std::string(5000, ' ') + "x.exe", "x.exe"},
      {std::string(5000, '/') + "x.exe", "x.exe"},
  };
  for (const auto& c : cases) {
    auto got = sanitize_installer_name(c.raw);
    EXPECT_EQ(got ? *got : got.error(), c.expected) << "raw: " << c.raw.substr(0, 80);
  }
}

TEST(Base64, Table) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;  // nullopt: "bad base64"
  };
  // The first '=' ends the data, and what follows is not even checked, so "QQ==!" is accepted.
  // Missing padding is fine, and a single left-over character holds six bits, too few for a byte,
  // so "Q" gives nothing. In "QR==" the spare low bits are dropped. Space, tab, carriage return
  // and line feed are skipped, but a vertical tab is an error.
  const Case cases[] = {
      {"QUJD", "ABC"},
      {"QUI=", "AB"},
      {"QUI", "AB"},
      {"Q", ""},
      {"", ""},
      {" \t\r\n", ""},
      {"QQ==QUJD", "A"},
      {"QU\nJD", "ABC"},
      {" Q U J D ", "ABC"},
      {"QUJD!", std::nullopt},
      {"QQ==!", "A"},
      {"QR==", "A"},
      {"QUJD-", std::nullopt},
      {"QUJD_", std::nullopt},
      {"QUJD\v", std::nullopt},
      {std::string("QU\0JD", 5), std::nullopt},
      {"QUJD\xC3\xA9", std::nullopt},
      {"QUJDQUJD\nQUJD", "ABCABCABC"},
      {"////", "\xFF\xFF\xFF"},
      {"++++", "\xFB\xEF\xBE"},
  };
  for (const auto& c : cases) {
    auto got = decode_base64(c.text);
    if (c.bytes) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(as_text(*got), *c.bytes) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error(), "bad base64");
    }
  }
}

// Every length around the block sizes, with blanks at every position, decodes
// back to the bytes, and the output never outgrows the reservation.
TEST(Base64, RoundTripsWithBlanksAnywhere) {
  // The fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (std::size_t len = 0; len < 40; ++len) {
    std::string bytes(len, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    const std::string text = encode(bytes);
    auto plain = decode_base64(text);
    ASSERT_TRUE(plain);
    EXPECT_EQ(as_text(*plain), bytes);
    // Looks at the capacity, not the size, to catch a buffer that had to grow. For 39 bytes the
    // text has 52 characters and the bound is 52 / 4 * 3 + 3 = 42.
    EXPECT_LE(plain->capacity(), text.size() / 4 * 3 + 3);
    // The range includes the position after the last character, and blanks also land before and
    // between the padding signs.
    for (std::size_t at = 0; at <= text.size(); ++at) {
      std::string spaced = text;
      spaced.insert(at, at % 2 ? "\r\n" : " ");
      auto got = decode_base64(spaced);
      ASSERT_TRUE(got) << spaced;
      EXPECT_EQ(as_text(*got), bytes) << spaced;
    }
  }
}

TEST(PathText, IllFormedSequencesBecomeReplacementCharacters) {
  const std::string R = "\xEF\xBF\xBD";
  // A cut-off but correctly started sequence becomes one replacement character, and the byte that
  // broke it is read afresh, so E2 82 41 keeps its "A". After ED the byte A0 is not allowed, so
  // nothing longer than one byte can be grouped and the surrogate gives three replacements.
  const std::pair<std::string, std::string> cases[] = {
      {"/tmp/kelvo-tervik/a.exe", "/tmp/kelvo-tervik/a.exe"},
      {"/tmp/\xD9\x86.exe", "/tmp/\xD9\x86.exe"},
      {"/tmp/\xFF.exe", "/tmp/" + R + ".exe"},
      {"\xE2\x82", R},                        // one maximal part
      {"\xE2\x82\x41", R + "A"},
      {"\xED\xA0\x80", R + R + R},            // a surrogate: each byte on its own
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF4\x90\x80\x80", R + R + R + R},    // above U+10FFFF
      {"\xC0\xAF", R + R},                    // overlong
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(path_text(in), out);
}

class Staging : public TempDirTest {
 protected:
  // begin_download receives just the folder's name and puts it below the temporary directory,
  // which these tests expect to be root_.
  fs::path folder() const { return root_ / "kelvo-tervik"; }
  rt::Result<std::string> begin(std::string_view name, std::optional<std::uint64_t> total = std::nullopt) {
    return begin_download(slot_, owner_, "kelvo-tervik", name, total);
  }
  // Returns a copy and releases the lock on return, so a test can look at the slot between calls
  // that lock it themselves. EXPECT is used because ASSERT cannot stand in a function that returns
  // a value.
  SlotFields fields() {
    auto held = slot_.lock();
    EXPECT_TRUE(held);
    return **held;
  }
  void expect_folder_refused(const char* what, const std::function<void(const fs::path&, const fs::path&)>& make);
  CatalogueSlot slot_;
  DownloadOwner owner_{"main", 1};
};

TEST_F(Staging, BeginCreatesAPrivateFolderAndAnEmptyFile) {
  auto path = begin("C:\\x\\Setup 2.0 (x64).EXE", 1000);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, (folder() / "Setup2.0x64.EXE").string());
  struct stat st {};
  // lstat does not follow links, so a link in the folder's place would show its own mode. The mask
  // includes the sticky and set-id bits, which must be clear as well.
  ASSERT_EQ(lstat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(fs::file_size(*path), 0u);
  const SlotFields f = fields();
  EXPECT_EQ(f.path, fs::path(*path));
  EXPECT_EQ(f.total, 1000u);
  EXPECT_EQ(f.received, 0u);
}

TEST_F(Staging, ChunksAppendAndAnswerTheCount) {
  ASSERT_TRUE(begin("tool.AppImage"));
  auto first = append_download_chunk(slot_, owner_, encode("hello "));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->received, 6u);
  // A download begun without a size reports a total of 0.
  EXPECT_EQ(first->total, 0u);
  // A chunk of nothing but blanks is valid base64 for no bytes, so it succeeds and the count stays
  // at 6.
  auto blank = append_download_chunk(slot_, owner_, " \r\n");
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->received, 6u);
  auto second = append_download_chunk(slot_, owner_, encode("world"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->received, 11u);
  EXPECT_EQ(read_file(folder() / "tool.AppImage"), "hello world");
  // The identity recorded at begin still matches after two appends, so the download's own growth
  // does not count as tampering.
  EXPECT_TRUE(staged_file_intact(folder() / "tool.AppImage", fields().staged));
}

TEST_F(Staging, SecondBeginTruncatesOrLeavesTheOldFile) {
  ASSERT_TRUE(begin("a.deb", 10));
  ASSERT_TRUE(append_download_chunk(slot_, owner_, encode("abc")));
  // Beginning again under the same name without a size empties the file and resets both numbers,
  // so the earlier total of 10 does not linger.
  ASSERT_TRUE(begin("a.deb"));
  EXPECT_EQ(fs::file_size(folder() / "a.deb"), 0u);
  EXPECT_EQ(fields().received, 0u);
  EXPECT_EQ(fields().total, 0u);
  ASSERT_TRUE(append_download_chunk(slot_, owner_, encode("abc")));
  ASSERT_TRUE(begin("b.deb"));
  EXPECT_EQ(read_file(folder() / "a.deb"), "abc");
  EXPECT_EQ(fields().path, folder() / "b.deb");
}

TEST_F(Staging, RefusalsLeaveTheSlotAlone) {
  auto chunk = append_download_chunk(slot_, owner_, encode("x"));
  ASSERT_FALSE(chunk);
  EXPECT_EQ(chunk.error(), "no download in progress");
  // The name is judged before the file system is touched, which is why the folder does not exist
  // even after two refused calls.
  EXPECT_EQ(begin("x.zip").error(), "unsupported installer kind");
  EXPECT_EQ(begin("dir/").error(), "bad installer name");
  EXPECT_FALSE(fs::exists(folder())) << "a refused name touches nothing";

  ASSERT_TRUE(begin("a.exe"));
  ASSERT_TRUE(append_download_chunk(slot_, owner_, encode("abc")));
  // The chunk starts with the good group "QUJD", but one bad character refuses it as a whole, so
  // the count stays at 3.
  EXPECT_EQ(append_download_chunk(slot_, owner_, "QUJD!").error(), "bad base64");
  EXPECT_EQ(fields().received, 3u);

  // Cancelling removes the file and clears the slot, so a late chunk finds no download.
  ASSERT_TRUE(cancel_download(slot_, owner_));
  EXPECT_FALSE(fs::exists(folder() / "a.exe"));
  EXPECT_EQ(append_download_chunk(slot_, owner_, encode("x")).error(), "no download in progress");
  const SlotFields f = fields();
  EXPECT_FALSE(f.path);
  EXPECT_EQ(f.received, 0u);
  ASSERT_TRUE(cancel_download(slot_, owner_)) << "cancel with nothing staged";
}

// A download belongs to the window and document that began it: any other
// page's chunk or cancel answers "no download in progress" and changes
// nothing; a begin from anyone replaces the slot, and then belongs to its page.
TEST_F(Staging, ADownloadBelongsToThePageThatBeganIt) {
  const DownloadOwner strangers[] = {
      {"kelvo-battle-1", 2},  // another window
      {"main", 3},            // the next document in the same window
      {"kelvo-battle-1", 1},  // the same serial in another window's name
      {"main", 0},
      {"", 1},
  };
  ASSERT_TRUE(begin("a.AppImage", 6));
  ASSERT_TRUE(append_download_chunk(slot_, owner_, encode("abc")));
  for (const auto& stranger : strangers) {
    const std::string who = stranger.window + "/" + std::to_string(stranger.document);
    EXPECT_EQ(error_of(append_download_chunk(slot_, stranger, encode("evil"))), "no download in progress") << who;
    EXPECT_EQ(error_of(cancel_download(slot_, stranger)), "no download in progress") << who;
    const SlotFields f = fields();
    EXPECT_EQ(f.path, folder() / "a.AppImage") << who;
    EXPECT_EQ(f.received, 3u) << who;
    EXPECT_EQ(f.total, 6u) << who;
    EXPECT_EQ(read_file(folder() / "a.AppImage"), "abc") << who;
  }
  // The owner's download carries on after all the refusals: the three bytes already stored plus
  // three more make 6.
  ASSERT_EQ(append_download_chunk(slot_, owner_, encode("def"))->received, 6u);

  // Another page begins: the slot is now its download, and the first page's
  // chunk, cancel or install cannot touch it.
  const DownloadOwner other{"kelvo-battle-1", 2};
  // Taking over needs no consent from the first page. Ownership moves with the slot, so the first
  // page is now the stranger.
  ASSERT_TRUE(begin_download(slot_, other, "kelvo-tervik", "b.AppImage", std::nullopt));
  EXPECT_EQ(error_of(append_download_chunk(slot_, owner_, encode("evil"))), "no download in progress");
  EXPECT_EQ(error_of(cancel_download(slot_, owner_)), "no download in progress");
  ASSERT_EQ(append_download_chunk(slot_, other, encode("mine"))->received, 4u);
  EXPECT_EQ(read_file(folder() / "b.AppImage"), "mine");
  EXPECT_EQ(read_file(folder() / "a.AppImage"), "abcdef") << "a replaced download's file stays";
  ASSERT_TRUE(cancel_download(slot_, other));
  EXPECT_FALSE(fs::exists(folder() / "b.AppImage"));
  EXPECT_TRUE(cancel_download(slot_, owner_)) << "with nothing staged, anyone's cancel succeeds";
}

TEST_F(Staging, ADeletedStagedFileIsNotCreatedAgain) {
  ASSERT_TRUE(begin("a.exe"));
  ASSERT_TRUE(append_download_chunk(slot_, owner_, encode("abc")));
  // Appending opens an existing file and does not create one, so the download fails instead of
  // going on in a new file that lacks its first three bytes.
  fs::remove(folder() / "a.exe");
  auto chunk = append_download_chunk(slot_, owner_, encode("def"));
  ASSERT_FALSE(chunk);
  EXPECT_EQ(chunk.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(folder() / "a.exe"));
  EXPECT_EQ(fields().received, 3u);
}

// A file put in the staged file's place (a new file, or a link to one elsewhere)
// gets no chunk, and install steps see it as not intact.
TEST_F(Staging, ASwappedStagedFileIsRefused) {
  const fs::path outside = root_ / "victim";
  write_file(outside, "keep");
  // The first pass puts an ordinary file in place of the staged one, the second a link to a file
  // outside.
  for (const bool as_link : {false, true}) {
    ASSERT_TRUE(begin("a.AppImage"));
    // Moved aside, not removed, so that its inode cannot be reused at once.
    fs::rename(folder() / "a.AppImage", root_ / (as_link ? "old1" : "old2"));
    if (as_link)
      fs::create_symlink(outside, folder() / "a.AppImage");
    else
      write_file(folder() / "a.AppImage", "");
    auto chunk = append_download_chunk(slot_, owner_, encode("evil"));
    ASSERT_FALSE(chunk);
    // The two passes fail at different steps: the link is refused when the file is opened, while
    // the new file has the right name but is not the one recorded at begin.
    EXPECT_EQ(chunk.error(), as_link ? "Too many levels of symbolic links (os error 40)" : PERMISSION_DENIED);
    // The lock is released at the end of the pass, so begin can take it in the next one.
    auto held = slot_.lock();
    ASSERT_TRUE(held);
    EXPECT_FALSE(staged_file_intact(slot_));
  }
  EXPECT_EQ(read_file(outside), "keep");
}

TEST_F(Staging, AStagedNameThatIsALinkIsNotFollowed) {
  const fs::path outside = root_ / "victim";
  write_file(outside, "keep");
  // The folder is made with the private mode that begin accepts, so the link inside it is the sole
  // reason for the refusal.
  ASSERT_EQ(mkdir(folder().c_str(), 0700), 0);
  fs::create_symlink(outside, folder() / "a.deb");
  auto path = begin("a.deb");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(read_file(outside), "keep");
  EXPECT_FALSE(fields().path);
}

// Folders another user could have prepared are refused, and nothing is
// written through them: `make` puts one in place of the download folder;
// begin refuses it, touches nothing through it and stages nothing.
void Staging::expect_folder_refused(const char* what, const std::function<void(const fs::path&, const fs::path&)>& make) {
  const fs::path elsewhere = root_ / "elsewhere";
  // The helper runs several times in one test, so both places are rebuilt for each case. Where the
  // folder is a link from the case before, remove_all deletes the link and not what it points to.
  fs::remove_all(elsewhere);
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  write_file(elsewhere / "a.deb", "keep");
  fs::remove_all(folder());
  make(folder(), elsewhere);
  auto path = begin("a.deb");
  // ASSERT leaves just this helper, so the calling test goes on with its next case.
  ASSERT_FALSE(path) << what;
  EXPECT_EQ(path.error(), PERMISSION_DENIED) << what;
  // The folder behind the link holds a file with the very name being staged, so a begin that went
  // through the link would empty it.
  EXPECT_EQ(read_file(elsewhere / "a.deb"), "keep") << what;
  EXPECT_FALSE(fields().path) << what;
}

TEST_F(Staging, UnsafeFoldersAreRefused) {
  expect_folder_refused("a link to a folder", [](const fs::path& f, const fs::path& e) { fs::create_directory_symlink(e, f); });
  // The mode is set by chmod because mkdir applies the umask: with 022, a requested 0770 would
  // become 0750, which the group cannot write.
  expect_folder_refused("a group-writable folder", [](const fs::path& f, const fs::path&) { mkdir(f.c_str(), 0700), chmod(f.c_str(), 0770); });
  // The sticky bit stops others from deleting files there, but they could still add their own, so
  // the folder is refused all the same.
  expect_folder_refused("a folder anyone may write", [](const fs::path& f, const fs::path&) { mkdir(f.c_str(), 0700), chmod(f.c_str(), 01777); });
  expect_folder_refused("a regular file", [](const fs::path& f, const fs::path&) { TempDirTest::write_file(f, ""); });
}

// Handing a folder to another user takes root (CAP_CHOWN); nothing else can
// make one in a place of our own.
TEST_F(Staging, AnotherUsersFolderIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  expect_folder_refused("another user's folder", [](const fs::path& f, const fs::path&) {
    mkdir(f.c_str(), 0700);
    ASSERT_EQ(chown(f.c_str(), geteuid() + 1, getegid()), 0);
  });
}

TEST_F(Staging, AFolderReplacedAfterBeginGetsNoChunk) {
  ASSERT_TRUE(begin("a.deb"));
  const fs::path elsewhere = root_ / "elsewhere";
  // The folder and file remain the same ones, now reached through a link. The file's identity
  // therefore still matches, and it is the folder check that refuses the chunk.
  fs::rename(folder(), elsewhere);
  fs::create_directory_symlink(elsewhere, folder());
  auto chunk = append_download_chunk(slot_, owner_, encode("abc"));
  ASSERT_FALSE(chunk);
  EXPECT_EQ(chunk.error(), PERMISSION_DENIED);
  EXPECT_EQ(fs::file_size(elsewhere / "a.deb"), 0u);
  // Cancel succeeds and clears the slot although it leaves the file alone, so a replaced folder
  // cannot block the next download.
  ASSERT_TRUE(cancel_download(slot_, owner_));
  EXPECT_TRUE(fs::exists(elsewhere / "a.deb")) << "nothing is removed through the link";
  EXPECT_FALSE(fields().path);
}

TEST_F(Staging, ABrokenLockAnswersStatePoisoned) {
  ASSERT_TRUE(begin("a.exe"));
  ASSERT_TRUE(append_download_chunk(slot_, owner_, encode("abc")));
  try {
    // The exception has to leave this scope while the lock is held. A holder that unwinds this way
    // may leave a half-made change, like the 99 here, so the slot refuses every lock from then on.
    auto held = slot_.lock();
    ASSERT_TRUE(held);
    (*held)->received = 99;
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(slot_.lock().error(), "state poisoned");
  EXPECT_EQ(append_download_chunk(slot_, owner_, encode("x")).error(), "state poisoned");
  // begin prepares the folder and file before it locks the slot, so the empty b.exe is already
  // there when the call fails.
  EXPECT_EQ(begin("b.exe").error(), "state poisoned");
  EXPECT_TRUE(fs::exists(folder() / "b.exe")) << "begin's empty file stays";
  // Cancel needs the slot to know which file is staged, so with the lock broken it removes nothing
  // and a.exe stays.
  EXPECT_EQ(cancel_download(slot_, owner_).error(), "state poisoned");
  EXPECT_TRUE(fs::exists(folder() / "a.exe"));
  EXPECT_EQ(append_download_chunk(slot_, owner_, "!").error(), "bad base64") << "decoding comes before the lock";
}

TEST_F(Staging, TheUpdateFolderIsCheckedTheSameWay) {
  UpdateSlot update;
  // The link points to a directory of the user's own, so the refusal is due to the link itself and
  // not to its target.
  fs::create_directory_symlink(root_, root_ / "kelvo-update");
  auto path = begin_download(update, {}, "kelvo-update", "kelvo.AppImage", 5);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), PERMISSION_DENIED);
  fs::remove(root_ / "kelvo-update");
  // The same call succeeds once the link is gone, which shows that a refusal does not spoil the
  // slot. The empty owner is a value like any other and has to match again when the chunk comes.
  path = begin_download(update, {}, "kelvo-update", "kelvo.AppImage", 5);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, (root_ / "kelvo-update" / "kelvo.AppImage").string());
  auto progress = append_download_chunk(update, {}, encode("12345"));
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->received, 5u);
  EXPECT_EQ(progress->total, 5u);
}

TEST_F(Staging, AMissingTemporaryDirectoryIsCreated) {
  // Neither "deep" nor "er" exists, so begin has to create both levels as well as its own folder.
  // The variable takes effect at the next call.
  setenv("TMPDIR", (root_ / "deep" / "er").c_str(), 1);
  auto path = begin("a.msi");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, (root_ / "deep" / "er" / "kelvo-tervik" / "a.msi").string());
}

}  // namespace
}  // namespace kelvo
