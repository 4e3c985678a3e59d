// The hidden "create-login-config" command: fetches the cluster's published
// ClientConfig through kubectl and writes it, alone or after the documents of
// an existing login configuration, into a login-configuration file.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "config/client_config_v2alpha1.hpp"
#include "platform/error.hpp"

namespace orvane::cli {

struct createLoginConfigOptions {
  std::string Kubeconfig;  // kubeconfig file that reaches the cluster
  std::string MergeFrom;   // file whose documents are kept in front of the new one
  std::string Output;      // file that is written
  bool Validate = false;   // check the flags only
};

// The command; prints on `writer`.
std::unique_ptr<Command> NewCreateLoginConfigCommand(std::ostream& writer);

Result<void> createLoginConfigMain(std::ostream& writer, Command& command,
                                   const std::vector<std::string>& args);

// Reads and checks the flags; an existing output file becomes the file merged from.
Result<createLoginConfigOptions> parseCreateLoginConfigFlags(std::ostream& writer, const Command& command);

// Runs `kubectl get clientconfig NAME --namespace NAMESPACE -o yaml --kubeconfig PATH`
// and returns what it printed. A failure keeps what kubectl said on standard error.
Result<std::string> getClientConfigString(const std::string& kubeconfigPath, const std::string& namespaceName,
                                          const std::string& resourceName);

// The text of the login-configuration file: the documents of `mergeFromPath`
// (none when empty) and the fetched document, joined with "\n---\n".
Result<std::string> prepareLoginConfig(const std::string& kubeconfigPath, const std::string& fetched,
                                       const std::string& outputPath, const std::string& mergeFromPath);

// The documents of the merge file, as they stand there, after checking that
// each is a ClientConfig and none names the cluster of `incoming`.
Result<std::vector<std::string>> checkMerge(const std::string& mergeFromPath,
                                            const std::string& kubeconfigPath,
                                            const config::v2alpha1::ClientConfig& incoming);

// The YAML text as a v2alpha1 ClientConfig with its metadata and status cleared.
Result<config::v2alpha1::ClientConfig> validateClientConfigYAML(const std::string& text);

}  // namespace orvane::cli
