/*
 * Runs a Go program as a child process and exchanges text with it over two pipes, so that a test
 * has an API server to connect to. The first peer of a test program builds the binary; the
 * constructor then writes the Endpoints JSON to a temporary file, starts the child and takes
 * address and CA from the first line it prints. Each later line is a JSON event, split off by
 * readLine and gathered in events_ by waitForEvent. stop closes the child's stdin, reads the
 * remaining events until its stdout ends, and only then reaps it.
 */
#include "support/api_server_peer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/base64.hpp"
#include "support/process.hpp"

namespace orvane::sts::testing {

namespace {

// The source tree, from this file's own path when the test runs outside CTest.
std::string sourceDir() {
  // With __FILE__ as "/w/tests/support/x.cpp" this gives "/w". A relative "tests/support/x.cpp"
  // lacks the leading slash and gives ".".
  const std::string self = __FILE__;
  const auto at = self.rfind("/tests/support/");
  return at == std::string::npos ? "." : self.substr(0, at);
}

// A variable set to the empty string counts as unset.
std::string envOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// Builds the peer once; returns its path or "" after recording the failure.
std::string peerBinary() {
  static std::once_flag once;
  static std::string path;
  // After a failed build path stays empty, so later peers get "" at once, with neither a second
  // build nor a second recorded failure.
  std::call_once(once, [] {
    const std::string source = envOr("ORVANE_SOURCE_DIR", sourceDir()) + "/tests/peers/spdy_apiserver";
    const std::string binaryDir = envOr("ORVANE_BINARY_DIR", "/tmp");
    const std::string out = binaryDir + "/peers/spdy_apiserver";
    orvane::testing::ProcessOptions options;
    options.workingDirectory = source;
    options.environment = orvane::testing::environmentWith({{"GO111MODULE", "off"},
                                                            {"GOPATH", "/usr/share/gocode"},
                                                            {"GOCACHE", binaryDir + "/peers/go-cache"},
                                                            {"GOFLAGS", ""},
                                                            {"CGO_ENABLED", "0"}});
    // Test programs may run side by side (ctest -j): one build at a time.
    std::filesystem::create_directories(binaryDir + "/peers");
    // O_CLOEXEC keeps the descriptor out of the go process, so the lock ends with the close below.
    // If the file cannot be opened, the build goes ahead unlocked.
    const int lock = ::open((binaryDir + "/peers/.build-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    auto built = orvane::testing::runProcess("go", {"build", "-o", out, "."}, options);
    if (lock >= 0) ::close(lock);
    if (!built) {
      ADD_FAILURE() << "cannot run go (scripts/install-deps installs golang-go): " << built.error().message();
    } else if (built->exitStatus != 0) {
      ADD_FAILURE() << "building the API server peer failed:\n" << built->err;
    } else {
      path = out;
    }
  });
  return path;
}

}  // namespace

std::string endpointsWithPods(const std::vector<std::string>& pods) {
  // Created as an array so that an empty `pods` is written as [] and not as null.
  nlohmann::json addresses = nlohmann::json::array();
  int n = 0;
  for (const auto& pod : pods) {
    addresses.push_back(
        {{"ip", "10.0.0." + std::to_string(++n)},
         {"targetRef", {{"kind", "Pod"}, {"namespace", "orvane-identity-service"}, {"name", pod}}}});
  }
  return nlohmann::json{{"kind", "Endpoints"},
                        {"apiVersion", "v1"},
                        {"metadata", {{"name", "qen"}, {"namespace", "orvane-identity-service"}}},
                        {"subsets", {{{"addresses", addresses}}}}}
      .dump();
}

PeerOptions ldapLoginOptions() {
  PeerOptions options;
  options.endpointsJson = endpointsWithPods({"qen-0"});
  options.token = "";
  return options;
}

// The peer must have started: before that its address and CA are empty strings.
std::string ldapLoginConfig(const ApiServerPeer& peer, const std::string& name) {
  return "apiVersion: authentication.vexa.io/v2alpha1\nkind: ClientConfig\nspec:\n  name: " + name +
         "\n  server: " + peer.server() + "\n  certificateAuthorityData: " + base64::encode(peer.caPem()) +
         "\n  authentication:\n  - {name: corp, ldap: {host: 'ldap.corp:636'}}\n";
}

// Every early return leaves server_ empty, which is what started() reports.
ApiServerPeer::ApiServerPeer(const PeerOptions& options) {
  const std::string binary = peerBinary();
  if (binary.empty()) return;
  // mkstemp writes the chosen name over the X's, so this has to be a writable array.
  char pathTemplate[] = "/tmp/orvane-endpoints-XXXXXX";
  const int fd = mkstemp(pathTemplate);
  if (fd < 0) {
    ADD_FAILURE() << "mkstemp failed";
    return;
  }
  endpointsPath_ = pathTemplate;
  const std::string& json = options.endpointsJson;
  EXPECT_EQ(::write(fd, json.data(), json.size()), static_cast<ssize_t>(json.size()));
  ::close(fd);

  std::vector<std::string> args = {binary,
                                   "-endpoints=" + endpointsPath_,
                                   "-token=" + options.token,
                                   "-spdy=" + options.spdy,
                                   "-websocket=" + options.websocket,
                                   "-pod-error=" + options.podError,
                                   "-sts=" + options.sts,
                                   "-sts-cert=" + options.stsCert,
                                   "-fault=" + options.fault};
  int in[2];
  int out[2];
  // Close-on-exec drops the parent's pipe ends in the child. If the child kept in[1], closing
  // stdinFd_ would never give it end of file.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  // argv points into the strings of args, which must stay unchanged until the exec.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    // dup2 copies do not carry the close-on-exec flag, so stdin and stdout survive the exec.
    dup2(in[0], 0);
    dup2(out[1], 1);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and buffers copied from the
    // test program; the parent then sees end of file instead of a first line.
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  stdinFd_ = in[1];
  stdoutFd_ = out[0];
  std::string line;
  if (!readLine(line)) {
    ADD_FAILURE() << "the API server peer did not start";
    return;
  }
  // With exceptions off, malformed text comes back as a discarded value.
  const auto hello = nlohmann::json::parse(line, nullptr, false);
  if (hello.is_discarded() || !hello.contains("server")) {
    ADD_FAILURE() << "unexpected first line from the peer: " << line;
    return;
  }
  server_ = hello["server"].get<std::string>();
  caPem_ = hello["ca"].get<std::string>();
}

ApiServerPeer::~ApiServerPeer() {
  stop();
  if (!endpointsPath_.empty()) ::unlink(endpointsPath_.c_str());
}

// Blocks until a whole line is there. One read of "a\nb\nc" serves two calls, "a" and "b"; "c"
// waits in buffered_ for its newline and is not returned if the stream ends first.
bool ApiServerPeer::readLine(std::string& line) {
  for (;;) {
    const auto newline = buffered_.find('\n');
    if (newline != std::string::npos) {
      line = buffered_.substr(0, newline);
      buffered_.erase(0, newline + 1);
      return true;
    }
    if (stdoutFd_ < 0) return false;
    char chunk[4096];
    const ssize_t n = ::read(stdoutFd_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

bool ApiServerPeer::waitForEvent(const std::string& name) {
  // Events read earlier count too, so asking twice for one name is answered by the same event and
  // does not wait for another.
  for (const auto& event : events_) {
    if (event.value("event", "") == name) return true;
  }
  std::string line;
  while (readLine(line)) {
    auto event = nlohmann::json::parse(line, nullptr, false);
    // Lines that are not JSON are skipped and not kept.
    if (event.is_discarded()) continue;
    events_.push_back(event);
    if (event.value("event", "") == name) return true;
  }
  return false;
}

std::vector<nlohmann::json> ApiServerPeer::stop() {
  if (pid_ > 0) {
    ::close(stdinFd_);
    stdinFd_ = -1;
    // The name is one no event is expected to carry, so the call reads on to end of file, storing
    // events as it goes.
    waitForEvent("\x01never");  // read everything up to the peer's exit
    ::close(stdoutFd_);
    stdoutFd_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    // Makes a second call, such as the destructor's after a test's own, return the stored events
    // without touching the process.
    pid_ = -1;
  }
  return events_;
}

}  // namespace orvane::sts::testing
