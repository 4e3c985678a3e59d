/*
 * Reads the centralized login configuration, checks the certificates embedded in it and looks up
 * its clusters. The Record specializations map YAML keys to struct fields for the shared codec.
 * Parse and ParseIfCentralized both fetch the text and pass it to decodeAndCheck, which decodes it
 * and validates each certificate that is not empty; ParseIfCentralized first looks at the kind, so
 * that it can report another sort of configuration as no value instead of an error.
 * decodeCentralizedLoginConfig on its own does no certificate checks.
 */
#include "identity/centralized_config.hpp"

#include "config/field_codec.hpp"
#include "config/yaml_document.hpp"
#include "platform/base64.hpp"
#include "platform/format.hpp"
#include "platform/pem.hpp"

namespace orvane::config::codec {

// A specialization must be declared before the first use that would instantiate the template, so
// these records stand ahead of decodeCentralizedLoginConfig, and the nested ones ahead of the
// records that hold them.
template <>
struct Record<identity::Metadata> {
  static constexpr const char* name = "Metadata";
  static const std::vector<Field<identity::Metadata>>& fields() {
    static const std::vector<Field<identity::Metadata>> f = {
        {"creationTimestamp",
         [](const Node& n, const std::string& p, identity::Metadata& m) -> Result<void> {
           // A YAML null clears the optional, which keeps "no timestamp" distinct from an empty
           // text.
           if (yaml_document::jsonType(n) == yaml_document::JsonType::null) {
             m.CreationTimestamp.reset();
             return ok();
           }
           std::string text;
           TRY(decodeString(n, p, text));
           m.CreationTimestamp = std::move(text);
           return ok();
         },
         [](const identity::Metadata& m, Json& out) {
           // An unset timestamp is written as an explicit null, not left out, matching what the
           // reader above accepts.
           out["creationTimestamp"] = m.CreationTimestamp ? Json(*m.CreationTimestamp) : Json(nullptr);
         }},
    };
    return f;
  }
};

template <>
struct Record<identity::Cluster> {
  static constexpr const char* name = "Cluster";
  static const std::vector<Field<identity::Cluster>>& fields() {
    using C = identity::Cluster;
    static const std::vector<Field<C>> f = {
        stringField("name", &C::Name, Written::always),
        stringField("server", &C::Server, Written::always),
        stringField("certificateAuthorityData", &C::CertificateAuthorityData, Written::always),
    };
    return f;
  }
};

template <>
struct Record<identity::Spec> {
  static constexpr const char* name = "Spec";
  static const std::vector<Field<identity::Spec>>& fields() {
    using S = identity::Spec;
    // The key "cluster" is singular but holds a list; ReadCluster and ListClusters walk it in the
    // order of the file.
    static const std::vector<Field<S>> f = {
        stringField("qenLoginURI", &S::QenLoginURI, Written::always),
        recordListField("cluster", &S::Cluster),
        stringField("qenCertificateAuthorityData", &S::QenCertificateAuthorityData, Written::always),
    };
    return f;
  }
};

template <>
struct Record<identity::CentralizedLoginConfig> {
  static constexpr const char* name = "CentralizedLoginConfig";
  static const std::vector<Field<identity::CentralizedLoginConfig>>& fields() {
    using L = identity::CentralizedLoginConfig;
    static const std::vector<Field<L>> f = {
        stringField("configVersion", &L::ConfigVersion, Written::always),
        stringField("kind", &L::Kind, Written::always),
        recordField("metadata", &L::Metadata),
        recordField("spec", &L::Spec),
    };
    return f;
  }
};

}  // namespace orvane::config::codec

