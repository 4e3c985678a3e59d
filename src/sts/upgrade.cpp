/*
 * Opens a port-forward session by asking the server to upgrade an HTTP/1.1 connection, first to
 * SPDY/3.1 and, if that is refused, to a WebSocket on a new connection. Each attempt sends a
 * request head, reads the answer head under a deadline and puts any bytes beyond it back on the
 * connection. A 101 with the expected headers gives a non-blocking stream for the session; another
 * status becomes a refusal text. Connection failures and malformed answers end the whole dial if
 * they happen in the first attempt, without trying the second.
 */
#include "sts/upgrade.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "platform/base64.hpp"
#include "platform/crypto.hpp"
#include "platform/format.hpp"
#include "platform/random.hpp"
#include "platform/server_text.hpp"
#include "sts/tls_connection.hpp"
#include "sts/websocket_stream.hpp"

namespace orvane::sts {

namespace {

// Tested before each read, so the text held can exceed it by up to one 4096-byte read.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kMaxErrorBodyBytes = 4096;
// The fixed value that the WebSocket protocol appends to the key before hashing; the server must
// use the same one for its accept header to match.
constexpr const char* kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // The casts matter: tolower is undefined for negative char values other than EOF. Texts of
  // different lengths compare unequal.
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// Looks for a whole item of a comma-separated header value, ignoring case and surrounding spaces:
// "keep-alive, Upgrade" contains "upgrade", but "upgrades" does not.
bool containsToken(std::string_view list, std::string_view token) {
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view item = list.substr(start, end - start);
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.front()))) item.remove_prefix(1);
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.back()))) item.remove_suffix(1);
    if (equalsIgnoringCase(item, token)) return true;
    // Steps past the comma. After the last item `end` is the list's size, so `start` exceeds it
    // and the loop ends.
    start = end + 1;
  }
  return false;
}

// The request line and headers of an upgrade.
std::string requestHead(const std::string& method, const UpgradeTarget& target,
                        const std::vector<std::pair<std::string, std::string>>& extra) {
  // An empty path must become "/", as a request line needs a target. The final empty line ends the
  // head, so extra headers have to come in through `extra`.
  std::string path = target.url.escapedPath();
  if (path.empty()) path = "/";
  if (!target.url.rawQuery.empty()) path += "?" + target.url.rawQuery;
  std::string head = method + " " + path + " HTTP/1.1\r\nHost: " + target.url.host + "\r\n";
  head += "User-Agent: kubectl-orvane/v1.5.0\r\n";
  if (!target.bearerToken.empty()) head += "Authorization: Bearer " + target.bearerToken + "\r\n";
  for (const auto& [name, value] : extra) head += name + ": " + value + "\r\n";
  return head + "\r\n";
}

struct Answer {
  ResponseHead head;
  std::string body;  // only read for refusals
};

// When an upgrade's answer must be in, and what the failure then says.
struct AnswerDeadline {
  // Set when the object is made, which both upgrades do after sending the request, so connecting
  // and the TLS handshake do not use up this time.
  std::chrono::steady_clock::time_point at;
  std::string message;

  explicit AnswerDeadline(const UpgradeTarget& target)
      : at(std::chrono::steady_clock::now() + target.answerDeadline),
        message(format("%s did not answer in full within the request deadline of %s; giving up",
                       target.url.host, durationText(target.answerDeadline))) {}

  // Tested between reads, so it does not interrupt one that is waiting; that read ends by the
  // socket's own limit. The steady clock keeps changes of the system time out of it.
  bool passed() const { return std::chrono::steady_clock::now() >= at; }

  static std::string durationText(std::chrono::milliseconds deadline) {
    // Whole seconds are shown as such: 30000 gives "30 seconds", while 1500 gives "1500
    // milliseconds" instead of being cut to 1.
    if (deadline.count() % 1000 == 0) return format("%d seconds", deadline.count() / 1000);
    return format("%d milliseconds", deadline.count());
  }
};

// Reads the answer head; bytes past it go back to the connection. Each read
// waits at most the socket's time limit; a server that sends its head a few
// bytes at a time is cut off at the deadline.
Result<ResponseHead> readHead(TlsConnection& conn, const AnswerDeadline& deadline) {
  std::string received;
  char buffer[4096];
  for (;;) {
    // Searches all the text so far, not just the newest piece, because the blank line may be split
    // between two reads.
    const auto end = received.find("\r\n\r\n");
    if (end != std::string::npos) {
      // What follows the head may be the first frames of the new protocol or the start of a
      // refusal's body; without this the next reader would miss it.
      conn.unread(received.substr(end + 4));
      return parseResponseHead(std::string_view(received).substr(0, end));
    }
    if (received.size() > kMaxHeadBytes) return fail("malformed HTTP response: head too large");
    if (deadline.passed()) return fail(deadline.message);
    TRY_ASSIGN(const std::size_t n, conn.readBlocking(buffer));
    if (n == 0) return fail("malformed HTTP response: the server closed the connection");
    received.append(buffer, n);
  }
}

