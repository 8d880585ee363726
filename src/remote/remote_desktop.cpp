#include "remote_desktop.hpp"

#include <functional>
#include <system_error>
#include <utility>

#include "answers.hpp"
#include "downloads.hpp"
#include "engine_process.hpp"
#include "signin/net/json.hpp"
#include "signin/text.hpp"

namespace kelvo {
namespace {

constexpr std::string_view ENGINE_PROGRAM = "kelvoremotedesktop";
constexpr std::string_view SERVICE_UNIT = "kelvo-remote-desktop.service";
constexpr std::size_t MIN_PASSWORD_CHARS = 8;
constexpr std::size_t MAX_PASSWORD_BYTES = 128;

std::string os_error_text(int err) {
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

// The output's lines, without their line feed and a carriage return before it.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  for (;;) {
    const auto lf = text.find('\n', pos);
    std::string_view line = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) return lines;
    pos = lf + 1;
  }
}

// The gate, then the body on the blocking pool.
void gated(rt::Invoke call, std::function<rt::Result<rt::Json>()> body) {
  if (auto gate = remote_desktop_gate(); !gate) {
    call.reply.reject(std::move(gate.error()));
    return;
  }
  answer_from_blocking_job(std::move(call), std::move(body), "remote desktop: the job did not complete", false);
}

// The `password` argument. The layer's own error quotes a number or a
// boolean it refuses; whatever the page meant as a password is never quoted.
rt::Result<std::string> read_password(const rt::Args& args) {
  auto password = args.text("kelvo_rd_set_password", "password");
  if (password || !args.json().is_object()) return password;
  auto given = args.json().find("password");
  if (given != args.json().end() && (given->is_number() || given->is_boolean()))
    return rt::fail("invalid args `password` for command `kelvo_rd_set_password`: invalid type: " +
                    std::string(given->is_number() ? "a number" : "a boolean") + ", expected a string");
  return password;
}

rt::Result<rt::Json> null_or_os_error(const std::expected<void, int>& ran) {
  if (!ran) return rt::fail(os_error_text(ran.error()));
  return rt::Json(nullptr);
}

}  // namespace

rt::Status remote_desktop_gate(std::string_view panel_url) {
  if (!is_remote_desktop_panel(panel_url)) return rt::fail("not the remote-desktop app");
  return {};
}

std::vector<std::filesystem::path> rd_engine_candidates(const std::optional<std::filesystem::path>& executable) {
  std::vector<std::filesystem::path> out;
  if (executable && executable->has_parent_path())
    out.push_back(executable->parent_path() / "engine" / ENGINE_PROGRAM);
  out.emplace_back(std::filesystem::path("/opt/kelvo-remote-desktop") / ENGINE_PROGRAM);
  out.emplace_back(std::filesystem::path("/usr/bin") / ENGINE_PROGRAM);
  return out;
}

std::optional<std::filesystem::path> first_rd_engine(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& c : candidates) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(c, ec)) return c;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_rd_engine() {
  std::optional<std::filesystem::path> executable;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) executable = std::move(exe);
  return first_rd_engine(rd_engine_candidates(executable));
}

rt::Result<std::string> run_rd_engine(const std::filesystem::path& engine, std::string_view argument) {
  const std::string program = engine.string();
  auto env = remote::environment_with("APPDIR", engine.parent_path().string());
  auto output = remote::run_capturing(program, {program, std::string(argument)}, env);
  if (!output) return rt::fail(os_error_text(output.error()));
  return std::string(signin::trim_unicode_space(lossy_utf8(*output)));
}

std::string make_engine_missing_error() { return "engine not installed"; }

bool is_acceptable_rd_password(std::string_view password) {
  if (password.size() > MAX_PASSWORD_BYTES) return false;
  if (password.find_first_of("\"'") != std::string_view::npos) return false;
  std::size_t chars = 0;
  for (char c : password)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
  return chars >= MIN_PASSWORD_CHARS;
}

rt::Json engine_info_from_output(std::string_view output) {
  std::string_view candidate = "{}";
  for (auto line : split_lines(output)) {
    if (signin::trim_unicode_space(line).starts_with('{')) {
      candidate = line;
      break;
    }
  }
  auto parsed = signin::parse_json_text(candidate);
  rt::Json info = parsed && parsed->is_object() ? std::move(*parsed) : rt::Json::object();
  info["installed"] = true;
  if (auto service = info.find("service"); service == info.end() || *service != true) info["id"] = nullptr;
  return info;
}

rt::Result<rt::Json> rd_start() {
  return null_or_os_error(remote::run_inheriting({"systemctl", "--user", "start", std::string(SERVICE_UNIT)}));
}

rt::Result<rt::Json> rd_set_password(const std::string& password) {
  if (!is_acceptable_rd_password(password)) return rt::fail("bad password");
  auto engine = find_rd_engine();
  if (!engine) return rt::fail(make_engine_missing_error());
  // The engine takes the password only as this argument.
  return null_or_os_error(remote::run_inheriting({"pkexec", engine->string(), "--password", password}));
}

rt::Result<rt::Json> rd_new_password() {
  auto engine = find_rd_engine();
  if (!engine) return rt::fail(make_engine_missing_error());
  auto output = run_rd_engine(*engine, "--kelvo-new-password");
  if (!output) return rt::fail(std::move(output.error()));
  // The new password stays with the engine; the page learns nothing of it.
  return rt::Json(nullptr);
}

rt::Result<rt::Json> rd_info() {
  auto engine = find_rd_engine();
  if (!engine) return rt::Json{{"installed", false}};
  auto output = run_rd_engine(*engine, "--kelvo-info");
  if (!output) return rt::fail(std::move(output.error()));
  return engine_info_from_output(*output);
}

void kelvo_rd_start(rt::Invoke call) { gated(std::move(call), rd_start); }

void kelvo_rd_set_password(rt::Invoke call) {
  auto password = read_password(call.args);
  if (!password) {
    call.reply.reject(std::move(password.error()));
    return;
  }
  gated(std::move(call), [password = std::move(*password)] { return rd_set_password(password); });
}

void kelvo_rd_new_password(rt::Invoke call) { gated(std::move(call), rd_new_password); }

void kelvo_rd_info(rt::Invoke call) { gated(std::move(call), rd_info); }

}  // namespace kelvo
