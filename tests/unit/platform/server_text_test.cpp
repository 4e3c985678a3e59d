/*
 * Checks how text from a server is made printable for a terminal, plain with serverText() and in
 * quotes with quotedServerText(). Both escape control characters, bidi overrides and invalid
 * bytes, keep printable UTF-8, and cut long input with a note of how many bytes were left out. The
 * quoted form also escapes quotes and backslashes.
 */
#include "platform/server_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

// A server's answer used to reach the terminal as it came: escape sequences
// that retitle the window or clear the screen, and megabytes of it.
TEST(ServerText, EscapesControlsAndCutsLongText) {
  // The long inputs are built from the limit itself, so the cases still hold when it changes.
  const std::string atLimit(kServerTextLimit, 'a');
  const std::string twoByte = "\xc3\xa9";  // é
  // A two-byte character across the limit: the cut falls before it.
  const std::string acrossLimit = std::string(kServerTextLimit - 1, 'a') + twoByte + "tail";
  struct Case {
    std::string name;
    std::string input;
    std::string wantPlain;
    // Empty when only the plain form is checked.
    std::string wantQuoted;
  };
  // The input with a NUL gives its length, 4, because a plain literal would end at the NUL. For
  // the character across the limit, the cut after limit - 1 bytes leaves 2 + 4 = 6 bytes, which is
  // the number reported.
  const std::vector<Case> cases = {
      {"printable text and JSON stay", R"({"error":"invalid_grant","path":"C:\\x"})",
       R"({"error":"invalid_grant","path":"C:\\x"})",
       R"("{\"error\":\"invalid_grant\",\"path\":\"C:\\\\x\"}")"},
      {"window title", "\x1b]0;owned\x07", R"(\x1b]0;owned\a)", R"("\x1b]0;owned\a")"},
      {"screen clear and colour", "\x1b[2J\x1b[32mLogged in\x1b[0m", R"(\x1b[2J\x1b[32mLogged in\x1b[0m)",
       R"("\x1b[2J\x1b[32mLogged in\x1b[0m")"},
      {"fake line", "oops\r\nYou are now logged in.", R"(oops\r\nYou are now logged in.)",
       R"("oops\r\nYou are now logged in.")"},
      {"C1 control and bidi override",
       "\xc2\x9b"
       "31m \xe2\x80\xae"
       "txt",
       R"(\u009b31m \u202etxt)", R"("\u009b31m \u202etxt")"},
      {"invalid UTF-8 and NUL", std::string("a\xff\0b", 4), R"(a\xff\x00b)", R"("a\xff\x00b")"},
      {"printable UTF-8 stays", "caf" + twoByte, "caf" + twoByte, "\"caf" + twoByte + "\""},
      {"exactly the limit is whole", atLimit, atLimit, "\"" + atLimit + "\""},
      {"one byte over", atLimit + "b", atLimit + " ... (1 more bytes)",
       "\"" + atLimit + "\" ... (1 more bytes)"},
      {"four megabytes", std::string(4 * 1024 * 1024, 'x'),
       std::string(kServerTextLimit, 'x') + " ... (" + std::to_string(4 * 1024 * 1024 - kServerTextLimit) +
           " more bytes)",
       "\"" + std::string(kServerTextLimit, 'x') + "\" ... (" +
           std::to_string(4 * 1024 * 1024 - kServerTextLimit) + " more bytes)"},
      {"no character is split", acrossLimit, std::string(kServerTextLimit - 1, 'a') + " ... (6 more bytes)",
       "\"" + std::string(kServerTextLimit - 1, 'a') + "\" ... (6 more bytes)"},
      {"escapes past the limit are not counted twice", std::string(kServerTextLimit, '\x1b') + "zz",
       [] {
         // The limit counts input bytes, not escaped ones. Each escape byte grows to four
         // characters, yet all of them up to the limit are kept and only the "zz" is reported as
         // left out.
         std::string escaped;
         for (std::size_t i = 0; i < kServerTextLimit; ++i) escaped += "\\x1b";
         return escaped + " ... (2 more bytes)";
       }(),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(serverText(c.input), c.wantPlain);
    if (!c.wantQuoted.empty()) {
      EXPECT_EQ(quotedServerText(c.input), c.wantQuoted);
    }
  }
}

}  // namespace
}  // namespace orvane
