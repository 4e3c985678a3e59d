/*
 * Splits a login between a machine without a browser and one that has it. The first prints a
 * command holding a URL with its PKCE challenge and waits for a line of input; the second runs
 * that command, asks for confirmation, checks the URL, opens the browser and prints the
 * authorization code to be pasted back. The URL carries the challenge but not the verifier, which
 * stays on the first machine. newNoBrowserFrontChannel picks the role by whether
 * RemoteBootstrapURL is set, and both roles read their answers through the same LineInput.
 */
#include "identity/no_browser_flow.hpp"

#include <utility>

#include "identity/service_endpoint.hpp"
#include "platform/format.hpp"

namespace orvane::identity {
namespace {

// The program and login command the texts name.
struct ProgramNames {
  std::string program;
  std::string loginCommand;
};

// Each name falls back on its own, so a caller that sets only ProgramName still gets the default
// login command in the texts.
ProgramNames programNames(const AuthorizationCodeFlowParams& params) {
  return {params.ProgramName.empty() ? "vessctl" : params.ProgramName,
          params.RemoteLoginCommand.empty() ? "vessctl auth login" : params.RemoteLoginCommand};
}

// Changes ASCII letters only, whatever the locale; other bytes, such as those of UTF-8 text, stay
// as they are.
std::string upperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string remoteBootstrapWarning(const ProgramNames& names) {
  return format(
      "DO NOT PROCEED UNLESS YOU ARE BOOTSTRAPPING %s ON A TRUSTED MACHINE WITHOUT A WEB BROWSER AND THE "
      "ABOVE "
      "COMMAND WAS THE OUTPUT OF '%s --no-browser' FROM THE TRUSTED MACHINE.",
      upperCase(names.program), names.loginCommand);
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// `text` without leading and trailing white space, in lower case (ASCII).
std::string normalisedAnswer(const std::string& text) {
  // `end` is one past the last character kept. For "  Yes \n" begin stops at 2 and end at 5, which
  // gives "yes"; a line of blanks only ends with begin equal to end and gives "".
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  std::string answer = text.substr(begin, end - begin);
  for (char& c : answer) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return answer;
}

// The first value of `key` in `query`, or "".
std::string firstValue(const url::Values& query, const std::string& key) {
  // A missing key and a key with an empty value both give "", so callers treat them alike.
  const auto found = query.find(key);
  return found == query.end() || found->second.empty() ? "" : found->second.front();
}

}  // namespace

NoBrowserFrontChannel newNoBrowserFrontChannel(LineInput& input) {
  // The channel holds a reference to `input`, which must therefore outlive the returned function
  // and any environment that stores it.
  return [&input](const AuthorizationCodeFlowParams& params, const codeChallengeRecord& pkce,
                  const AuthorizationCodeFlowEnvironment& environment) -> Result<tokenParams> {
    // This machine's own `pkce` is not used in this role: the challenge to present is the one
    // inside the URL.
    if (!params.RemoteBootstrapURL.empty()) {
      TRY_ASSIGN(std::string code, remoteBootstrapAuthorizationCodeFlow(params, environment, input));
      return tokenParams{kFlowTypePKCE, std::move(code)};
    }
    return tokenParams{kFlowTypePKCE, noBrowserAuthorizationCodeFlow(params, pkce, input, *environment.out)};
  };
}

AuthorizationCodeFlowEnvironment withNoBrowserFlows(AuthorizationCodeFlowEnvironment environment,
                                                    LineInput& input) {
  environment.noBrowser = newNoBrowserFrontChannel(input);
  return environment;
}

std::string noBrowserAuthorizationCodeFlow(const AuthorizationCodeFlowParams& params,
                                           const codeChallengeRecord& pkce, LineInput& input,
                                           std::ostream& out) {
  const std::string remoteURL = buildRemoteBootstrapURL(params.LoginURI, pkce, params.Audience);
  const ProgramNames names = programNames(params);
  out << format(
             "\n  You are authorizing %s CLI without access to a web browser. Please run the following "
             "command on a machine with a web browser and copy its output back here.\n\n  %s "
             "--remote-bootstrap=\"%s\"\n  ",
             names.program, names.loginCommand, remoteURL)
      << "\n";
  out << "Enter the output of the above command: "
      << "\n";
  // Flushed before the blocking read, so that the user sees the command and the prompt while the
  // program waits.
  out.flush();
  // Nothing readable sends an empty code; the token endpoint refuses it.
  return input.readLine().value_or("");
}

std::string buildRemoteBootstrapURL(const url::URL& loginURI, const codeChallengeRecord& pkce,
                                    const std::string& audience) {
  url::URL remote = url::joinURLPath(loginURI, kLoginPageEndpoint);
  // Starts from the login URI's own query, so its other parameters survive, while assigning
  // replaces any earlier values of these keys. The audience is left out when empty, and the
  // reading side takes a missing one as "".
  url::Values query = url::parseQuery(remote.rawQuery).values;
  query["code_challenge"] = {pkce.codeChallenge};
  query["code_challenge_method"] = {pkce.codeChallengeMethod};
  if (!audience.empty()) query["audience"] = {audience};
  remote.rawQuery = url::encodeQuery(query);
  return remote.toString();
}

Result<std::string> remoteBootstrapAuthorizationCodeFlow(const AuthorizationCodeFlowParams& params,
                                                         const AuthorizationCodeFlowEnvironment& environment,
                                                         LineInput& input) {
  std::ostream& out = *environment.out;
  const ProgramNames names = programNames(params);
  // Declining is not an error: it ends the flow with an empty code before the URL is even parsed.
  if (!promptForYesOrNo(remoteBootstrapWarning(names), input, out)) return std::string();
  // The URL is checked against this machine's own service before any server
  // or browser starts.
  TRY_ASSIGN(const frontChannelParams front,
             newFrontChannelParamsFromRemoteBootstrap(*environment.random, params.RemoteBootstrapURL,
                                                      params.LoginURI));
  TRY_ASSIGN(tokenParams token, openBrowserAndWaitForAuthorizationCode(front, environment));
  out << format(
             "\nCopy the following line back to the %s CLI waiting to continue the login flow.\n\nWARNING: "
             "The following line enables access to your Pellan resources. ONLY COPY IT TO A MACHINE YOU "
             "TRUST "
             "AND RAN '%s --no-browser' EARLY ON.\n\n",
             names.program, names.loginCommand)
      << "\n";
  // The code alone on its line, so that it can be pasted unchanged.
  out << token.value << "\n";
  out.flush();
  // The move empties the token's text, so it has to come after the code has been printed.
  return std::move(token.value);
}

Result<frontChannelParams> newFrontChannelParamsFromRemoteBootstrap(RandomSource& random,
                                                                    const std::string& remoteBootstrapURL,
                                                                    const url::URL& configuredLoginURI) {
  auto parsed = url::parseRequestURI(remoteBootstrapURL);
  if (!parsed) return fail(errorf("invalid remote bootstrap URL: %v", parsed.error()));
  if (parsed->host != configuredLoginURI.host)
    return fail(errorf("URL %q does not match config URL %q", parsed->host, configuredLoginURI.host));
  const url::Values query = url::parseQuery(parsed->rawQuery).values;
  // Rebuilt from the URL with the challenge and its method only. The verifier is not known here,
  // so the code obtained can be exchanged only by the machine that made the challenge.
  codeChallengeRecord challenge;
  challenge.codeChallenge = firstValue(query, "code_challenge");
  challenge.codeChallengeMethod = firstValue(query, "code_challenge_method");
  if (challenge.codeChallenge.empty())
    return fail("invalid remote bootstrap URL, code challenge is not specified");
  if (challenge.codeChallengeMethod.empty())
    return fail("invalid remote bootstrap URL, code challenge method is not specified");
  // Takes the parsed URL and the other machine's challenge, so the browser login is tied to that
  // machine's verifier and not to a new one.
  TRY_ASSIGN(frontChannelParams front,
             newFrontChannelParams(random, *parsed, firstValue(query, "audience"), challenge));
  // The login page is built on the URL as machine A wrote it.
  front.loginURI = remoteBootstrapURL;
  return front;
}

// Returns true only for "y" or "yes" and false for "n" or "no", in upper or lower case and with
// blanks around them ignored. Other answers are shown back in their normalised form and the
// question is repeated; the warning is printed once.
bool promptForYesOrNo(const std::string& warning, LineInput& input, std::ostream& out) {
  out << warning << "\n";
  for (;;) {
    out << "Do you want to continue (y/N)? "
        << "\n";
    out.flush();
    // No value means that the input has ended, which is different from an empty line; without this
    // exit the loop would never finish.
    const std::optional<std::string> line = input.readLine();
    if (!line) {
      // Asking again could never be answered.
      out << "No answer (end of input): taking 'n'."
          << "\n";
      out.flush();
      return false;
    }
    const std::string answer = normalisedAnswer(*line);
    if (answer == "y" || answer == "yes") return true;
    if (answer == "n" || answer == "no") return false;
    out << format("'%s' is not a valid response. Please enter 'y' or 'n'.", answer) << "\n";
  }
}

}  // namespace orvane::identity
