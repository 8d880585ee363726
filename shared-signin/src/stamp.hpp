// The signed-out stamp: "signed-out-at" in the sign-in directory holds the
// time of the last sign-out everywhere (milliseconds since the Unix epoch,
// decimal, one line feed). It only grows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvo::signin {

inline constexpr char SIGNED_OUT_AT_FILE[] = "signed-out-at";

// The stamp stored in `dir`, or 0 when there is none or it cannot be read.
// A directory that is a symbolic link or belongs to another user, and a stamp
// that is a symbolic link or not a regular file, read as 0 too.
std::int64_t read_signed_out_at(const std::filesystem::path& dir);

// The value of a stamp file's content: valid UTF-8, Unicode white space
// trimmed at both ends, then an optional sign and one or more ASCII digits
// within the signed 64-bit range; 0 for anything else.
std::int64_t parse_signed_out_at(std::string_view content);

// The file content written for `stamp`: plain decimal and one line feed.
std::string format_signed_out_at(std::int64_t stamp);

// Replaces the content of `dir`'s stamp file with `stamp` (created with 0666
// less the umask when missing, never through a symbolic link). False when the
// directory is not usable or the file cannot be opened or written.
bool write_signed_out_at(const std::filesystem::path& dir, std::int64_t stamp);

}  // namespace kelvo::signin
