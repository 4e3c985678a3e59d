// Line input from the terminal (or whatever stands in for it): what a prompt
// reads its answer from.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>

namespace orvane {

class LineInput {
 public:
  virtual ~LineInput() = default;
  // The next line without its line break (and without a carriage return just
  // before it); nothing else is trimmed. A last line without a line break
  // counts. Nothing when the input has ended, cannot be read, or the line is
  // longer than the reader's limit.
  virtual std::optional<std::string> readLine() = 0;
};

// Reads lines from a stream, each at most `maxLineBytes` long. A longer line
// gives nothing and is skipped up to its line break, so that the next call
// starts with the next line.
class StreamLineInput final : public LineInput {
 public:
  static constexpr std::size_t kDefaultMaxLineBytes = 64 * 1024;

  explicit StreamLineInput(std::istream& in, std::size_t maxLineBytes = kDefaultMaxLineBytes)
      : in_(in), maxLineBytes_(maxLineBytes) {}

  std::optional<std::string> readLine() override;

 private:
  std::istream& in_;
  std::size_t maxLineBytes_;
};

// Standard input, 64 KiB per line.
LineInput& standardLineInput();

}  // namespace orvane
