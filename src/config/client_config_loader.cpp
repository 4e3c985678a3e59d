/*
 * Loads login configurations from a local file or an HTTP or HTTPS URL and returns them as
 * v2alpha1 records, upgrading v1alpha1 ones. ReadClientConfig calls ParseClientConfigList, which
 * fetches the text with FetchConfigFromPath and passes it to readClientConfigDocuments; that
 * splits the text, parses each piece and gives its tree to readClusterRoot, which picks the
 * decoder by version. One bad piece fails the whole read. The two certificate functions stand
 * apart: they extend the default client's certificate pool, so they must run before a request that
 * relies on the added authorities.
 */
#include "config/client_config_loader.hpp"

#include <algorithm>

#include "config/client_config_codec.hpp"
#include "config/client_config_v1alpha1.hpp"
#include "config/yaml_document.hpp"
#include "platform/base64.hpp"
#include "platform/files.hpp"
#include "platform/format.hpp"
#include "platform/url.hpp"
#include "platform/yaml_limits.hpp"

namespace orvane::config {
namespace {

// The newlines are part of the match, so only a line holding exactly "---" splits the text. A
// "---" on the very first line has no newline before it and stays in the first piece.
constexpr std::string_view kDocumentSeparator = "\n---\n";
// Starts with a slash because BuildDefaultPath appends it to the home directory by plain
// concatenation.
constexpr const char* kDefaultConfigSuffix = "/.config/brovia/orvane/kubectl-orvane-config.yaml";

// The pieces are views into `text`, which must outlive them; readClientConfigDocuments also relies
// on this to work out offsets. For "a\n---\nb" the separator is found at 1, the next start is 1 +
// 5 = 6, and the pieces are "a" and "b". A text without a separator, even an empty one, gives one
// piece, and a text ending in the separator gives an empty last piece.
std::vector<std::string_view> splitDocuments(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(kDocumentSeparator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + kDocumentSeparator.size();
  }
}

// The 1-based line of `piece` that holds the marker ("---" or "...") in front
// of the document whose content starts at line `documentLine`; that line
// itself when no marker precedes it.
int markerLine(std::string_view piece, int documentLine) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= piece.size();) {
    // find gives npos on the last line, and min turns that into the end of the piece. As the loop
    // also runs for start == size, a piece ending in a newline gets a final empty line.
    const auto end = std::min(piece.find('\n', start), piece.size());
    lines.push_back(piece.substr(start, end - start));
    start = end + 1;
  }
  // Searches upwards, starting with the content's own line because a marker can share it, as in
  // "--- {a: 1}". The start is capped at the number of lines to keep the index in range. With the
  // lines "b: 2", "--- # x", "c: 3" and documentLine 3, the result is 2.
  for (int line = std::min<int>(documentLine, static_cast<int>(lines.size())); line >= 1; --line) {
    const auto text = lines[static_cast<std::size_t>(line - 1)];
    if (text.starts_with("---") || text.starts_with("...")) return line;
  }
  return documentLine;
}

Result<std::string> fetchURL(const std::string& path, http::Client& client) {
  auto parsed = url::parseRequestURI(path);
  if (!parsed) return fail(errorf("unable to parse config URL (%s) with error: %v", path, parsed.error()));
  http::Request request;
  request.method = "GET";
  request.url = parsed->toString();
  auto response = client.send(request);
  if (!response) {
    auto err = errorf("unsuccessful get request to config URL (%s) with error: %v", path, response.error());
    // Only a certificate that is not trusted gets the hint, as the advice to install an authority
    // would mislead for other failures such as a timeout.
    if (isError(response.error(), http::ErrUntrustedCertificate())) {
      err = err.withHint(untrustedServerHint(parsed->host));
    }
    return fail(err);
  }
  // Any status but 200 is an error, other 2xx codes included, so an empty 204 answer is not taken
  // for a configuration.
  if (response->statusCode != 200) {
    return fail(
        errorf("get request to config URL (%s) got abnormal status code %d", path, response->statusCode));
  }
  return std::move(response->body);
}

// Adds the certificates of `pem` to the default client's pool, which is
// seeded with the system's roots on its first addition.
Result<void> appendToTrustedRoots(std::string_view pem, std::string_view displayName) {
  auto added = http::trust_pool::addPem(pem);
  if (!added) return fail(errorf("could not get system cert pool: %v", added.error()));
  // addPem can succeed without adding a certificate. That counts as a failure here, so callers do
  // not go on believing the authority was added.
  if (*added == 0) return fail(format("could not append %s CA certificate to certificate pool", displayName));
  return ok();
}

}  // namespace

