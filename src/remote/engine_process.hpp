// Starting the programs of remote-desktop control: always directly, a
// program and its separate arguments, never through a shell. Every call
// waits until the program has ended. Failures are error numbers, which the
// commands answer as the operating system's text.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

namespace kelvo::remote {

// Runs argv[0] (looked up on the search path unless it holds a '/') with the
// shell's own standard input, output and error, and waits for it. Its exit
// status is not looked at. An argument holding a NUL cannot be passed to a
// program and fails with EINVAL before anything starts.
std::expected<void, int> run_inheriting(const std::vector<std::string>& argv);

// The most bytes of standard output kept by run_capturing; more is read and
// dropped, so that the program never blocks on a full pipe.
inline constexpr std::size_t MAX_CAPTURED_OUTPUT = 1024 * 1024;

// Runs `program` (a full path) with `argv` and the environment `env`
// ("NAME=value" entries), standard input from the null device and standard
// output and error captured; reads both while it runs and, once it has ended,
// what they still hold (a child it left running in the background may hold
// them open for longer: that is not waited for), and answers its standard
// output (the first MAX_CAPTURED_OUTPUT bytes). Standard error and the exit
// status are not looked at.
std::expected<std::string, int> run_capturing(const std::string& program, const std::vector<std::string>& argv,
                                              const std::vector<std::string>& env);

// The shell's own environment with `name` set to `value` (replacing it when
// present).
std::vector<std::string> environment_with(const std::string& name, const std::string& value);

}  // namespace kelvo::remote
