// Starts the stand-in API server of tests/peers/spdy_apiserver (Go, on
// docker/spdystream and gorilla/websocket), built once per test run with the
// system's Go from Debian's packaged sources.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orvane::sts::testing {

struct PeerOptions {
  std::string endpointsJson;            // the Endpoints object served for orvane-identity-service/qen
  std::string token = "subject-token";  // the bearer token required; empty: any (and recorded)
  std::string spdy = "accept";          // accept | refuse
  std::string websocket = "accept";     // accept | refuse
  std::string podError;                 // written by the pod on the error stream
  std::string sts = "ok";               // ok | 404 | 400desc | 400empty | 500text | 200string | hang
  std::string stsCert = "good";         // good | other-ca | wrong-name
  std::string fault;                    // "" | garbage | goaway
};

// An Endpoints object listing `pods` (names in namespace
// orvane-identity-service) as ready addresses.
std::string endpointsWithPods(const std::vector<std::string>& pods);

// A cluster for an LDAP login: one identity service pod (qen-0), any bearer
// token accepted and recorded.
PeerOptions ldapLoginOptions();

class ApiServerPeer;

// A login configuration of the one cluster `name` at `peer` (its address and
// CA) whose only method, "corp", is LDAP at ldap.corp:636.
std::string ldapLoginConfig(const ApiServerPeer& peer, const std::string& name);

class ApiServerPeer {
 public:
  // Starts the peer and reads its address and CA. Fails the test (fatal
  // failures recorded with ADD_FAILURE) when it cannot.
  explicit ApiServerPeer(const PeerOptions& options);
  ~ApiServerPeer();
  ApiServerPeer(const ApiServerPeer&) = delete;
  ApiServerPeer& operator=(const ApiServerPeer&) = delete;

  bool started() const { return !server_.empty(); }
  const std::string& server() const { return server_; }
  const std::string& caPem() const { return caPem_; }

  // Reads events until one has "event" == name; false when the peer ended first.
  bool waitForEvent(const std::string& name);
  // Stops the peer and returns every event it reported.
  std::vector<nlohmann::json> stop();

 private:
  bool readLine(std::string& line);

  pid_t pid_ = -1;
  int stdinFd_ = -1;
  int stdoutFd_ = -1;
  std::string buffered_;
  std::string server_;
  std::string caPem_;
  std::string endpointsPath_;
  std::vector<nlohmann::json> events_;
};

}  // namespace orvane::sts::testing