// Gives "group/version", or the bare version when the group is empty, the form Kubernetes uses for
// apiVersion. readClusterRoot compares a document's version with this text exactly.
const std::string& CurrentVersion() {
  static const std::string version = std::string(v2alpha1::kGroup).empty()
                                         ? std::string(v2alpha1::kVersion)
                                         : std::string(v2alpha1::kGroup) + "/" + v2alpha1::kVersion;
  return version;
}

// Only builds the path; whether a file exists there shows when it is read.
Result<std::string> BuildDefaultPath() {
  auto home = files::homeDir();
  if (!home) return fail(errorf("unable to get home directory for loading clientconfig: %v", home.error()));
  return *home + kDefaultConfigSuffix;
}

Result<std::string> FetchConfigFromPath(const std::string& path, TlsVerification verification,
                                        http::Client& client, const http::ClientMaker& makeClient) {
  if (path.empty()) return fail("config path found empty");
  if (path.starts_with("http://") || path.starts_with("https://")) {
    if (verification == TlsVerification::skip) {
      // Skipping verification uses a client made for this one request, so the caller's `client`
      // keeps its own trust settings. makeClient is called on this branch alone and may be empty
      // otherwise.
      auto insecure = makeClient({.trust = http::TrustMode::insecure, .useEnvironmentProxy = false});
      return fetchURL(path, *insecure);
    }
    return fetchURL(path, client);
  }
  auto contents = files::readRegularFile(path, yaml_limits::kMaxTextBytes);
  if (!contents) {
    auto err = errorf("unable to read local config file: %v", contents.error());
    // A missing file is the one read error with advice on how to get a configuration; the others
    // carry just their cause.
    if (isError(contents.error(), ErrNotExist())) {
      err = err.withHint(
          format("There is no login configuration at %s. Name one with --login-config FILE|URL (your cluster "
                 "administrator can give you one), or make one with \"kubectl orvane create-login-config "
                 "--kubeconfig "
                 "FILE\" from a kubeconfig that can read the cluster.",
                 path));
    }
    return fail(err);
  }
  return std::move(*contents);
}

namespace {

// Both accepted versions end as a v2alpha1 record, so callers need not know which one a document
// used. A document without apiVersion reads as "" and ends in the unsupported error at the bottom.
Result<v2alpha1::ClientConfig> readClusterRoot(const yaml::Node& document) {
  auto version = decodeAPIVersion(document);
  if (!version) {
    return fail(
        errorf("unable to unmarshal data to detect APIVersion type of ClientConfig : %v", version.error()));
  }
  if (*version == CurrentVersion()) {
    auto config = decodeClientConfig(document);
    if (!config) return fail(errorf("unable to unmarshal v2alpha1 ClientConfig: %v", config.error()));
    // With exactly one method there is nothing to choose, so its name replaces whatever
    // preferredAuthentication the document gave. With none or several, the document's value
    // stands. An upgraded v1alpha1 record does not pass through this step.
    if (config->Spec.AuthMethods.size() == 1) {
      config->Spec.PreferredAuthentication = config->Spec.AuthMethods.front().Name;
    }
    return config;
  }
  if (*version == v1alpha1::kGroupVersion) {
    auto old = decodeV1alpha1ClientConfig(document);
    if (!old) return fail(errorf("unable to unmarshal v1alpha1 ClientConfig: %v", old.error()));
    auto upgraded = upgradeFromV1alpha1(*old);
    if (!upgraded) return fail(errorf("unable to upgrade v1alpha1 ClientConfig: %v", upgraded.error()));
    return upgraded;
  }
  return fail(format("unsupported APIVersion %s", *version));
}

// Uses the same words as the version error in readClusterRoot, so a text that does not parse and a
// tree whose version cannot be read are reported alike.
Error detectVersionError(const Error& cause) {
  return errorf("unable to unmarshal data to detect APIVersion type of ClientConfig : %v", cause);
}

}  // namespace

// Meant for a text with a single document: it neither splits the text nor looks for further
// documents, as readClientConfigDocuments does.
Result<v2alpha1::ClientConfig> readCluster(std::string_view document) {
  auto root = yaml_document::parse(document);
  if (!root) return fail(detectVersionError(root.error()));
  return readClusterRoot(*root);
}