// A short piece of a refusal's body for the message: content-length or
// chunked bodies, at most kMaxErrorBodyBytes.
std::string readErrorBody(TlsConnection& conn, const ResponseHead& head, const AnswerDeadline& deadline) {
  std::string body;
  char buffer[1024];
  const std::string length = head.header("Content-Length");
  const bool chunked = containsToken(head.header("Transfer-Encoding"), "chunked");
  std::size_t wanted = kMaxErrorBodyBytes;
  if (!length.empty())
    wanted = std::min<std::size_t>(wanted, std::strtoull(length.c_str(), nullptr, 10));
  else if (!chunked)
    return "";
  while (body.size() < wanted && !deadline.passed()) {
    // Asks for no more than is still wanted: with 3500 of 4096 bytes in hand, the next read takes
    // at most 596.
    auto n = conn.readBlocking(std::span<char>(buffer, std::min(sizeof buffer, wanted - body.size())));
    if (!n || *n == 0) break;
    body.append(buffer, *n);
    // A zero-size chunk ends the body; waiting for more would hold up the message until a time
    // limit.
    if (chunked && body.find("\r\n0\r\n") != std::string::npos) break;
  }
  if (chunked) {
    // Drop the chunk-size lines.
    std::string plain;
    std::size_t pos = 0;
    while (pos < body.size()) {
      const auto lineEnd = body.find("\r\n", pos);
      if (lineEnd == std::string::npos) break;
      // For "5\r\nhello\r\n0\r\n\r\n" the first line ends at 1 and the size is 5, so "hello" is
      // taken from 3 and pos moves to 1 + 2 + 5 + 2 = 10, where the 0 ends the loop. The number is
      // hexadecimal, and parsing stops at a chunk extension.
      const std::size_t size = std::strtoul(body.substr(pos, lineEnd - pos).c_str(), nullptr, 16);
      if (size == 0) break;
      // substr stops at the end of the text, so a chunk cut short by the byte limit still adds the
      // part that arrived.
      plain += body.substr(lineEnd + 2, size);
      pos = lineEnd + 2 + size + 2;
    }
    body = plain;
  }
  while (!body.empty() && std::isspace(static_cast<unsigned char>(body.back()))) body.pop_back();
  return body;
}

// What a refusal says: "STATUS" or "STATUS: body".
std::string refusalText(const ResponseHead& head, const std::string& body) {
  return body.empty() ? serverText(head.status) : serverText(head.status) + ": " + serverText(body);
}

// Holds either a stream or a refusal, not both and not neither; dialPortForward relies on this
// when it dereferences the refusal. Failures other than a refusal travel as the Result's error.
struct Attempt {
  std::unique_ptr<ByteStream> stream;
  std::optional<std::string> refusal;  // set when the server answered other than 101
};

Result<Attempt> upgradeSpdy(const UpgradeTarget& target) {
  TRY_ASSIGN(auto conn, TlsConnection::open(target.url, target.caPem, target.proxy));
  TRY(conn->writeAll(requestHead("POST", target,
                                 {{"Connection", "Upgrade"},
                                  {"Upgrade", "SPDY/3.1"},
                                  {"X-Stream-Protocol-Version", kPortForwardProtocol},
                                  {"Content-Length", "0"}})));
  const AnswerDeadline deadline(target);
  TRY_ASSIGN(const ResponseHead head, readHead(*conn, deadline));
  if (head.statusCode != 101)
    return Attempt{nullptr, refusalText(head, readErrorBody(*conn, head, deadline))};
  // A 101 without these headers is an error and not a refusal, so it does not lead to the
  // WebSocket attempt.
  if (!containsToken(head.header("Connection"), "upgrade") ||
      !equalsIgnoringCase(head.header("Upgrade"), "SPDY/3.1")) {
    return fail("unable to upgrade connection: the server's 101 answer lacks the SPDY/3.1 upgrade headers");
  }
  // Done last, because readHead and readErrorBody need the blocking mode. Bytes put back by
  // readHead stay in the connection and are the first that the session reads.
  conn->makeNonBlocking();
  return Attempt{std::move(conn), std::nullopt};
}

