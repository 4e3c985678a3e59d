/*
 * Creates a credential and prints it, and lets other code read the same flags without creating
 * one. In a run, tokenMain takes the type from the flags, passes the flags to the AWS or OIDC
 * generator through the CommandFlags adapter, then encodes the returned status and writes it out.
 * addTokenFlags defines the flags both for the real command and for the throwaway one in
 * readTokenArguments, so the two accept the same arguments.
 */
#include "cli/token.hpp"

#include <sstream>
#include <utility>

#include "auth/aws/token_flags.hpp"
#include "config/client_config_loader.hpp"
#include "credentials/oidc_token.hpp"
#include "credentials/token_engine.hpp"
#include "platform/format.hpp"

namespace orvane::cli {
namespace {

// The engine's view of the command's flags.
class CommandFlags final : public credentials::FlagAccess {
 public:
  explicit CommandFlags(Command& command) : command_(&command), const_(&command) {}
  // Read-only view: command_ stays null here, so addString and addInt64 must not be called on an
  // adapter built this way.
  explicit CommandFlags(const Command& command) : const_(&command) {}

  void addString(std::string name, std::string defaultValue, std::string help) override {
    command_->addString(std::move(name), std::move(defaultValue), std::move(help));
  }
  void addInt64(std::string name, std::int64_t defaultValue, std::string help) override {
    command_->addInt64(std::move(name), defaultValue, std::move(help));
  }
  Result<std::string> getString(std::string_view name) const override { return const_->getString(name); }
  Result<std::int64_t> getInt64(std::string_view name) const override { return const_->getInt64(name); }

 private:
  Command* command_ = nullptr;  // set only when flags are being defined
  const Command* const_;
};

// Defines the token command's flags: "type" and the AWS and OIDC ones.
void addTokenFlags(Command& command) {
  command.addString("type", "", "Type of token to be created.");
  CommandFlags flags(command);
  aws::AddAWSFlags(flags);
  credentials::AddOIDCFlags(flags);
}

credentials::TokenEngineEnvironment oidcEnvironment(const Environment& process) {
  credentials::TokenEngineEnvironment environment;
  environment.clock = process.clock;
  environment.httpClient = process.httpClient;
  environment.addCertToTrustedRoot = [](const std::string& certificate, const std::string& label) {
    return config::AddCertToTrustedRoot(certificate, label);
  };
  return environment;
}

}  // namespace

std::unique_ptr<Command> NewTokenCommand(std::ostream& writer, const Environment& environment) {
  auto command = std::make_unique<Command>("token",
                                           "Creates a token of the specified type for the specified cluster. "
                                           "This is only expected to be invoked by "
                                           "kubectl for authenticating user into the cluster.");
  command->setHidden(true);
  command->setEchoErrors(true);
  command->setArgs(noArgs());
  command->setRun([&writer, &environment](Command& self, const std::vector<std::string>& args) {
    return tokenMain(writer, self, args, environment);
  });
  addTokenFlags(*command);
  return command;
}

// Parses `args` with a throwaway command whose run action calls `read` in place of creating a
// token. The flags handed to `read` refer to that command, which is gone when this function
// returns, so `read` must not keep them.
Result<void> readTokenArguments(const std::vector<std::string>& args, const TokenFlagsReader& read) {
  std::ostringstream discarded;
  Command command("token", "");
  command.setArgs(noArgs());
  // Whatever the command prints lands in a local buffer, so a bad exec entry shows up only as the
  // returned error.
  command.setOut(discarded);
  command.setErr(discarded);
  command.setDiagnostics(discarded);
  addTokenFlags(command);
  Result<void> outcome = ok();
  command.setRun([&read, &outcome](Command& self, const std::vector<std::string>&) -> Result<void> {
    TRY_ASSIGN(auto type, parseTokenFlags(self));
    // The reader's result is kept in `outcome` and the run action still succeeds, so a failure of
    // `read` is returned as it is, apart from failures of the parsing itself.
    outcome = read(type, CommandFlags(std::as_const(self)));
    return ok();
  });
  if (auto parsed = command.executeCommand(args); !parsed) return parsed;
  return outcome;
}

Result<std::string> parseTokenFlags(const Command& command) {
  // A failed lookup becomes an empty value, so it ends in the same error as a flag that was not
  // given.
  std::string type = command.getString("type").value_or("");
  if (type.empty()) return fail(format("%q flag not specified", "type"));
  return type;
}

Result<credentials::ExecCredentialStatus> generateExecCredentialStatus(const std::string& type,
                                                                       const Command& command,
                                                                       const Environment& environment) {
  if (type == "aws") {
    // The region comes from the flags.
    return aws::GenerateAWSExecCredentialStatus(CommandFlags(command), aws::providerContext(environment, ""));
  }
  if (type == "oidc")
    return credentials::GenerateOIDCExecCredentialStatus(CommandFlags(command), oidcEnvironment(environment));
  return fail(format("invalid token type specified in %q flag", "type"));
}

Result<void> tokenMain(std::ostream& writer, const Command& command, const std::vector<std::string>&,
                       const Environment& environment) {
  auto type = parseTokenFlags(command);
  if (!type) return fail(errorf("unable to parse token command flags: %v", type.error()));
  auto status = generateExecCredentialStatus(*type, command, environment);
  if (!status) return fail(errorf("unable to generate token %v", status.error()));
  // Nothing has been written up to here, so a failure in the flags or the generator leaves
  // `writer` untouched.
  const std::string document = credentials::encodeExecCredential(*status);
  writer.write(document.data(), static_cast<std::streamsize>(document.size()));
  // A buffered stream can accept the bytes and fail only when they are pushed out, so the flush
  // has to come before the state check; without it a failed write could pass as success.
  writer.flush();
  if (!writer.good()) return fail(errorf("unable to write token to output: %v", Error("short write")));
  return ok();
}

}  // namespace orvane::cli