Result<std::vector<v2alpha1::ClientConfig>> ParseClientConfigList(const std::string& path,
                                                                  http::Client& client) {
  // Verified: `client` serves, and no client of its own is made.
  auto text = FetchConfigFromPath(path, TlsVerification::verify, client, {});
  if (!text) return fail(errorf("unable to parse ClientConfig List: %v", text.error()));
  return readClientConfigDocuments(*text, path);
}

Result<std::vector<v2alpha1::ClientConfig>> readClientConfigDocuments(std::string_view text,
                                                                      std::string_view source) {
  // Each document has the limits of platform/yaml_limits; so has the whole
  // file, or a file of many documents could still take all memory and time.
  if (text.size() > yaml_limits::kMaxTextBytes) {
    return fail(format("%s is %d bytes, larger than the limit of %d bytes for a login configuration", source,
                       text.size(), yaml_limits::kMaxTextBytes));
  }
  std::vector<v2alpha1::ClientConfig> configs;
  auto pieces = splitDocuments(text);
  // The messages print this index as it is, so the first document of a file is ClientConfig 0.
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // A piece read as one document would silently drop any further document
    // it holds (a "--- # comment" line, "---" with trailing blanks, "...").
    auto tree = yaml_document::parseTree(pieces[i]);
    if (tree && tree->documentLines.size() > 1) {
      const auto offset = static_cast<std::size_t>(pieces[i].data() - text.data());
      const auto firstLine =
          std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
      return fail(
          format("unable to parse ClientConfig %d in file %s: a second YAML document starts at line %d; the "
                 "documents of a login configuration are separated by lines that hold exactly \"---\"",
                 i, source, firstLine + markerLine(pieces[i], tree->documentLines[1])));
    }
    if (!tree) {
      return fail(errorf("unable to parse ClientConfig %d in file %s: %v", i, source,
                         detectVersionError(tree.error())));
    }
    auto config = readClusterRoot(tree->root);
    if (!config)
      return fail(errorf("unable to parse ClientConfig %d in file %s: %v", i, source, config.error()));
    configs.push_back(std::move(*config));
  }
  return configs;
}

Result<v2alpha1::ClientConfig> ReadClientConfig(const std::string& path, const std::string& clusterName,
                                                http::Client& client) {
  auto configs = ParseClientConfigList(path, client);
  if (!configs) return fail(errorf("unable to parse ClientConfig file: %v", configs.error()));
  std::vector<std::string> names;
  for (auto& config : *configs) {
    // The first document with the name wins, and its record is moved out of the local list. The
    // file has been parsed completely by then, so a bad document fails the call even if the wanted
    // cluster comes before it. When the loop runs to its end, `names` holds every cluster for the
    // hint.
    if (config.Spec.Name == clusterName) return std::move(config);
    names.push_back(config.Spec.Name);
  }
  return fail(Error(format("unable to find %s cluster in config file", clusterName))
                  .withHint(clusterChoiceHint(path, names)));
}

// No space follows the second placeholder, so the advice inserted there has to end with its own.
std::string untrustedServerHint(std::string_view host) {
  return format(
      "If %s is the right server, trust its certificate authority %sthrough the system's trust store "
      "(update-ca-certificates).",
      host, kLoginConfigCertAdvice);
}

// Lists each name once, in order of first appearance: a, b, a gives a, b. The views in `distinct`
// point into `names`, which outlives them.
std::string clusterChoiceHint(std::string_view source, const std::vector<std::string>& names) {
  std::vector<std::string_view> distinct;
  for (const auto& name : names) {
    if (std::find(distinct.begin(), distinct.end(), name) == distinct.end()) distinct.push_back(name);
  }
  if (distinct.empty()) return format("There is no cluster in %s.", source);
  std::string listed;
  for (const auto name : distinct) listed += (listed.empty() ? "" : ", ") + quote(name);
  return format("Clusters in %s: %s.", source, listed);
}

// Takes base64 text that wraps PEM, while AddPemCertToTrustedRoot below takes the PEM itself. In
// both, an empty certificate means none was configured and succeeds without touching the pool.
Result<void> AddCertToTrustedRoot(const std::string& certificate, const std::string& displayName) {
  if (certificate.empty()) return ok();
  auto pem = base64::decode(certificate);
  if (!pem) return fail(errorf("unable to decode %s certificate: %v", displayName, pem.error()));
  return appendToTrustedRoots(*pem, displayName);
}

Result<void> AddPemCertToTrustedRoot(std::string_view pem, std::string_view displayName) {
  if (pem.empty()) return ok();
  return appendToTrustedRoots(pem, displayName);
}

}  // namespace orvane::config