Result<Attempt> upgradeWebSocket(const UpgradeTarget& target, RandomSource& random) {
  // The 16 random bytes become a key of 24 base64 characters, new for each attempt, so an answer
  // to another handshake would not match.
  TRY_ASSIGN(const std::string nonce, random.bytes(16));
  const std::string key = base64::encode(nonce);
  TRY_ASSIGN(auto conn, TlsConnection::open(target.url, target.caPem, target.proxy));
  TRY(conn->writeAll(requestHead("GET", target,
                                 {{"Connection", "Upgrade"},
                                  {"Upgrade", "websocket"},
                                  {"Sec-WebSocket-Version", "13"},
                                  {"Sec-WebSocket-Key", key},
                                  {"Sec-WebSocket-Protocol", kWebSocketPortForwardProtocol}})));
  const AnswerDeadline deadline(target);
  TRY_ASSIGN(const ResponseHead head, readHead(*conn, deadline));
  if (head.statusCode != 101)
    return Attempt{nullptr, refusalText(head, readErrorBody(*conn, head, deadline))};
  if (!equalsIgnoringCase(head.header("Upgrade"), "websocket") ||
      head.header("Sec-WebSocket-Accept") != base64::encode(crypto::sha1(key + kWebSocketGuid))) {
    return fail("unable to upgrade connection: invalid WebSocket handshake answer");
  }
  // The frames that follow are read by the rules of this one subprotocol, so a missing or
  // different choice ends the attempt.
  if (head.header("Sec-WebSocket-Protocol") != kWebSocketPortForwardProtocol) {
    return fail(format("unable to upgrade connection: the server chose the WebSocket subprotocol %q",
                       head.header("Sec-WebSocket-Protocol")));
  }
  conn->makeNonBlocking();
  return Attempt{std::make_unique<WebSocketStream>(std::move(conn), random), std::nullopt};
}

}  // namespace

// Returns the first header of that name when there are several; a missing header and an empty one
// both give "".
std::string ResponseHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return "";
}

// Expects the head without its closing blank line, as readHead passes it; an empty line would fail
// for lack of a colon.
Result<ResponseHead> parseResponseHead(std::string_view head) {
  const auto lineEnd = head.find("\r\n");
  const std::string_view statusLine = head.substr(0, lineEnd);
  ResponseHead parsed;
  // Twelve characters is the shortest status line with a code: in "HTTP/1.1 101" the space is at 8
  // and the digits at 9 to 11.
  if (!statusLine.starts_with("HTTP/1.") || statusLine.size() < 12 || statusLine[8] != ' ') {
    return fail(format("malformed HTTP response %q", statusLine));
  }
  const std::string_view code = statusLine.substr(9, 3);
  // Also keeps std::stoi below from throwing on text that is not a number.
  if (!std::ranges::all_of(code, [](char c) { return c >= '0' && c <= '9'; })) {
    return fail(format("malformed HTTP status code %q", code));
  }
  parsed.statusCode = std::stoi(std::string(code));
  // Keeps code and reason together, as in "403 Forbidden", which is how refusalText shows it.
  parsed.status = std::string(statusLine.substr(9));
  std::size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    auto end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(pos, end - pos);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
      return fail(format("malformed MIME header line: %s", line));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // Repeated headers are kept as separate entries in the order they came.
    parsed.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    pos = end + 2;
  }
  return parsed;
}

Result<std::unique_ptr<spdy::Session>> dialPortForward(const UpgradeTarget& target, RandomSource& random,
                                                       spdy::SessionOptions options) {
  // Returns at once on an error; a refusal, whatever its status, goes on to the second attempt.
  TRY_ASSIGN(Attempt spdyAttempt, upgradeSpdy(target));
  if (spdyAttempt.stream) return std::make_unique<spdy::Session>(std::move(spdyAttempt.stream), options);
  // The SPDY upgrade was refused (a proxy that does not pass it, for one): try the tunnel once.
  auto wsAttempt = upgradeWebSocket(target, random);
  // Checked by hand so that the message also gives the reason for the SPDY refusal, which the
  // WebSocket error alone would lose.
  if (!wsAttempt) {
    return fail(errorf("unable to upgrade connection: SPDY/3.1 refused (%s); WebSocket tunnel failed: %w",
                       *spdyAttempt.refusal, wsAttempt.error()));
  }
  if (!wsAttempt->stream) {
    return fail(format("unable to upgrade connection: SPDY/3.1 refused (%s); WebSocket tunnel refused (%s)",
                       *spdyAttempt.refusal, *wsAttempt->refusal));
  }
  return std::make_unique<spdy::Session>(std::move(wsAttempt->stream), options);
}

}  // namespace orvane::sts
