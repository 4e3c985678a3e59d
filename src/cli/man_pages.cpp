#include "cli/man_pages.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <set>
#include <system_error>

#include "cli/root.hpp"
#include "cli/version.hpp"
#include "platform/atomic_file.hpp"
#include "platform/format.hpp"
#include "platform/utf8.hpp"

namespace orvane::cli {
namespace {

constexpr std::string_view kPageSuffix = ".1";

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string trimRight(std::string_view text) {
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  for (;;) {
    const std::size_t end = text.find('\n');
    lines.push_back(trimRight(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string leadingWhitespace(const std::string& line) {
  return line.substr(0, line.find_first_not_of(" \t"));
}

enum class Hyphens { minus, keep };

// Characters made safe inside a roff line; see roffEscape. Hyphens in running
// text become "\-"; in header fields they stay as written.
std::string escapeCharacters(std::string_view text, Hyphens hyphens) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (static_cast<unsigned char>(c) >= 0x80) {
      const auto rune = utf8::decodeRune(text, pos);
      const auto codePoint = rune ? static_cast<std::uint32_t>(rune->first) : 0xFFFDU;
      std::string hex;
      for (std::uint32_t rest = codePoint; rest != 0 || hex.size() < 4; rest >>= 4) {
        hex.insert(hex.begin(), kHex[rest & 0xFU]);
      }
      out += "\\[u" + hex + "]";
      pos += rune ? rune->second : 1;
      continue;
    }
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-' && hyphens == Hyphens::minus) {
      out += "\\-";
    } else {
      out += c;
    }
    ++pos;
  }
  return out;
}

// A quoted macro argument: a double quote inside is written as "\(dq".
std::string quotedArgument(std::string_view text) {
  std::string out = "\"";
  for (const char c : escapeCharacters(text, Hyphens::keep)) {
    out += c == '"' ? std::string("\\(dq") : std::string(1, c);
  }
  return out + "\"";
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The page name of a command: its path with dashes ("kubectl-orvane-login").
std::string pageName(const Command& command) {
  std::string name = command.commandPath();
  std::ranges::replace(name, ' ', '-');
  return name;
}

// Lines shown as written (no filling), their common indentation removed, in an
// indented block.
std::string literalBlock(const std::vector<std::string>& lines) {
  std::string indent;
  bool first = true;
  for (const auto& line : lines) {
    if (line.empty()) continue;
    const std::string own = leadingWhitespace(line);
    if (first) {
      indent = own;
      first = false;
    } else {
      const auto [mismatch, unused] = std::ranges::mismatch(indent, own);
      indent.erase(mismatch, indent.end());
    }
  }
  std::string out = ".RS\n.nf\n";
  for (const auto& line : lines) out += (line.empty() ? "" : roffEscape(line.substr(indent.size()))) + "\n";
  return out + ".fi\n.RE\n";
}

// Plain text as roff paragraphs: blank lines separate paragraphs, lines in a
// paragraph are filled together, and indented lines (commands to type) are
// kept as written in an indented block.
std::string paragraphs(const std::string& text) {
  std::string out;
  std::vector<std::string> literal;
  bool inParagraph = false;
  const auto flushLiteral = [&] {
    if (!literal.empty()) out += literalBlock(literal);
    literal.clear();
  };
  for (const auto& line : splitLines(text)) {
    if (line.empty()) {
      flushLiteral();
      inParagraph = false;
      continue;
    }
    if (!inParagraph) {
      out += ".PP\n";
      inParagraph = true;
    }
    if (isBlank(line.front())) {
      literal.push_back(line);
    } else {
      flushLiteral();
      out += roffEscape(line) + "\n";
    }
  }
  flushLiteral();
  return out;
}

// The command path as the user types it: the root's name replaced by the
// header's invocation.
std::string typedPath(const Command& command, const ManHeader& header) {
  const std::string path = command.commandPath();
  if (header.invocation.empty()) return path;
  const Command* root = &command;
  while (root->parent() != nullptr) root = root->parent();
  return header.invocation + path.substr(root->displayName().size());
}

// One usage line with the command path in bold.
std::string synopsisLine(const Command& command, const std::string& line, const ManHeader& header) {
  const std::string path = command.commandPath();
  if (!line.starts_with(path)) return roffEscape(line) + "\n";
  return "\\fB" + roffEscape(typedPath(command, header)) + "\\fP" + roffEscape(line.substr(path.size())) +
         "\n";
}

std::string synopsis(const Command& command, const ManHeader& header) {
  std::string out = ".SH SYNOPSIS\n";
  if (command.runnable()) out += synopsisLine(command, command.useLine(), header);
  if (command.hasAvailableSubcommands()) {
    if (command.runnable()) out += ".br\n";
    out += synopsisLine(command, command.commandPath() + " [command]", header);
  }
  return out;
}

// Each visible flag as help shows it: its forms in bold, its type word, its
// help text and a default that is not the type's zero value.
std::string options(const Command& command) {
  if (!command.flags().hasVisible()) return {};
  std::string out = ".SH OPTIONS\n";
  for (const Flag* flag : command.flags().sorted()) {
    if (flag->hidden) continue;
    out += ".TP\n";
    if (flag->shorthand != 0) out += "\\fB" + roffEscape(std::string("-") + flag->shorthand) + "\\fP, ";
    out += "\\fB" + roffEscape("--" + flag->name) + "\\fP";
    if (const std::string word = flag->typeWord(); !word.empty()) out += " \\fI" + roffEscape(word) + "\\fP";
    out += "\n";
    std::string help = flag->help;
    if (!flag->defaultIsZero()) help += format(" (default %s)", flag->defaultText());
    for (const auto& line : splitLines(help)) {
      const std::size_t start = line.find_first_not_of(" \t");
      if (start != std::string::npos) out += roffEscape(line.substr(start)) + "\n";
    }
  }
  return out;
}

std::string examples(const Command& command) {
  const std::vector<std::string> lines = splitLines(command.example());
  if (std::ranges::all_of(lines, [](const std::string& line) { return line.empty(); })) return {};
  return ".SH EXAMPLE\n.PP\n" + literalBlock(lines);
}

// The sections every page shares (exit status, environment, files).
std::string sharedSections(const ManHeader& header) {
  std::string out;
  for (const ManSection& section : header.sections) {
    out += ".SH " + roffEscape(upper(section.title)) + "\n" + paragraphs(section.introduction);
    for (const auto& entry : section.entries) {
      out += ".TP\n\\fB" + roffEscape(entry.term) + "\\fP\n";
      for (const auto& line : splitLines(entry.explanation)) out += roffEscape(line) + "\n";
    }
  }
  return out;
}

// The parent's page and those of the listed subcommands.
std::string seeAlso(const Command& command) {
  std::vector<std::string> names;
  if (command.parent() != nullptr) names.push_back(pageName(*command.parent()));
  for (const Command* sub : command.commands()) {
    if (sub->isAvailable()) names.push_back(pageName(*sub));
  }
  if (names.empty()) return {};
  std::string out = ".SH SEE ALSO\n";
  for (std::size_t i = 0; i < names.size(); ++i) {
    out += "\\fB" + roffEscape(names[i]) + "(1)\\fP" + (i + 1 < names.size() ? ",\n" : "\n");
  }
  return out;
}

void collect(const Command& command, const ManHeader& header, std::vector<ManPage>& pages) {
  pages.push_back(manPage(command, header));
  for (const Command* sub : command.commands()) {
    if (sub->isAvailable()) collect(*sub, header, pages);
  }
}

}  // namespace

ManHeader programManHeader() {
  std::vector<ManSection> sections;
  sections.push_back({
      .title = "EXIT STATUS",
      .introduction = "",
      .entries = {{"0",
                   "Success. Also for --help and for login without --cluster, which lists the "
                   "clusters of the login configuration."},
                  {"1",
                   "Any failure, an unknown command or flag included. The error is printed on "
                   "standard output after \"Error: \"; the token command also prints it on standard "
                   "error, which kubectl shows."}},
  });
  sections.push_back({
      .title = "ENVIRONMENT",
      .introduction = "",
      .entries =
          {{"KUBECONFIG",
            "The kubeconfig files, separated by \":\", as kubectl reads them; login writes into the "
            "first, or into ~/.kube/config when the variable is unset. --kubeconfig wins over it."},
           {"HOME",
            "The home directory: the default login configuration, ~/.kube/config and the AWS "
            "files are found under it."},
           {"XDG_CACHE_HOME",
            "The cache directory when it is an absolute path, else ~/.cache: the token refresh locks and "
            "the kept tokens live under brovia/orvane in it."},
           {"ORVANE_ID_TOKEN, ORVANE_REFRESH_TOKEN, ORVANE_ACCESS_TOKEN, ORVANE_CLIENT_SECRET",
            "The tokens and the client secret that the kubeconfig's exec entry gives the token command; "
            "a flag of the same name (--id-token ...) wins over its variable."},
           {"HTTPS_PROXY, HTTP_PROXY, NO_PROXY",
            "The proxies for outgoing requests, also in lower case, as kubectl reads them; loopback "
            "addresses are never proxied."},
           {"SSH_CONNECTION, SSH_TTY, DISPLAY, WAYLAND_DISPLAY",
            "Whether the session looks remote (an SSH variable set, or on Linux no display): a browser "
            "login that cannot open a browser then names login --grant-type=device-code."},
           {"SSL_CERT_FILE", "A PEM file of trusted certificate authorities used instead of the system's."},
           {"SSL_CERT_DIR",
            "Directories (separated by \":\") of trusted certificate authorities, each file named by the "
            "subject hash as \"openssl rehash\" names them, used instead of the system's; with "
            "SSL_CERT_FILE, "
            "both are trusted."},
           {"PATH",
            "Where xdg-open (which opens the browser), kubectl (for create-login-config) and an AWS "
            "credential_process program are found."},
           {"AWS_PROFILE, AWS_DEFAULT_PROFILE, AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN",
            "The AWS profile and credentials the token command signs AWS tokens with."},
           {"AWS_SHARED_CREDENTIALS_FILE, AWS_CONFIG_FILE",
            "The AWS credentials and config files, instead of ~/.aws/credentials and ~/.aws/config."},
           {"AWS_ROLE_ARN, AWS_WEB_IDENTITY_TOKEN_FILE, AWS_ROLE_SESSION_NAME",
            "A role assumed with a web identity token."},
           {"AWS_CONTAINER_CREDENTIALS_FULL_URI, AWS_CONTAINER_CREDENTIALS_RELATIVE_URI, "
            "AWS_CONTAINER_AUTHORIZATION_TOKEN, AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE",
            "Credentials from a container's credential endpoint."},
           {"AWS_EC2_METADATA_DISABLED, AWS_EC2_METADATA_SERVICE_ENDPOINT, "
            "AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE, AWS_EC2_METADATA_V1_DISABLED",
            "Credentials from the instance metadata service: whether and where it is asked."},
           {"AWS_ENDPOINT_URL, AWS_ENDPOINT_URL_STS, AWS_ENDPOINT_URL_SSO, "
            "AWS_IGNORE_CONFIGURED_ENDPOINT_URLS",
            "Other AWS endpoints than the public ones."},
           {"KELDOR_AUTH_PLUGIN",
            "Set when the keldor command-line tool runs this program: kubeconfig entries then run "
            "\"keldor orvane auth token\" instead of this program."}},
  });
  sections.push_back({
      .title = "FILES",
      .introduction = "",
      .entries =
          {{"~/.config/brovia/orvane/kubectl-orvane-config.yaml",
            "The login configuration when --login-config is not given."},
           {"~/.kube/config",
            "The kubeconfig when neither --kubeconfig nor KUBECONFIG names one. login writes its cluster, "
            "user and context there; the token command writes refreshed tokens back."},
           {"KUBECONFIG-FILE.lock",
            "kubectl's lock beside a kubeconfig file while it is written; removed afterwards."},
           {"$XDG_CACHE_HOME/brovia/orvane/locks/",
            "The token refresh locks, one per kubeconfig file and user entry, so that kubectl processes "
            "refreshing at once wait for one another (~/.cache when XDG_CACHE_HOME is unset)."},
           {"$XDG_CACHE_HOME/brovia/orvane/kept-tokens/",
            "Refreshed tokens that could not be written into the kubeconfig yet (mode 0600); a later "
            "token command writes them back."},
           {"~/.aws/credentials, ~/.aws/config, ~/.aws/sso/cache/",
            "The AWS credentials, profiles and SSO sessions the token command signs AWS tokens with."}},
  });
  return ManHeader{.source = format("%s %s", kProgramName, kVersion),
                   .invocation = "kubectl orvane",
                   .sections = std::move(sections)};
}

std::vector<ManPage> manPages(Command& root, const ManHeader& header) {
  root.addDefaultCommands({});
  root.addHelpFlags();
  std::vector<ManPage> pages;
  collect(root, header, pages);
  return pages;
}

ManPage manPage(const Command& command, const ManHeader& header) {
  const std::string name = pageName(command);
  std::string text = ".\\\" Generated from the command tree by gen_man; do not edit.\n";
  text += ".TH " + quotedArgument(upper(name)) + " " + quotedArgument(header.section) + " \"\" " +
          quotedArgument(header.source) + " " + quotedArgument(header.manual) + "\n";
  // No hyphenation and a ragged right margin keep option names whole.
  text += ".nh\n.ad l\n";
  text +=
      ".SH NAME\n" + roffEscape(name) + " \\- " + roffEscape(trimRight(command.shortDescription())) + "\n";
  text += synopsis(command, header);
  const std::string description =
      command.longDescription().empty() ? command.shortDescription() : command.longDescription();
  text += ".SH DESCRIPTION\n" + paragraphs(description);
  text += options(command);
  text += sharedSections(header);
  text += examples(command);
  text += seeAlso(command);
  return {name + std::string(kPageSuffix), std::move(text)};
}

std::string roffEscape(std::string_view text) {
  std::string out = escapeCharacters(text, Hyphens::minus);
  if (out.starts_with('.') || out.starts_with('\'')) out.insert(0, "\\&");
  return out;
}

Result<void> writeManPages(const std::vector<ManPage>& pages, const std::string& directory) {
  std::set<std::string> current;
  for (const auto& page : pages) {
    const std::string path = (std::filesystem::path(directory) / page.fileName).string();
    if (auto written = atomic_file::writeFile(path, page.text, {.newFileMode = 0644}); !written) {
      return fail(errorf("write man page %s: %w", path, written.error()));
    }
    current.insert(page.fileName);
  }
  // Pages of commands that no longer exist or became hidden must not linger
  // (and be installed).
  std::error_code error;
  std::vector<std::filesystem::path> stale;
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error)) {
    const std::string file = it->path().filename().string();
    if (file.ends_with(kPageSuffix) && !current.contains(file)) stale.push_back(it->path());
  }
  for (const auto& path : stale) {
    if (error) break;
    std::filesystem::remove(path, error);
  }
  if (error) return fail(format("clean man page directory %s: %s", directory, error.message()));
  return ok();
}

}  // namespace orvane::cli
