// Text a server sent, made fit for a message shown at a terminal.
//
// A server's answer may hold anything: escape sequences that retitle the
// window, clear the screen or paint a fake success line, and megabytes of
// it. Every place that puts such text into a message passes it through here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane {

// How much of a server's text a message shows, in bytes of the text as sent.
// Error answers worth reading (an OAuth error, a JSON message, a short HTML
// page's start) fit; the rest is only counted.
inline constexpr std::size_t kServerTextLimit = 1024;

// The first kServerTextLimit bytes of `text` (never a part of a UTF-8
// character) with control characters, invalid UTF-8 and other non-printable
// characters escaped as quote() escapes them ("\x1b", "\n", "\u202e");
// printable text, backslashes and double quotes stay as they are. A longer
// text ends in " ... (N more bytes)".
std::string serverText(std::string_view text);

// The same cut of `text`, double-quoted with quote()'s escapes, followed by
// " ... (N more bytes)" when it was cut: for messages that quote the text.
std::string quotedServerText(std::string_view text);

}  // namespace orvane
