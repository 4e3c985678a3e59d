// An LDAP login end to end: the built program, given base64 LDAP credentials,
// exchanges them at the cluster's token service through the port-forward
// tunnel of the stand-in API server and writes the issued bearer token.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base64.hpp"
#include "platform/error.hpp"
#include "support/api_server_peer.hpp"
#include "support/built_program.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// A login configuration of one LDAP cluster served by `peer`, in a fresh directory.
class LoginLdapTest : public ::testing::Test {
 protected:
  void writeLoginConfig(const sts::testing::ApiServerPeer& peer) {
    std::ofstream(loginConfig_) << sts::testing::ldapLoginConfig(peer, "c");
  }

  // Runs the built program with HOME and KUBECONFIG in the test's directory.
  // The test support starts it with the default action for SIGPIPE, as a
  // shell would, whatever this test process does with the signal.
  Result<testing::ProcessResult> login(const std::vector<std::string>& extra) {
    testing::ProcessOptions options;
    options.environment =
        std::vector<std::string>{"HOME=" + dir_.string(), "KUBECONFIG=" + kubeconfig_, "PATH=/usr/bin:/bin"};
    const char* binaryDir = std::getenv("ORVANE_BINARY_DIR");
    if (binaryDir == nullptr) return fail("ORVANE_BINARY_DIR is not set");
    std::vector<std::string> args = {"login", "--cluster", "c", "--login-config", loginConfig_};
    args.insert(args.end(), extra.begin(), extra.end());
    return testing::runProcess(std::string(binaryDir) + "/kubectl-orvane", args, options);
  }

  const testing::TempDir temp_{"orvane-login-ldap"};
  const fs::path dir_ = temp_.path();
  const std::string loginConfig_ = (dir_ / "login.yaml").string();
  const std::string kubeconfig_ = (dir_ / "kubeconfig").string();
};

TEST_F(LoginLdapTest, WritesTheTokenIssuedForTheDecodedCredentials) {
  sts::testing::ApiServerPeer peer(sts::testing::ldapLoginOptions());
  ASSERT_TRUE(peer.started());
  writeLoginConfig(peer);
  const std::string kubeconfig = kubeconfig_;
  const std::string password = "pa:ss word";
  auto login =
      this->login({"--ldap-username", base64::encode("alice"), "--ldap-password", base64::encode(password)});
  ASSERT_TRUE(login.has_value()) << login.error().message();
  EXPECT_EQ(login->exitStatus, 0) << login->out << login->err;
  EXPECT_EQ(login->out, "");
  EXPECT_NE(login->err.find("LDAP login successful."), std::string::npos) << login->err;
  EXPECT_EQ(login->err.find(password), std::string::npos);

  const YAML::Node written = YAML::LoadFile(kubeconfig);
  EXPECT_EQ(written["current-context"].as<std::string>(), "c-c-orvane-default-user");
  EXPECT_EQ(written["users"][0]["name"].as<std::string>(), "c-orvane-default-user");
  EXPECT_EQ(written["users"][0]["user"]["token"].as<std::string>(), "issued-token");

  // The token service got the decoded credentials and the cluster as audience.
  bool sawRequest = false;
  for (const auto& event : peer.stop()) {
    if (event["event"] != "sts-request") continue;
    sawRequest = true;
    const auto body = nlohmann::json::parse(event["body"].get<std::string>());
    EXPECT_EQ(body["audience"], peer.server());
    const auto subject =
        nlohmann::json::parse(base64::decode(body["subjectToken"].get<std::string>()).value());
    EXPECT_EQ(subject["user"], "alice");
    EXPECT_EQ(subject["password"], password);
    EXPECT_EQ(subject["ldaphost"], "ldap.corp:636");
  }
  EXPECT_TRUE(sawRequest);
}

