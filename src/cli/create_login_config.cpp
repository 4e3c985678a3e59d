/*
 * Runs kubectl to read one ClientConfig from the cluster and writes it as YAML into a local file,
 * after any documents being merged. The command's run callback enters createLoginConfigMain, which
 * checks the flags, fetches the text, has prepareLoginConfig build the new file content and writes
 * that as the last step. prepareLoginConfig decodes the fetched text and calls checkMerge when
 * there is a file to merge from. A step that fails returns its error before the output is touched.
 */
#include "cli/create_login_config.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "config/client_config_codec.hpp"
#include "platform/atomic_file.hpp"
#include "platform/files.hpp"
#include "platform/format.hpp"
#include "platform/process.hpp"
#include "platform/yaml_limits.hpp"

namespace orvane::cli {
namespace {

// Used both to split a merge file and to join the result, so the two stay in step. The newlines on
// both sides keep a "---" inside a longer line from splitting a document.
constexpr std::string_view kDocumentSeparator = "\n---\n";
constexpr const char* kPublicNamespace = "kube-public";
constexpr const char* kResourceName = "default";

// Only ENOENT counts as missing. With any other stat failure, such as a directory that may not be
// searched, the path is treated as present and a later step reports the trouble.
bool doesNotExist(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

std::string trimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return std::string(text.substr(first, last - first + 1));
}

// Returns at least one piece, even for empty text. "a\n---\nb" gives "a" and "b".
std::vector<std::string> splitDocuments(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto found = text.find(kDocumentSeparator, start);
    if (found == std::string::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, found - start));
    // The search resumes after the separator's last newline, so that newline cannot also begin the
    // next separator: "a\n---\n---\nb" gives "a" and "---\nb".
    start = found + kDocumentSeparator.size();
  }
}

}  // namespace

std::unique_ptr<Command> NewCreateLoginConfigCommand(std::ostream& writer) {
  auto command = std::make_unique<Command>("create-login-config",
                                           "Create a new login configuration file for an Orvane Cluster");
  command->setArgs(noArgs());
  command->setExample(
      "  # Write the login configuration that the cluster reached through admin.kubeconfig\n"
      "  # publishes to ./kubectl-orvane-config.yaml\n"
      "  kubectl orvane create-login-config --kubeconfig admin.kubeconfig\n\n"
      "  # Add that cluster to the login configuration that login reads by default\n"
      "  kubectl orvane create-login-config --kubeconfig admin.kubeconfig \\\n"
      "    --output ~/.config/brovia/orvane/kubectl-orvane-config.yaml");
  command->addString("kubeconfig", "", "Kubeconfig file to access user cluster for login config data");
  command->markRequired("kubeconfig");
  command->addString("merge-from", "", "(Optional) Merge existing login config data from this file");
  command->addString("output", "kubectl-orvane-config.yaml", "(Optional) Write login config to this file");
  command->addBool("validate", false, "(Optional) If true, validates input flags and does not execute");
  // The callback holds `writer` by reference, so the stream must outlive the command.
  command->setRun([&writer](Command& self, const std::vector<std::string>& args) {
    return createLoginConfigMain(writer, self, args);
  });
  return command;
}

Result<createLoginConfigOptions> parseCreateLoginConfigFlags(std::ostream&, const Command& command) {
  createLoginConfigOptions options;
  auto validate = command.getBool("validate");
  if (!validate) return fail(errorf("unable to read validate boolean flag: %v", validate.error()));
  options.Validate = *validate;

  TRY_ASSIGN(options.Kubeconfig, command.getString("kubeconfig"));
  // Checked here so that a mistyped path is reported by flag name before kubectl is started.
  if (doesNotExist(options.Kubeconfig)) {
    return fail(
        format("kubeconfig file %q for accessing user cluster does not exist. Please provide kubeconfig file "
               "using --%s flag",
               options.Kubeconfig, "kubeconfig"));
  }
  TRY_ASSIGN(options.MergeFrom, command.getString("merge-from"));
  TRY_ASSIGN(options.Output, command.getString("output"));

  // With no output file yet, MergeFrom stays as given, and empty means nothing is merged.
  if (doesNotExist(options.Output)) return options;
  // The paths are compared as text, so "a.yaml" and "./a.yaml" count as different files here.
  if (!options.MergeFrom.empty() && options.MergeFrom != options.Output) {
    return fail(
        format("cannot merge from file %v to existing file %v. Please provide a new output file to merge to "
               "using --%s flag",
               options.MergeFrom, options.Output, "output"));
  }
  // The write replaces the whole output file, so its present documents survive only by being
  // merged into the new text.
  options.MergeFrom = options.Output;
  return options;
}

