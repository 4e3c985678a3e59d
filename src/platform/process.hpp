// Running other programs directly (never through a shell) and capturing what
// they print.
#pragma once

#include <spawn.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace orvane::process {

enum class Stream {
  capture,  // read into the result
  inherit,  // shared with this process
  discard,  // /dev/null
  toStderr  // into this process's standard error (keeps standard output clean)
};

struct Options {
  // argv[0] is looked up in PATH when it has no "/".
  std::vector<std::string> argv;
  // "NAME=value" entries; nothing means this process's environment.
  std::optional<std::vector<std::string>> environment;
  // Written to the program's standard input, which is then closed; nothing
  // means no input at all (/dev/null).
  std::optional<std::string> input;
  // Without `input`: no input at all (discard, /dev/null) or this process's
  // own standard input (inherit).
  Stream standardInput = Stream::discard;
  Stream standardOutput = Stream::capture;
  Stream standardError = Stream::capture;
};

struct Output {
  int exitCode = 0;  // the exit status, or -1 when killed by a signal
  int signal = 0;    // the signal that ended it, 0 if none
  std::string standardOutput;
  std::string standardError;

  bool success() const { return exitCode == 0 && signal == 0; }
  // Go's wording of an unsuccessful end: "exit status 2" or "signal: killed".
  std::string describe() const;
};

// Spawn attributes that give a started program the default action for
// SIGPIPE. This program ignores the signal (a peer that closes a socket must
// not end it), and an ignored signal would stay ignored across exec; the
// programs we start expect the disposition a shell gives them.
class ChildSignalDefaults {
 public:
  ChildSignalDefaults();
  ~ChildSignalDefaults();
  ChildSignalDefaults(const ChildSignalDefaults&) = delete;
  ChildSignalDefaults& operator=(const ChildSignalDefaults&) = delete;
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
};

// Where a program name is found on PATH, as Go's exec.LookPath: a name with a
// "/" is used as it is; otherwise the first executable regular file of that
// name in a PATH directory. Failure: exec: "NAME": executable file not found in $PATH.
Result<std::string> lookPath(const std::string& name);

// Runs the program to its end. An error means it could not be started
// (Go's wording: exec: "NAME": executable file not found in $PATH, or
// fork/exec PATH: REASON); a program that ran and failed is a success whose
// Output says how it ended.
Result<Output> run(const Options& options);

// Starts the program and returns without waiting for it (its streams as the
// options say; its end is collected in the background so it leaves no zombie).
Result<void> start(const Options& options);

}  // namespace orvane::process