// The API server refuses SPDY, so the tunnel runs over WebSocket; the peer
// closes its end when the exchange is done, and closing ours must not end the
// program with SIGPIPE.
TEST_F(LoginLdapTest, SurvivesTheWebSocketFallbackRegressionSigpipe) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    sts::testing::PeerOptions peerOptions = sts::testing::ldapLoginOptions();
    peerOptions.spdy = "refuse";
    sts::testing::ApiServerPeer peer(peerOptions);
    ASSERT_TRUE(peer.started());
    writeLoginConfig(peer);
    auto login =
        this->login({"--ldap-username", base64::encode("alice"), "--ldap-password", base64::encode("pw")});
    ASSERT_TRUE(login.has_value()) << login.error().message();
    EXPECT_FALSE(login->signalled) << "ended by signal " << login->exitStatus - 128;
    ASSERT_EQ(login->exitStatus, 0) << login->out << login->err;
    EXPECT_EQ(YAML::LoadFile(kubeconfig_)["users"][0]["user"]["token"].as<std::string>(), "issued-token");
    bool tunnelledOverWebSocket = false;
    for (const auto& event : peer.stop()) {
      tunnelledOverWebSocket |= event["event"] == "portforward" && event.value("via", "") == "websocket";
    }
    EXPECT_TRUE(tunnelledOverWebSocket);
  }
}

// Without --ldap-password, on a terminal, the password is asked for with the
// echo off, so it is neither on the screen nor in the process list.
TEST_F(LoginLdapTest, AsksForThePasswordOnTheTerminalWithoutEcho) {
  sts::testing::ApiServerPeer peer(sts::testing::ldapLoginOptions());
  ASSERT_TRUE(peer.started());
  writeLoginConfig(peer);
  const std::string program = testing::builtProgram();
  ASSERT_FALSE(program.empty());
  std::vector<std::string> argv = {
      program,          "login",      "--cluster",       "c",
      "--login-config", loginConfig_, "--ldap-username", base64::encode("alice")};
  std::vector<std::string> env = {"HOME=" + dir_.string(), "KUBECONFIG=" + kubeconfig_, "PATH=/usr/bin:/bin"};
  std::vector<char*> argvPointers, envPointers;
  for (auto& arg : argv) argvPointers.push_back(arg.data());
  for (auto& entry : env) envPointers.push_back(entry.data());
  argvPointers.push_back(nullptr);
  envPointers.push_back(nullptr);

  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGPIPE, SIG_DFL);
    ::execve(argvPointers[0], argvPointers.data(), envPointers.data());
    std::_Exit(127);
  }
  std::string screen;
  char buffer[4096];
  bool answered = false;
  for (;;) {
    // A program that waits for a line it was given (or never asks) fails the
    // test here, instead of holding it until the suite's time runs out.
    pollfd ready{.fd = terminal, .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, 60'000) == 0) {
      ADD_FAILURE() << "no word from the program for 60 s; the screen so far: " << screen;
      ::kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = ::read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has ended
    screen.append(buffer, static_cast<std::size_t>(n));
    if (!answered && screen.find("LDAP password: ") != std::string::npos) {
      // The echo is off by the time the prompt shows: what is typed (or
      // pasted) at once is neither shown nor thrown away by the switch.
      termios mode{};
      ASSERT_EQ(::tcgetattr(terminal, &mode), 0);
      EXPECT_EQ(mode.c_lflag & static_cast<tcflag_t>(ECHO), 0u)
          << "the prompt showed while the terminal echoed";
      const std::string typed = "typed secret\n";
      ASSERT_EQ(::write(terminal, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
      answered = true;
    }
  }
  ::close(terminal);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
  EXPECT_TRUE(answered) << screen;
  EXPECT_EQ(screen.find("typed secret"), std::string::npos) << "echoed: " << screen;
  bool sawPassword = false;
  for (const auto& event : peer.stop()) {
    if (event["event"] != "sts-request") continue;
    const auto body = nlohmann::json::parse(event["body"].get<std::string>());
    const auto subject =
        nlohmann::json::parse(base64::decode(body["subjectToken"].get<std::string>()).value());
    sawPassword = subject["password"] == "typed secret";
  }
  EXPECT_TRUE(sawPassword);
}

}  // namespace
}  // namespace orvane
