#include "tts.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Lines = std::vector<std::vector<std::string>>;

namespace {

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600, 4 bytes, 2 UTF-16 units

TEST(SpeechRate, FactorToSpdSayRate) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The rows follow (rate - 1) * 100, rounded with halves away from zero and held between -90 and
  // 100. So 1.125 gives 12.5 and then 13, 0.125 gives -87.5 and then -88, and 0.0 gives -100,
  // raised to -90. NaN has no place in that range and maps to the normal rate 0.
  const struct {
    float rate;
    int want;
  } cases[] = {
      {1.0f, 0},     {0.5f, -50},   {2.0f, 100},   {0.0f, -90},  {0.05f, -90}, {-3.0f, -90},
      {0.1f, -90},   {0.125f, -88}, {0.8f, -20},   {1.125f, 13}, {1.5f, 50},   {1.999f, 100},
      {100.0f, 100}, {0.875f, -13}, {1.005f, 0},   {-inf, -90},  {inf, 100},   {nan, 0},
      // Single precision: -89.5 exactly in float (double arithmetic would give -89), and -88.5.
      {0.105f, -90}, {0.115f, -89},
  };
  for (const auto& c : cases) EXPECT_EQ(kelvo::speech_rate_arg(c.rate), c.want) << "rate " << c.rate;
}

TEST(SpeechLanguage, CodeIsThePartBeforeTheFirstSeparator) {
  // Whichever of '-' and '_' comes first ends the code, so "zh_Hant-TW" is cut at the underscore.
  // A leading separator leaves an empty code, not the whole tag.
  const struct {
    std::string_view lang, want;
  } cases[] = {
      {"fa-IR", "fa"}, {"pt_BR", "pt"}, {"de", "de"},        {"", ""},
      {"-IR", ""},     {"_x", ""},      {"zh_Hant-TW", "zh"}, {"en-US_x", "en"},
  };
  for (const auto& c : cases) EXPECT_EQ(kelvo::speech_language_code(c.lang), c.want) << c.lang;
}

TEST(SpeechText, CutKeepsTheFirst400ScalarValues) {
  const std::string ascii500 = repeat("a", 500);
  EXPECT_EQ(kelvo::cut_speech_text(ascii500), repeat("a", 400));

  const std::string emoji400 = repeat(kEmoji, 400);
  EXPECT_EQ(kelvo::cut_speech_text(emoji400), emoji400) << "400 emoji are 400 characters, not 1600 bytes";
  EXPECT_EQ(kelvo::cut_speech_text(emoji400 + kEmoji + "tail"), emoji400);

  // Two- and three-byte characters mixed with ASCII.
  const std::string mixed = repeat("\xD8\xB3" "a" "\xE2\x82\xAC", 134);  // 402 characters
  // 400 characters are 133 groups of three plus one, so the cut falls inside the last group, right
  // after its two-byte character.
  EXPECT_EQ(kelvo::cut_speech_text(mixed), repeat("\xD8\xB3" "a" "\xE2\x82\xAC", 133) + "\xD8\xB3");

  EXPECT_EQ(kelvo::cut_speech_text("short"), "short");
  EXPECT_EQ(kelvo::cut_speech_text(""), "");
}

TEST(SpeechText, BlankMeansOnlyUnicodeWhiteSpace) {
  const std::string_view blank[] = {"", "   ", "\t\n\v\f\r ", "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\xA8 \xC2\x85",
                                    "\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\x9F\xE1\x9A\x80"};
  for (std::size_t i = 0; i < std::size(blank); ++i) EXPECT_TRUE(kelvo::is_blank_speech_text(blank[i])) << "case " << i;
  // Zero-width space and the byte-order mark are not white space; neither is a broken sequence.
  const std::string_view words[] = {"a", "  a  ", "\xE2\x80\x8B", "\xEF\xBB\xBF", " \xFF ", "\xC2", "\xE3\x80"};
  for (std::size_t i = 0; i < std::size(words); ++i) EXPECT_FALSE(kelvo::is_blank_speech_text(words[i])) << "case " << i;
}