namespace orvane::identity {

Result<Cluster> CentralizedLoginConfig::ReadCluster(std::string_view name) const {
  // Names are compared exactly, including case, and with duplicates the first entry wins. The
  // caller gets a copy, so changing it leaves the configuration as it was.
  for (const auto& cluster : Spec.Cluster) {
    if (cluster.Name == name) return cluster;
  }
  return fail(format("unable to find (%s) cluster in login config", name));
}

std::string CentralizedLoginConfig::ListClusters() const {
  std::string text;
  int position = 0;
  for (const auto& cluster : Spec.Cluster) {
    // The text so far goes in as an argument, not as part of the format string, so a percent sign
    // in a name is not read as a directive. Clusters a and b on servers s1 and s2 give "1.
    // Cluster: a Server: s1" and "2. Cluster: b Server: s2", a line each; no clusters give an
    // empty string.
    text = format("%s%d. Cluster: %s Server: %s\n", text, ++position, cluster.Name, cluster.Server);
  }
  return text;
}

Result<CentralizedLoginConfig> decodeCentralizedLoginConfig(std::string_view text) {
  return config::codec::decodeDocument<CentralizedLoginConfig>(text);
}

namespace {

// Whether the first document of `text` is a mapping with one "kind", a text
// other than this configuration's. Only the text up to the first line that
// holds "---" is read: a login configuration of thousands of cluster
// documents is not read whole to find that it holds no centralized one.
bool namesAnotherKind(std::string_view text) {
  // Without a separator find returns npos and substr takes the whole text. A "---" on the very
  // first line does not match, as the pattern needs a newline before it, so the document after it
  // is still the one read.
  auto tree = config::yaml_document::parseTree(text.substr(0, text.find("\n---\n")));
  // False means "not shown to be another kind", not "is centralized": text that cannot be parsed
  // goes on to decodeAndCheck, which reports the error to the user.
  if (!tree || !tree->root.isMapping()) return false;
  const yaml::Node* kind = nullptr;
  for (const auto& [key, value] : tree->root.entries()) {
    if (!key.isScalar() || key.text() != "kind") continue;
    // A second "kind" key makes the answer ambiguous, so this too is left to the full decode.
    if (kind != nullptr) return false;
    kind = &value;
  }
  if (kind == nullptr || !kind->isScalar()) return false;
  // In YAML "?" marks an untagged plain scalar and "!" a quoted one. A kind with another explicit
  // tag, such as "!!int 5", is not taken as naming a kind.
  const std::string& tag = kind->tag();
  return (tag == "?" || tag == "!" || tag == "tag:yaml.org,2002:str") &&
         kind->text() != "CentralizedLoginConfig";
}

Result<CentralizedLoginConfig> decodeAndCheck(std::string_view data) {
  auto parsed = decodeCentralizedLoginConfig(data);
  if (!parsed) return fail(errorf("unable to deserialize login config data with error : %v", parsed.error()));
  // An empty field means no certificate was given and passes; only a non-empty one has to be
  // valid.
  if (!parsed->Spec.QenCertificateAuthorityData.empty()) {
    if (auto valid = ValidateEncodedCert(parsed->Spec.QenCertificateAuthorityData); !valid) {
      return fail(errorf("certificate for Qen is not valid: %w", valid.error()));
    }
  }
  // One bad certificate rejects the whole configuration, even if the caller wants a different
  // cluster. The error names the first bad one in list order.
  for (const auto& cluster : parsed->Spec.Cluster) {
    if (cluster.CertificateAuthorityData.empty()) continue;
    if (auto valid = ValidateEncodedCert(cluster.CertificateAuthorityData); !valid) {
      return fail(errorf("certificate for cluster %q is not valid: %w", cluster.Name, valid.error()));
    }
  }
  return parsed;
}

}  // namespace

Result<CentralizedLoginConfig> Parse(const std::string& path, http::Client& client,
                                     const http::ClientMaker& makeClient,
                                     config::TlsVerification verification) {
  auto data = config::FetchConfigFromPath(path, verification, client, makeClient);
  if (!data) return fail(errorf("unable to parse centralized login config file: %v", data.error()));
  return decodeAndCheck(*data);
}

Result<std::optional<CentralizedLoginConfig>> ParseIfCentralized(const std::string& path,
                                                                 http::Client& client,
                                                                 const http::ClientMaker& makeClient,
                                                                 config::TlsVerification verification) {
  auto data = config::FetchConfigFromPath(path, verification, client, makeClient);
  if (!data) return fail(errorf("unable to parse centralized login config file: %v", data.error()));
  // Runs on the raw text before the decode, so a file of another kind yields an empty optional
  // without its fields or certificates being examined. Callers must tell three results apart: an
  // error, no value and a configuration.
  if (namesAnotherKind(*data)) return std::nullopt;
  TRY_ASSIGN(auto parsed, decodeAndCheck(*data));
  return std::optional(std::move(parsed));
}

// Peels the layers in turn, each with its own message: base64, then PEM, then the certificate
// inside. The field holds base64 of the entire PEM text, so a PEM block pasted in directly fails
// at the first step.
Result<void> ValidateEncodedCert(std::string_view encoded) {
  auto decoded = base64::decode(encoded);
  if (!decoded) return fail(errorf("certificate is not base64 encoded: %w", decoded.error()));
  // Only the first PEM block is examined; blocks after it have no effect on the result.
  auto block = pem::decodeFirst(*decoded);
  if (!block) return fail("certificate is not PEM formatted");
  if (auto certificate = pem::parseCertificate(block->bytes); !certificate) {
    return fail(errorf("certificate is PEM formatted but the block does not hold a CERTIFICATE: %w",
                       certificate.error()));
  }
  return ok();
}

// Both arguments are passed on unchanged: no base64 decoding happens here, unlike in
// ValidateEncodedCert.
Result<void> AddCertToTrustedRoot(std::string_view pem, std::string_view name) {
  return config::AddPemCertToTrustedRoot(pem, name);
}

}  // namespace orvane::identity