Result<void> createLoginConfigMain(std::ostream& writer, Command& command, const std::vector<std::string>&) {
  auto options = parseCreateLoginConfigFlags(writer, command);
  if (!options) return fail(errorf("unable to parse create-login-config command flags: %v", options.error()));
  // Validation ends after the flag checks, which do look at the file system, but before kubectl
  // runs or a file is written.
  if (options->Validate) {
    writer << "Validated command input flags.\n";
    return ok();
  }

  auto fetched = getClientConfigString(options->Kubeconfig, kPublicNamespace, kResourceName);
  if (!fetched) {
    return fail(errorf("error getting %q using %q: %v", std::string(), options->Kubeconfig, fetched.error()));
  }
  auto text = prepareLoginConfig(options->Kubeconfig, *fetched, options->Output, options->MergeFrom);
  if (!text) return fail(errorf("unable to acquire login config write data: %v", text.error()));

  // One replacement of the whole file, only after every check has passed.
  if (auto written = atomic_file::writeFile(options->Output, *text, {.newFileMode = 0644}); !written) {
    return fail(errorf("unable to write login config string to file: %v", written.error()));
  }
  return ok();
}

Result<std::string> getClientConfigString(const std::string& kubeconfigPath, const std::string& namespaceName,
                                          const std::string& resourceName) {
  process::Options run;
  run.argv = {"kubectl",     "get", "clientconfig", resourceName,   "--namespace",
              namespaceName, "-o",  "yaml",         "--kubeconfig", kubeconfigPath};
  auto output = process::run(run);
  // Gives both kinds of failure below the same beginning, for example "failed to get clientconfig
  // default in namespace kube-public: ".
  const auto failed = [&](const std::string& why) {
    return fail(
        format("failed to get %s %s in namespace %s: %v", "clientconfig", resourceName, namespaceName, why));
  };
  if (!output) return failed(output.error().message());
  if (!output->success()) {
    // What kubectl said stays with the failure so the user sees why.
    const std::string said = trimSpace(output->standardError);
    // When kubectl left nothing but white space on standard error, the description stands alone,
    // without a dangling ": ".
    return failed(said.empty() ? output->describe() : output->describe() + ": " + said);
  }
  return std::move(output->standardOutput);
}

Result<config::v2alpha1::ClientConfig> validateClientConfigYAML(const std::string& text) {
  auto decoded = config::decodeClientConfig(text);
  if (!decoded) return fail(errorf("cannot unmarshal clientconfig: %v", decoded.error()));
  // Metadata and status are dropped so that they do not reach the written file. The name
  // checkMerge compares is in Spec and is not affected.
  decoded->ObjectMeta = {};
  decoded->Status = {};
  return std::move(*decoded);
}

Result<std::string> prepareLoginConfig(const std::string& kubeconfigPath, const std::string& fetched,
                                       const std::string&, const std::string& mergeFromPath) {
  auto incoming = validateClientConfigYAML(fetched);
  if (!incoming) {
    return fail(
        errorf("clientconfig read from cluster using %v is not valid: %v", kubeconfigPath, incoming.error()));
  }
  // The document is encoded again from the decoded value instead of copying kubectl's text; this
  // is how the cleared fields stay out.
  std::string text = config::toYamlText(*incoming);
  if (mergeFromPath.empty()) return text;

  auto documents = checkMerge(mergeFromPath, kubeconfigPath, *incoming);
  if (!documents) return fail(errorf("error merging with file: %v", documents.error()));
  std::string joined;
  // Each kept document is followed by a separator and the new one comes last: two existing
  // documents give two separators and three documents. An empty list leaves just the new text.
  for (const auto& document : *documents) {
    joined += document;
    joined += kDocumentSeparator;
  }
  return joined + text;
}

Result<std::vector<std::string>> checkMerge(const std::string& mergeFromPath,
                                            const std::string& kubeconfigPath,
                                            const config::v2alpha1::ClientConfig& incoming) {
  auto content = files::readRegularFile(mergeFromPath, yaml_limits::kMaxTextBytes);
  if (!content) return fail(errorf("unable to read merge-from file: %v", content.error()));
  // Trimming removes the final newline, which the separator supplies again when joining, and a
  // blank first line, which would otherwise turn "\n---\na" into an empty piece and "a".
  const std::string trimmed = trimSpace(*content);
  // A file of nothing but white space (an empty output file, say) holds no
  // document; an empty piece would make the written file unreadable.
  if (trimmed.empty()) return std::vector<std::string>{};

  std::vector<std::string> pieces = splitDocuments(trimmed);
  for (const auto& piece : pieces) {
    // The decoded value serves the checks alone; the piece itself is returned unchanged, metadata
    // included. One piece that does not decode refuses the whole merge.
    auto existing = validateClientConfigYAML(piece);
    if (!existing) {
      return fail(format(
          "merge file %v does not contain valid ClientConfig. Please pass a valid login-config file to "
          "--%s flag or write to a new file: %v",
          mergeFromPath, "merge-from", existing.error()));
    }
    // A second run for the same cluster into the same output ends here, since the output has
    // become the merge file and already holds that name. The file is left as it was.
    if (existing->Spec.Name == incoming.Spec.Name) {
      return fail(format(
          "cannot merge with %v, because %v contains a cluster with the same name as the one read from %v",
          mergeFromPath, mergeFromPath, kubeconfigPath));
    }
  }
  return pieces;
}

}  // namespace orvane::cli
