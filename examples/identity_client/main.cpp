// A small program over the installed orvane identity client: log in (in the
// browser or without one), hand a login over to a machine without a browser,
// log out, and list or revoke users' sessions as an administrator.
//
//   identity-client [OPTIONS] CONFIG login [--no-browser]
//   identity-client [OPTIONS] CONFIG login --remote-bootstrap=URL
//   identity-client [OPTIONS] CONFIG logout
//   identity-client [OPTIONS] CONFIG sessions [PAGE_SIZE]
//   identity-client [OPTIONS] CONFIG revoke USER
//
// CONFIG is a centralized login configuration: a file or an https:// URL.
// OPTIONS: --store=DIR (the credential store's directory), --browser=COMMAND
// (the program that opens the login page), --deadline=SECONDS (for each
// request to the service).
#include <charconv>
#include <cstdint>
#include <ctime>
#include <iostream>
#include <orvane/identity_client.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kUsage =
    "usage: identity-client [OPTIONS] CONFIG login [--no-browser | --remote-bootstrap=URL]\n"
    "       identity-client [OPTIONS] CONFIG logout\n"
    "       identity-client [OPTIONS] CONFIG sessions [PAGE_SIZE]\n"
    "       identity-client [OPTIONS] CONFIG revoke USER\n"
    "options: --store=DIR --browser=COMMAND --deadline=SECONDS\n";

int usage() {
  std::cerr << kUsage;
  return 2;
}

int failed(const orvane::client::Error& error) {
  std::cerr << "Error: " << error.message();
  // What the service said, when it answered with an error.
  if (error.status() != 0) {
    std::cerr << " (status " << error.status();
    if (!error.serviceMessage().empty()) std::cerr << ": " << error.serviceMessage();
    std::cerr << ")";
  }
  std::cerr << "\n";
  return 1;
}

std::string rfc3339(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc));
}

int run(std::vector<std::string_view> args) {
  orvane::client::ClientOptions options;
  while (!args.empty() && args[0].starts_with("--")) {
    const std::string_view option = args[0];
    const std::string_view value = option.substr(option.find('=') + 1);
    if (option.starts_with("--store=")) {
      options.storeDirectory = value;
    } else if (option.starts_with("--browser=")) {
      options.browserCommand = value;
    } else if (option.starts_with("--deadline=")) {
      long seconds = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      if (error != std::errc() || end != value.data() + value.size() || seconds <= 0) return usage();
      options.requestDeadline = std::chrono::seconds(seconds);
    } else {
      return usage();
    }
    args.erase(args.begin());
  }
  if (args.size() < 2) return usage();
  auto client = orvane::client::IdentityClient::FromConfig(std::string(args[0]), options);
  if (!client) return failed(client.error());
  const std::string_view command = args[1];

  if (command == "login" && args.size() <= 3) {
    const std::string_view option = args.size() == 3 ? args[2] : "";
    constexpr std::string_view kRemote = "--remote-bootstrap=";
    orvane::client::Result<void> done;
    if (option.starts_with(kRemote)) {
      done = client->RemoteBootstrap(std::string(option.substr(kRemote.size())));
    } else if (option == "--no-browser" || option.empty()) {
      done = client->SSOLogin(option.empty() ? orvane::client::Login::inBrowser
                                             : orvane::client::Login::withoutBrowser);
    } else {
      return usage();
    }
    return done ? 0 : failed(done.error());
  }
  if (command == "logout" && args.size() == 2) {
    auto done = client->SSOLogout();
    if (!done) {
      if (done.error().kind() == orvane::client::ErrorKind::noActiveSessions) {
        std::cout << "Not logged in.\n";
        return 0;
      }
      return failed(done.error());
    }
    std::cout << "Logged out.\n";
    return 0;
  }
  if (command == "sessions" && args.size() <= 3) {
    std::int64_t pageSize = 50;
    if (args.size() == 3) {
      const auto [end, error] = std::from_chars(args[2].data(), args[2].data() + args[2].size(), pageSize);
      if (error != std::errc() || end != args[2].data() + args[2].size() || pageSize <= 0) return usage();
    }
    auto sessions = client->ListUserSessions(pageSize);
    if (!sessions) {
      if (sessions.error().kind() == orvane::client::ErrorKind::notLoggedIn)
        std::cerr << "Log in first: identity-client CONFIG login\n";
      return failed(sessions.error());
    }
    for (const auto& session : *sessions) {
      std::cout << session.UserID << "\t" << session.IdentityProvider << "\t" << rfc3339(session.LastActiveAt)
                << "\t" << rfc3339(session.ExpirationDate) << "\n";
    }
    return 0;
  }
  if (command == "revoke" && args.size() == 3) {
    auto revoked = client->RevokeUserSessions(std::string(args[2]));
    if (!revoked) return failed(revoked.error());
    std::cout << "Revoked " << *revoked << " session(s) of " << args[2] << ".\n";
    return 0;
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  return run(std::vector<std::string_view>(argv + 1, argv + argc));
}