// Each test gets a private search path: a folder with the stand-in spd-say
// (when wanted) in front of the system's folders, for `which`.
class SpeechCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kelvo-speech-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    bin_ = dir_ / "bin";
    fs::create_directory(bin_);
    log_ = dir_ / "spd-say.log";
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    set_path(bin_.string() + ":/usr/bin:/bin");
    setenv("SPD_SAY_LOG", log_.c_str(), 1);
    install_stub();
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("SPD_SAY_LOG");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static void set_path(const std::string& path) { setenv("PATH", path.c_str(), 1); }
  void install_stub() { fs::create_symlink(KELVO_SPD_SAY_STUB, bin_ / "spd-say"); }
  void remove_stub() { fs::remove(bin_ / "spd-say"); }

  // An spd-say that `which` finds but that cannot be executed.
  void install_broken_stub() {
    remove_stub();
    // The file exists and is executable, yet starting it fails with "No such file or directory"
    // because the interpreter named in its first line is missing.
    std::ofstream(bin_ / "spd-say") << "#!/nonexistent/interpreter\n";
    fs::permissions(bin_ / "spd-say", fs::perms::owner_all);
  }

  // A log that does not exist yet gives no lines, which is what tests expecting silence compare
  // with.
  Lines log() const {
    Lines out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  // The speak line runs in the background: wait until `n` lines are logged.
  Lines wait_for_lines(std::size_t n) const {
    // The 20 seconds are an upper bound, not a delay, as the loop ends once enough lines are
    // there. On timeout the lines found so far are returned, so the caller's comparison shows what
    // was missing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    Lines lines = log();
    while (lines.size() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      lines = log();
    }
    return lines;
  }

  void clear_log() const {
    std::error_code ec;
    fs::remove(log_, ec);
  }

  fs::path dir_, bin_, log_;
  std::string old_path_;
};

TEST_F(SpeechCommands, SpeakCancelsThenStartsTheExactLine) {
  const std::string text500 = repeat("b", 500);
  const std::string emoji400 = repeat(kEmoji, 400);
  // No language leaves out -l, while an empty one still passes -l with an empty argument. The "--"
  // keeps text such as "-C is text here" from being taken for an option, and the quotes, dollar
  // sign and backquotes must arrive unchanged.
  const struct {
    std::string text;
    std::optional<std::string> lang;
    float rate;
    std::vector<std::string> want;
  } cases[] = {
      {"salam", "fa-IR", 1.0f, {"-r", "0", "-l", "fa", "--", "salam"}},
      {"hello", std::nullopt, 0.5f, {"-r", "-50", "--", "hello"}},
      {"-C is text here", "pt_BR", 2.0f, {"-r", "100", "-l", "pt", "--", "-C is text here"}},
      {"  padded\n", "", 1.125f, {"-r", "13", "-l", "", "--", "  padded\n"}},
      {"x", "-IR", 0.0f, {"-r", "-90", "-l", "", "--", "x"}},
      {text500, "de", 1.0f, {"-r", "0", "-l", "de", "--", repeat("b", 400)}},
      {emoji400 + "!", "en_US", 0.8f, {"-r", "-20", "-l", "en", "--", emoji400}},
      {"a \"quoted\" $HOME `and` ; | &", std::nullopt, 1.0f,
       {"-r", "0", "--", "a \"quoted\" $HOME `and` ; | &"}},
  };
  for (const auto& c : cases) {
    clear_log();
    std::optional<std::string_view> lang;
    // The view points into the string held by the table row, which outlives the call.
    if (c.lang) lang = *c.lang;
    auto result = kelvo::speech_speak(c.text, lang, c.rate);
    ASSERT_TRUE(result.has_value()) << result.error();
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(wait_for_lines(2), (Lines{{"-C"}, c.want})) << c.text.substr(0, 20);
  }
}

TEST_F(SpeechCommands, BlankTextStartsNothing) {
  for (std::string_view blank : {"", "    ", "\t\n", "\xE3\x80\x80"}) {
    EXPECT_TRUE(kelvo::speech_speak(blank, "fa-IR", 1.0f).has_value());
  }
  // Blank after the cut: 400 spaces, then words.
  EXPECT_TRUE(kelvo::speech_speak(repeat(" ", 400) + "words", std::nullopt, 1.0f).has_value());
  // A speak call that got past the blank check would have logged its own "-C" before this one, so
  // a single line shows that none did.
  ASSERT_TRUE(kelvo::speech_stop().has_value());  // logs one line, waited for
  EXPECT_EQ(log(), (Lines{{"-C"}}));
}

TEST_F(SpeechCommands, WithoutSpdSay) {
  remove_stub();
  EXPECT_EQ(kelvo::speech_speak("salam", "fa-IR", 1.0f), std::unexpected(std::string("no tts backend")));
  EXPECT_EQ(kelvo::speech_speak("   ", std::nullopt, 1.0f), std::unexpected(std::string("no tts backend")))
      << "the probe comes before the blank check";
  EXPECT_TRUE(kelvo::speech_stop().has_value());
  EXPECT_EQ(kelvo::probe_speech_backend(), std::nullopt);

  set_path(bin_.string());  // no `which` either
  install_stub();
  EXPECT_EQ(kelvo::probe_speech_backend(), std::nullopt);
  EXPECT_EQ(kelvo::speech_speak("salam", std::nullopt, 1.0f), std::unexpected(std::string("no tts backend")));
  EXPECT_TRUE(kelvo::speech_stop().has_value());
  EXPECT_EQ(log(), Lines{});
}

