// A program at a terminal the test plays: its standard input and output are
// pipes the test holds (a login without a browser that asks for a line), its
// standard error is the test's.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace orvane::testing {

class DialogueProcess {
 public:
  // Starts `program` with `args` and exactly `environment` ("NAME=value"); a
  // program that cannot be started is a test failure.
  DialogueProcess(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& environment);
  DialogueProcess(const DialogueProcess&) = delete;
  DialogueProcess& operator=(const DialogueProcess&) = delete;
  // Closes its input and waits for it to end.
  ~DialogueProcess();

  // Reads until what was printed so far ends with `text`, or the output ends.
  // Everything printed so far.
  const std::string& readUntil(const std::string& text);
  void write(const std::string& text);
  void closeInput();
  // Reads the rest of the output and waits for the exit status.
  int wait();
  const std::string& printed() const { return printed_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int status_ = -1;
  std::string printed_;
};

// The URL in "--remote-bootstrap=\"URL\"" of a printed command, or "".
std::string remoteBootstrapURL(const std::string& printed);

// The last line of `text`, without its line break.
std::string lastLine(std::string text);

}  // namespace orvane::testing
