/*
 * Converts ClientConfig documents of two API versions to C++ records and back by means of field
 * tables. Record<T>::fields() returns the table of a type, and an entry pairs a document key with
 * a function that reads it and one that writes it. The decode functions at the end pass a text or
 * a parsed tree, with the wanted type, to decodeDocument or decodeRoot; toJson goes through
 * encodeRecord, and toYamlText builds on toJson. Object metadata is kept as a JSON object, filled
 * by decodeMeta. The ClientConfig decoders do not check the version, so callers read it first with
 * decodeAPIVersion.
 */
#include "config/client_config_codec.hpp"

#include <iterator>

#include "config/field_codec.hpp"
#include "config/yaml_document.hpp"
#include "platform/format.hpp"
#include "platform/yaml_writer.hpp"

namespace orvane::config::codec {

namespace v2 = config::v2alpha1;
namespace v1 = config::v1alpha1;

// Record descriptions: the type name used in messages and the field table,
// in the order the fields are declared.
#define ORVANE_RECORD(Type, Name)                    \
  template <>                                        \
  struct Record<Type> {                              \
    static constexpr const char* name = Name;        \
    static const std::vector<Field<Type>>& fields(); \
  }

// Only the API version of a document, for telling versions apart.
struct APIVersionHeader {
  // Stays empty when the document has no apiVersion, which callers see as "" and not as an error.
  std::string APIVersion;
};

// These lines only declare fields(); its bodies further down carry no "template <>" because a
// member of a full specialisation is an ordinary function. The declarations come first since
// tables refer to other records, and a specialisation must be declared before code that would
// instantiate it. A new record needs both a line here and a body below.
ORVANE_RECORD(APIVersionHeader, "APIVersionHeader");
ORVANE_RECORD(v2::BasicAuthConfig, "BasicAuthConfig");
ORVANE_RECORD(v2::ClientAuthSigningKeySecret, "ClientAuthSigningKeySecret");
ORVANE_RECORD(v2::ClientAuthConfig, "ClientAuthConfig");
ORVANE_RECORD(v2::DecryptionKeysSecret, "DecryptionKeysSecret");
ORVANE_RECORD(v2::EncryptedTokensConfig, "EncryptedTokensConfig");
ORVANE_RECORD(v2::OIDCProviderConfig, "OIDCProviderConfig");
ORVANE_RECORD(v2::LDAPUserConfig, "LDAPUserConfig");
ORVANE_RECORD(v2::LDAPGroupConfig, "LDAPGroupConfig");
ORVANE_RECORD(v2::LDAPServiceAccountSecret, "LDAPServiceAccountSecret");
ORVANE_RECORD(v2::LDAPProviderConfig, "LDAPProviderConfig");
ORVANE_RECORD(v2::NimbrelLdapSecretConfig, "NimbrelLdapSecretConfig");
ORVANE_RECORD(v2::KubernetesSecretConfig, "KubernetesSecretConfig");
ORVANE_RECORD(v2::BroviaGroupConfig, "BroviaGroupConfig");
ORVANE_RECORD(v2::BroviaProviderConfig, "BroviaProviderConfig");
ORVANE_RECORD(v2::AWSConfig, "AWSConfig");
ORVANE_RECORD(v2::AzureADProviderConfig, "AzureADProviderConfig");
ORVANE_RECORD(v2::EncryptedAssertionConfig, "EncryptedAssertionConfig");
ORVANE_RECORD(v2::SignedRequestConfig, "SignedRequestConfig");
ORVANE_RECORD(v2::SAMLProviderConfig, "SAMLProviderConfig");
ORVANE_RECORD(v2::AuthMethod, "AuthMethod");
ORVANE_RECORD(v2::ClientConfigSpec, "ClientConfigSpec");
ORVANE_RECORD(v2::ClientConfigStatus, "ClientConfigStatus");
ORVANE_RECORD(v2::ClientConfig, "ClientConfig");
ORVANE_RECORD(v2::ClientConfigList, "ClientConfigList");
// The v1alpha1 records carry the same display names as their v2alpha1 counterparts, so the name
// alone does not tell the version in a message; the loader puts the version in front of the error.
ORVANE_RECORD(v1::OIDCProviderConfig, "OIDCProviderConfig");
ORVANE_RECORD(v1::ClientConfigSpec, "ClientConfigSpec");
ORVANE_RECORD(v1::ClientConfigStatus, "ClientConfigStatus");
ORVANE_RECORD(v1::ClientConfig, "ClientConfig");

#undef ORVANE_RECORD

namespace {

// Short forms for the tables below. In ClientConfigSpec, for example, server is marked kAlways and
// keeps its key in the output even when it has no value, while preferredAuthentication is marked
// kIfSet and disappears.
constexpr Written kAlways = Written::always;
constexpr Written kIfSet = Written::ifSet;

// Object metadata keys whose values are text, and the two text maps.
constexpr const char* kMetaStringKeys[] = {
    "name",       "generateName",    "namespace",         "selfLink",
    "uid",        "resourceVersion", "creationTimestamp", "deletionTimestamp",
    "clusterName"};
// No key stands in both this list and the one above, so the order in which decodeMeta tries them
// does not change the result.
constexpr const char* kMetaStringMapKeys[] = {"labels", "annotations"};

// The metadata object as read, with its text fields as text (a numeric name
// stays as written) and its known keys in their own spelling.
Result<void> decodeMeta(const Node& node, const std::string& path, nlohmann::ordered_json& out) {
  // A null metadata counts as absent: it succeeds and leaves `out` as it was. Any other value that
  // is not a mapping is an error, and the message says ObjectMeta even for the metadata of a list,
  // which comes through here too.
  auto type = yaml_document::jsonType(node);
  if (type == yaml_document::JsonType::null) return ok();
  if (type != yaml_document::JsonType::object) return fail(typeError(node, path, "ObjectMeta"));
  // The index selectField returns is a position in the list it was given, so the canonical
  // spelling has to be looked up in that same list.
  std::vector<std::string> stringKeys(std::begin(kMetaStringKeys), std::end(kMetaStringKeys));
  std::vector<std::string> mapKeys(std::begin(kMetaStringMapKeys), std::end(kMetaStringMapKeys));
  TRY_ASSIGN(auto members, yaml_document::members(node));
  for (const auto& [key, value] : members) {
    // The value is stored under the listed spelling, not the one in the document: "Name" selects
    // index 0 and is stored as "name", "generatename" selects index 1 and is stored as
    // "generateName". If a document has both "name" and "Name", they meet in one entry and the one
    // visited later wins.
    if (int i = selectField(stringKeys, key); i >= 0) {
      const std::string& canonical = stringKeys[static_cast<std::size_t>(i)];
      // A null, as in "creationTimestamp: null", is kept as JSON null and not turned into empty
      // text, so the key remains in the object and differs from one that was never given.
      if (yaml_document::jsonType(value) == yaml_document::JsonType::null) {
        out[canonical] = nullptr;
        continue;
      }
      std::string text;
      // The value is decoded into a local first, so a failure stores nothing for this key; keys
      // handled earlier stay in `out`. The path in the message uses the canonical spelling.
      TRY(decodeString(value, fieldPath(path, canonical), text));
      out[canonical] = text;
    } else if (int m = selectField(mapKeys, key); m >= 0) {
      const std::string& canonical = mapKeys[static_cast<std::size_t>(m)];
      if (yaml_document::jsonType(value) == yaml_document::JsonType::null) {
        out[canonical] = nullptr;
        continue;
      }
      // Labels and annotations are decoded as a whole map. One bad entry therefore fails the
      // metadata instead of leaving a partly filled map behind.
      std::map<std::string, std::string> entries;
      TRY(decodeStringMap(value, fieldPath(path, canonical), entries));
      out[canonical] = entries;
    } else {
      // Other metadata keys are kept under their own spelling with their value converted to JSON,
      // nested lists and mappings included. This differs from the record tables, where an
      // undeclared key is ignored. The error path names the key as the document writes it, as
      // there is no canonical form.
      auto converted = yaml_document::toJson(value);
      if (!converted) return fail(errorf("field %s: %v", fieldPath(path, key), converted.error()));
      out[key] = std::move(*converted);
    }
  }
  return ok();
}

// Builds one entry for a text that sits a level deeper than stringField reaches: `member` points
// into TypeMeta, and TypeMeta is itself a member of T. The lambdas keep the bare `key` pointer for
// as long as the table lives, so pass a string literal.
template <class T>
Field<T> typeMetaFields(const char* key, std::string TypeMeta::*member) {
  return {
      key,
      [member](const Node& n, const std::string& p, T& t) { return decodeString(n, p, t.TypeMeta.*member); },
      [key, member](const T& t, Json& out) {
        // An empty value leaves the key out, so a record that was never given a kind or apiVersion
        // is written without it.
        if (!(t.TypeMeta.*member).empty()) out[key] = t.TypeMeta.*member;
      }};
}

// Hands the record's raw metadata object to decodeMeta. On writing, "metadata" is set without a
// test for emptiness, unlike kind and apiVersion. T needs a member called ObjectMeta, which is why
// the list type has an entry of its own.
template <class T>
Field<T> objectMetaField() {
  return {"metadata",
          [](const Node& n, const std::string& p, T& t) { return decodeMeta(n, p, t.ObjectMeta.fields); },
          [](const T& t, Json& out) { out["metadata"] = t.ObjectMeta.toJson(); }};
}

// The fields both versions' OIDC sections share, in their order, followed by
// those of one version (`more`).
template <class R>
std::vector<Field<R>> oidcProviderFields(std::vector<Field<R>> more = {}) {
  // These eight entries come first for both versions. The v1alpha1 table passes nothing for `more`
  // and ends up with eight; the v2alpha1 table passes nine and ends up with seventeen. A change
  // here alters the documents of both versions.
  std::vector<Field<R>> fields = {
      stringField("clientID", &R::ClientID, kAlways),
      stringField("clientSecret", &R::ClientSecret, kIfSet),
      stringField("certificateAuthorityData", &R::CertificateAuthorityData, kIfSet),
      stringField("issuerURI", &R::IssuerURI, kAlways),
      stringField("kubectlRedirectURI", &R::KubectlRedirectURI, kAlways),
      stringField("cloudConsoleRedirectURI", &R::CloudConsoleRedirectURI, kAlways),
      stringField("scopes", &R::Scopes, kIfSet),
      stringField("extraParams", &R::ExtraParams, kIfSet),
  };
  // `more` is taken by value, so its entries belong to this function and can be moved, which
  // spares copying the callables they hold.
  fields.insert(fields.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  return fields;
}

// The resource itself, the same in both versions.
template <class R>
std::vector<Field<R>> clientConfigFields() {
  // R must have members TypeMeta, ObjectMeta, Spec and Status. recordField works on the type of
  // Spec and Status, so each version's resource picks up the tables of its own version from this
  // one list.
  return {
      typeMetaFields<R>("kind", &TypeMeta::Kind),
      typeMetaFields<R>("apiVersion", &TypeMeta::APIVersion),
      objectMetaField<R>(),
      recordField("spec", &R::Spec),
      recordField("status", &R::Status),
  };
}

}  // namespace

// The table is a function-local static: it is built once, on the first call, also when threads
// race for it, and the returned reference stays valid afterwards. This also avoids relying on the
// order in which globals of different source files are initialised. The other tables follow the
// same pattern.
const std::vector<Field<APIVersionHeader>>& Record<APIVersionHeader>::fields() {
  // With a single entry, everything else in the document is an undeclared key and is ignored, so
  // the version can be read without knowing which layout spec has.
  static const std::vector<Field<APIVersionHeader>> f = {
      stringField("apiVersion", &APIVersionHeader::APIVersion, kIfSet)};
  return f;
}

// `enabled` is marked kAlways, so a disabled section still states "enabled: false" when written.
const std::vector<Field<v2::BasicAuthConfig>>& Record<v2::BasicAuthConfig>::fields() {
  static const std::vector<Field<v2::BasicAuthConfig>> f = {
      boolField("enabled", &v2::BasicAuthConfig::Enabled, kAlways)};
  return f;
}

const std::vector<Field<v2::ClientAuthSigningKeySecret>>& Record<v2::ClientAuthSigningKeySecret>::fields() {
  using R = v2::ClientAuthSigningKeySecret;
  static const std::vector<Field<R>> f = {stringField("name", &R::Name, kAlways),
                                          stringField("namespace", &R::Namespace, kAlways),
                                          stringField("kid", &R::Kid, kAlways)};
  return f;
}

// signingKey uses recordField, which takes no Written mark. SignedRequestConfig has a key of the
// same name but declares it with optionalRecordField, so the two entries are not interchangeable.
const std::vector<Field<v2::ClientAuthConfig>>& Record<v2::ClientAuthConfig>::fields() {
  using R = v2::ClientAuthConfig;
  static const std::vector<Field<R>> f = {stringField("method", &R::Method, kIfSet),
                                          stringField("signatureAlg", &R::SignatureAlg, kIfSet),
                                          recordField("signingKey", &R::SigningKey)};
  return f;
}

// The member is spelled NameSpace here and Namespace in ClientAuthSigningKeySecret. The string,
// not the member name, fixes the document key, so both use "namespace".
const std::vector<Field<v2::DecryptionKeysSecret>>& Record<v2::DecryptionKeysSecret>::fields() {
  using R = v2::DecryptionKeysSecret;
  static const std::vector<Field<R>> f = {stringField("name", &R::Name, kAlways),
                                          stringField("namespace", &R::NameSpace, kAlways),
                                          stringField("kid", &R::Kid, kAlways)};
  return f;
}

const std::vector<Field<v2::EncryptedTokensConfig>>& Record<v2::EncryptedTokensConfig>::fields() {
  using R = v2::EncryptedTokensConfig;
  static const std::vector<Field<R>> f = {boolField("enabled", &R::Enabled, kAlways),
                                          optionalRecordListField("decryptionKeys", &R::DecryptionKeys)};
  return f;
}

// Follows the shared entries with those only v2alpha1 has. userClaim is the one text among them
// that is written even when empty; the prefixes and groupsClaim are left out then.
const std::vector<Field<v2::OIDCProviderConfig>>& Record<v2::OIDCProviderConfig>::fields() {
  using R = v2::OIDCProviderConfig;
  static const std::vector<Field<R>> f = oidcProviderFields<R>({
      boolField("enableAccessToken", &R::EnableAccessToken, kIfSet),
      stringField("userClaim", &R::UserClaim, kAlways),
      stringField("userPrefix", &R::UserPrefix, kIfSet),
      stringField("groupsClaim", &R::GroupsClaim, kIfSet),
      stringField("groupPrefix", &R::GroupPrefix, kIfSet),
      boolField("deployCloudConsoleProxy", &R::DeployCloudConsoleProxy, kIfSet),
      stringMapField("attributeMapping", &R::AttributeMapping),
      optionalRecordField("clientAuthParams", &R::ClientAuthParams, kIfSet),
      optionalRecordField("encryptedTokens", &R::EncryptedTokens, kIfSet),
  });
  return f;
}

// Overlaps with LDAPGroupConfig but cannot share its table: identifierAttribute is left out when
// empty here and always written there, and loginAttribute exists only for users.
const std::vector<Field<v2::LDAPUserConfig>>& Record<v2::LDAPUserConfig>::fields() {
  using R = v2::LDAPUserConfig;
  static const std::vector<Field<R>> f = {stringField("baseDN", &R::BaseDN, kAlways),
                                          stringField("loginAttribute", &R::LoginAttribute, kIfSet),
                                          stringField("identifierAttribute", &R::IdentifierAttribute, kIfSet),
                                          stringField("filter", &R::Filter, kIfSet)};
  return f;
}

const std::vector<Field<v2::LDAPGroupConfig>>& Record<v2::LDAPGroupConfig>::fields() {
  using R = v2::LDAPGroupConfig;
  static const std::vector<Field<R>> f = {
      stringField("baseDN", &R::BaseDN, kAlways),
      stringField("identifierAttribute", &R::IdentifierAttribute, kAlways),
      stringField("filter", &R::Filter, kIfSet)};
  return f;
}

const std::vector<Field<v2::LDAPServiceAccountSecret>>& Record<v2::LDAPServiceAccountSecret>::fields() {
  using R = v2::LDAPServiceAccountSecret;
  static const std::vector<Field<R>> f = {stringField("name", &R::Name, kAlways),
                                          stringField("namespace", &R::Namespace, kAlways),
                                          stringField("type", &R::Type, kAlways)};
  return f;
}

// user and group are both optional records but are written differently: an unset group leaves no
// key, while user keeps its key whether set or not.
const std::vector<Field<v2::LDAPProviderConfig>>& Record<v2::LDAPProviderConfig>::fields() {
  using R = v2::LDAPProviderConfig;
  static const std::vector<Field<R>> f = {
      stringField("host", &R::Host, kAlways),
      optionalRecordField("user", &R::User, kAlways),
      optionalRecordField("group", &R::Group, kIfSet),
      stringField("connectionType", &R::ConnectionType, kIfSet),
      recordField("serviceAccountSecret", &R::ServiceAccountSecret),
      stringField("certificateAuthorityData", &R::CertificateAuthorityData, kIfSet),
  };
  return f;
}

const std::vector<Field<v2::NimbrelLdapSecretConfig>>& Record<v2::NimbrelLdapSecretConfig>::fields() {
  using R = v2::NimbrelLdapSecretConfig;
  static const std::vector<Field<R>> f = {stringField("name", &R::Name, kAlways),
                                          stringField("namespace", &R::Namespace, kAlways)};
  return f;
}

const std::vector<Field<v2::KubernetesSecretConfig>>& Record<v2::KubernetesSecretConfig>::fields() {
  using R = v2::KubernetesSecretConfig;
  static const std::vector<Field<R>> f = {stringField("name", &R::Name, kAlways),
                                          stringField("namespace", &R::NameSpace, kAlways)};
  return f;
}

const std::vector<Field<v2::BroviaGroupConfig>>& Record<v2::BroviaGroupConfig>::fields() {
  static const std::vector<Field<v2::BroviaGroupConfig>> f = {
      stringField("filter", &v2::BroviaGroupConfig::Filter, kIfSet)};
  return f;
}

// audiences is a list of texts without a Written mark, whereas the two record entries vanish from
// the output when unset.
const std::vector<Field<v2::BroviaProviderConfig>>& Record<v2::BroviaProviderConfig>::fields() {
  using R = v2::BroviaProviderConfig;
  static const std::vector<Field<R>> f = {
      optionalRecordField("nimbrelLdapSecret", &R::NimbrelLdapSecret, kIfSet),
      optionalRecordField("group", &R::Group, kIfSet), stringListField("audiences", &R::Audiences)};
  return f;
}

const std::vector<Field<v2::AWSConfig>>& Record<v2::AWSConfig>::fields() {
  static const std::vector<Field<v2::AWSConfig>> f = {stringField("region", &v2::AWSConfig::Region, kAlways)};
  return f;
}

// Every entry is marked kAlways, clientSecret included. The OIDC tables leave an empty
// clientSecret out, so the same key behaves differently in the two sections.
const std::vector<Field<v2::AzureADProviderConfig>>& Record<v2::AzureADProviderConfig>::fields() {
  using R = v2::AzureADProviderConfig;
  static const std::vector<Field<R>> f = {stringField("clientID", &R::ClientID, kAlways),
                                          stringField("clientSecret", &R::ClientSecret, kAlways),
                                          stringField("tenant", &R::Tenant, kAlways),
                                          stringField("kubectlRedirectURI", &R::KubectlRedirectURI, kAlways),
                                          stringField("userClaim", &R::UserClaim, kAlways),
                                          stringField("groupFormat", &R::GroupFormat, kAlways)};
  return f;
}

const std::vector<Field<v2::EncryptedAssertionConfig>>& Record<v2::EncryptedAssertionConfig>::fields() {
  using R = v2::EncryptedAssertionConfig;
  static const std::vector<Field<R>> f = {boolField("enabled", &R::Enabled, kAlways),
                                          optionalRecordListField("decryptionKeys", &R::DecryptionKeys)};
  return f;
}

// signingKey is optional in the record, yet marked kAlways: the output holds the key even when no
// signing key is set.
const std::vector<Field<v2::SignedRequestConfig>>& Record<v2::SignedRequestConfig>::fields() {
  using R = v2::SignedRequestConfig;
  static const std::vector<Field<R>> f = {boolField("enabled", &R::Enabled, kAlways),
                                          optionalRecordField("signingKey", &R::SigningKey, kAlways)};
  return f;
}

// The certificates are a list of texts and pass through as written; this table does not treat them
// as byte fields. The two idp texts at the top are written even when empty, and the user and group
// texts only when set.
const std::vector<Field<v2::SAMLProviderConfig>>& Record<v2::SAMLProviderConfig>::fields() {
  using R = v2::SAMLProviderConfig;
  static const std::vector<Field<R>> f = {
      stringField("idpEntityID", &R::IDPEntityID, kAlways),
      stringField("idpSingleSignOnURI", &R::IDPSingleSignOnURI, kAlways),
      optionalStringListField("idpCertificateDataList", &R::IDPCertificateDataList),
      stringField("userAttribute", &R::UserAttribute, kIfSet),
      stringField("userPrefix", &R::UserPrefix, kIfSet),
      stringField("groupsAttribute", &R::GroupsAttribute, kIfSet),
      stringField("groupPrefix", &R::GroupPrefix, kIfSet),
      stringMapField("attributeMapping", &R::AttributeMapping),
      optionalRecordField("encryptedAssertions", &R::EncryptedAssertions, kIfSet),
      optionalRecordField("signedRequests", &R::SignedRequests, kIfSet),
  };
  return f;
}

// Has one optional section per kind of provider, next to a name and a proxy. The table sets no
// rule on how many sections are present, so a method with none or with several still decodes and
// code that uses it has to cope. Keys and members differ in places: "oidc" fills OIDCConfig and
// "saml" fills SamlConfig.
const std::vector<Field<v2::AuthMethod>>& Record<v2::AuthMethod>::fields() {
  using R = v2::AuthMethod;
  static const std::vector<Field<R>> f = {
      stringField("name", &R::Name, kAlways),
      stringField("proxy", &R::Proxy, kIfSet),
      optionalRecordField("basic", &R::Basic, kIfSet),
      optionalRecordField("oidc", &R::OIDCConfig, kIfSet),
      optionalRecordField("ldap", &R::LDAPConfig, kIfSet),
      optionalRecordField("brovia", &R::BroviaConfig, kIfSet),
      optionalRecordField("aws", &R::AWS, kIfSet),
      optionalRecordField("azureAD", &R::AzureAD, kIfSet),
      optionalRecordField("saml", &R::SamlConfig, kIfSet),
  };
  return f;
}

// certificateAuthorityData is a byte field here, so the record holds the decoded bytes of its
// base64 text. The key of the same name in the OIDC and LDAP sections is a plain text field and
// keeps the text itself. "authentication" fills AuthMethods, whose length the loader looks at to
// choose a preferred method.
const std::vector<Field<v2::ClientConfigSpec>>& Record<v2::ClientConfigSpec>::fields() {
  using R = v2::ClientConfigSpec;
  static const std::vector<Field<R>> f = {
      stringField("name", &R::Name, kAlways),
      stringField("server", &R::Server, kAlways),
      stringField("internalServer", &R::InternalServer, kAlways),
      bytesField("certificateAuthorityData", &R::CertificateAuthorityData),
      stringField("preferredAuthentication", &R::PreferredAuthentication, kIfSet),
      recordListField("authentication", &R::AuthMethods),
  };
  return f;
}

const std::vector<Field<v2::ClientConfigStatus>>& Record<v2::ClientConfigStatus>::fields() {
  using R = v2::ClientConfigStatus;
  static const std::vector<Field<R>> f = {
      stringField("proxy", &R::Proxy, kIfSet),
      stringField("orvaneIdentityService", &R::OrvaneIdentityService, kIfSet)};
  return f;
}

const std::vector<Field<v2::ClientConfig>>& Record<v2::ClientConfig>::fields() {
  static const std::vector<Field<v2::ClientConfig>> f = clientConfigFields<v2::ClientConfig>();
  return f;
}

// Two entries are written by hand. The metadata goes to ListMeta, which objectMetaField does not
// reach, and items keeps two states apart on writing: an unset list becomes null, while a list
// that is present, even an empty one, goes through encodeRecordList.
const std::vector<Field<v2::ClientConfigList>>& Record<v2::ClientConfigList>::fields() {
  using R = v2::ClientConfigList;
  static const std::vector<Field<R>> f = {
      typeMetaFields<R>("kind", &TypeMeta::Kind),
      typeMetaFields<R>("apiVersion", &TypeMeta::APIVersion),
      {"metadata",
       [](const Node& n, const std::string& p, R& t) { return decodeMeta(n, p, t.ListMeta.fields); },
       [](const R& t, Json& out) { out["metadata"] = t.ListMeta.toJson(); }},
      {"items",
       [](const Node& n, const std::string& p, R& t) -> Result<void> {
         // The macro returns an error from this lambda, not from fields(), so the lambda spells
         // out its Result<void> return type. "[]ClientConfig" is the type name passed along for
         // messages.
         TRY_ASSIGN(t.Items, decodeRecordList<v2::ClientConfig>(n, p, "[]ClientConfig"));
         return ok();
       },
       [](const R& t, Json& out) { out["items"] = t.Items ? encodeRecordList(*t.Items) : Json(nullptr); }},
  };
  return f;
}

// Only the shared entries apply, so a v2alpha1 key such as userClaim in a v1alpha1 document is
// undeclared and is ignored.
const std::vector<Field<v1::OIDCProviderConfig>>& Record<v1::OIDCProviderConfig>::fields() {
  static const std::vector<Field<v1::OIDCProviderConfig>> f = oidcProviderFields<v1::OIDCProviderConfig>();
  return f;
}

// This version has a single oidcConfig record where v2alpha1 has a list of methods, and no
// internalServer or preferredAuthentication. The loader passes the decoded record to
// upgradeFromV1alpha1 to get the newer form.
const std::vector<Field<v1::ClientConfigSpec>>& Record<v1::ClientConfigSpec>::fields() {
  using R = v1::ClientConfigSpec;
  static const std::vector<Field<R>> f = {
      stringField("name", &R::Name, kAlways),
      stringField("server", &R::Server, kAlways),
      bytesField("certificateAuthorityData", &R::CertificateAuthorityData),
      stringField("type", &R::Type, kAlways),
      boolField("useHTTPProxy", &R::UseHTTPProxy, kAlways),
      recordField("oidcConfig", &R::OIDCConfig),
  };
  return f;
}

const std::vector<Field<v1::ClientConfigStatus>>& Record<v1::ClientConfigStatus>::fields() {
  static const std::vector<Field<v1::ClientConfigStatus>> f = {
      stringField("proxy", &v1::ClientConfigStatus::Proxy, kIfSet)};
  return f;
}

const std::vector<Field<v1::ClientConfig>>& Record<v1::ClientConfig>::fields() {
  static const std::vector<Field<v1::ClientConfig>> f = clientConfigFields<v1::ClientConfig>();
  return f;
}

}  // namespace orvane::config::codec

namespace orvane::config {

// Returns whatever text the document gives and does not compare it with the known versions;
// refusing an unsupported one is left to the loader.
Result<std::string> decodeAPIVersion(std::string_view document) {
  TRY_ASSIGN(auto header, codec::decodeDocument<codec::APIVersionHeader>(document));
  return header.APIVersion;
}

Result<std::string> decodeAPIVersion(const yaml::Node& root) {
  TRY_ASSIGN(auto header, codec::decodeRoot<codec::APIVersionHeader>(root));
  return header.APIVersion;
}

// The apiVersion is not compared with the type asked for. A v1alpha1 tree given here would still
// decode, with its oidcConfig ignored as an undeclared key, so check decodeAPIVersion before
// choosing between this function and the next.
Result<v2alpha1::ClientConfig> decodeClientConfig(const yaml::Node& root) {
  return codec::decodeRoot<v2alpha1::ClientConfig>(root);
}

Result<v1alpha1::ClientConfig> decodeV1alpha1ClientConfig(const yaml::Node& root) {
  return codec::decodeRoot<v1alpha1::ClientConfig>(root);
}

Result<v2alpha1::ClientConfig> decodeClientConfig(std::string_view document) {
  return codec::decodeDocument<v2alpha1::ClientConfig>(document);
}

Result<v1alpha1::ClientConfig> decodeV1alpha1ClientConfig(std::string_view document) {
  return codec::decodeDocument<v1alpha1::ClientConfig>(document);
}

// The items are decoded with the v2alpha1 ClientConfig table whatever apiVersion they state.
Result<v2alpha1::ClientConfigList> decodeClientConfigList(std::string_view document) {
  return codec::decodeDocument<v2alpha1::ClientConfigList>(document);
}

// Writes from the same tables that reading uses. Reading a document and writing it back therefore
// loses the keys no table declares, apart from those inside metadata, which decodeMeta keeps.
nlohmann::ordered_json toJson(const v2alpha1::ClientConfig& config) {
  return codec::encodeRecord(config);
}
nlohmann::ordered_json toJson(const v1alpha1::ClientConfig& config) {
  return codec::encodeRecord(config);
}
nlohmann::ordered_json toJson(const v2alpha1::ClientConfigList& list) {
  return codec::encodeRecord(list);
}

// Goes through toJson, so the rules on which fields are left out are the same for YAML and JSON;
// the two forms can differ in the order of keys.
std::string toYamlText(const v2alpha1::ClientConfig& config) {
  return yaml::toYaml(toJson(config));
}
std::string toYamlText(const v1alpha1::ClientConfig& config) {
  return yaml::toYaml(toJson(config));
}
std::string toYamlText(const v2alpha1::ClientConfigList& list) {
  return yaml::toYaml(toJson(list));
}

}  // namespace orvane::config