TEST_F(SpeechCommands, StopCancelsWhenSpdSayIsThere) {
  EXPECT_EQ(kelvo::probe_speech_backend(), "spd-say");
  ASSERT_TRUE(kelvo::speech_stop().has_value());
  ASSERT_TRUE(kelvo::speech_stop().has_value());
  EXPECT_EQ(log(), (Lines{{"-C"}, {"-C"}}));
}

TEST_F(SpeechCommands, FailingCancelDoesNotStopTheSpeech) {
  setenv("SPD_SAY_EXIT", "1", 1);
  auto result = kelvo::speech_speak("salam", std::nullopt, 1.0f);
  // Unset before the first ASSERT, so that an early return cannot leave the variable set for later
  // tests.
  unsetenv("SPD_SAY_EXIT");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(wait_for_lines(2), (Lines{{"-C"}, {"-r", "0", "--", "salam"}}));
}

TEST_F(SpeechCommands, SpeakThatCannotStartAnswersTheSystemError) {
  // The probe succeeds because `which` finds the file, so the error comes from the start itself.
  // speech_stop meets the same failure and still reports success.
  install_broken_stub();
  EXPECT_EQ(kelvo::speech_speak("salam", "fa", 1.0f),
            std::unexpected(std::string("No such file or directory (os error 2)")));
  EXPECT_TRUE(kelvo::speech_stop().has_value());
}

TEST_F(SpeechCommands, NulInTheTextIsRefused) {
  using namespace std::string_literals;
  // The s suffix keeps the NUL and what follows; as a plain literal the text would end at
  // "before".
  auto result = kelvo::speech_speak("before\0after"s, std::nullopt, 1.0f);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "speech text or language contains a NUL character");
  result = kelvo::speech_speak("text", "f\0a"s, 1.0f);
  ASSERT_FALSE(result.has_value());
  // Each of the two refused calls had already run its cancel line, so the NUL check comes after
  // the cancel.
  EXPECT_EQ(log(), (Lines{{"-C"}, {"-C"}})) << "nothing but the cancel lines ran";
}

// Children of this process that have ended but were not reaped.
int zombie_children() {
  int zombies = 0;
  const std::string me = std::to_string(getpid());
  DIR* proc = opendir("/proc");
  // -1 differs from zero, so a caller waiting for zero does not mistake an unreadable /proc for
  // success.
  if (!proc) return -1;
  while (dirent* e = readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string content;
    if (!std::getline(stat, content)) continue;
    // The command name stands in parentheses and may itself hold blanks or parentheses, so the
    // last ')' marks its end. In "12 (a) b) Z 7" the fields after it are state Z and parent 7.
    auto close = content.rfind(')');
    // The entry "." leads to the system-wide /proc/stat, whose first line has no parenthesis.
    if (close == std::string::npos) continue;
    std::istringstream rest(content.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == me && state == "Z") ++zombies;
  }
  closedir(proc);
  return zombies;
}

TEST_F(SpeechCommands, FinishedSpeechIsReapedByTheMainLoop) {
  ASSERT_TRUE(kelvo::speech_speak("salam", std::nullopt, 1.0f).has_value());
  ASSERT_EQ(wait_for_lines(2).size(), 2u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (zombie_children() != 0 && std::chrono::steady_clock::now() < deadline) {
    // Finished children are reaped from the default main context, which nobody else runs in this
    // test. FALSE makes the call return at once when nothing is ready.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(zombie_children(), 0);
}

// The only test that asks `tts_available`: its answer is cached per process.
TEST_F(SpeechCommands, AvailabilityIsProbedOnceForTheProcess) {
  EXPECT_TRUE(kelvo::speech_available());
  remove_stub();
  EXPECT_TRUE(kelvo::speech_available()) << "removing spd-say does not change the cached answer";
  EXPECT_EQ(kelvo::speech_speak("salam", std::nullopt, 1.0f), std::unexpected(std::string("no tts backend")))
      << "while speak probes afresh";
  EXPECT_TRUE(kelvo::speech_stop().has_value());
  EXPECT_EQ(log(), Lines{}) << "and stop too";
}

}  // namespace
