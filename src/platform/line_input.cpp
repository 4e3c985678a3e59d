#include "platform/line_input.hpp"

#include <iostream>

namespace orvane {

std::optional<std::string> StreamLineInput::readLine() {
  std::string line;
  bool sawAny = false;
  bool tooLong = false;
  std::streambuf* buffer = in_.rdbuf();
  if (buffer == nullptr || !in_.good()) return std::nullopt;
  for (;;) {
    const auto next = buffer->sbumpc();
    if (next == std::char_traits<char>::eof()) {
      in_.setstate(std::ios::eofbit);
      break;
    }
    sawAny = true;
    const char c = std::char_traits<char>::to_char_type(next);
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return tooLong ? std::nullopt : std::optional<std::string>(std::move(line));
    }
    // Past the limit the line is dropped, but read on to its end. A carriage
    // return right after a full line may still come before the line break.
    if (tooLong) continue;
    if (line.size() >= maxLineBytes_ + (c == '\r' ? 1 : 0)) {
      tooLong = true;
      line.clear();
      continue;
    }
    line.push_back(c);
  }
  if (!sawAny || tooLong) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

LineInput& standardLineInput() {
  static StreamLineInput input(std::cin);
  return input;
}

}  // namespace orvane
