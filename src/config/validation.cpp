/*
 * Decides whether a ClientConfig is complete enough for its preferred login method and reports the
 * first problem found. The top-level check goes from the type header to the required spec fields
 * and then to the auth methods whose name matches the preferred one. Each match is handed to one
 * provider check, whose error is wrapped with the method's index. The provider checks share no
 * state and can also be called alone, which is why most accept an absent section.
 */
#include "config/validation.hpp"

#include <string_view>

#include "config/client_config_loader.hpp"
#include "platform/format.hpp"
#include "platform/utf8.hpp"

namespace orvane::config {
namespace {

// Unicode white space as Go's unicode.IsSpace defines it.
bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    // This range holds the run of typographic spaces; U+200B, the zero width space, lies just past
    // it and does not count.
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

// Looks at whole runes, not bytes, because spaces such as U+00A0 take several bytes in UTF-8. For
// "ab" followed by U+00A0 the bytes are 61 62 C2 A0: the scan starts at A0, steps back over it as
// a continuation byte, stops at C2 and decodes the space from there. A rune that fails to decode
// counts as no space.
bool hasSpaceAtEitherEnd(std::string_view text) {
  if (text.empty()) return false;
  auto first = utf8::decodeRune(text, 0);
  if (first && isUnicodeSpace(first->first)) return true;
  // The last rune starts at the last byte that is not a continuation byte.
  std::size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  auto last = utf8::decodeRune(text, start);
  return last && isUnicodeSpace(last->first);
}

}  // namespace

Result<void> ValidateClientConfigOIDC(const std::optional<v2alpha1::OIDCProviderConfig>& oidc) {
  // ValidateLatestClientConfig calls this with the section present, so this case serves direct
  // callers.
  if (!oidc) return fail("'OIDCConfig' in ClientConfig is undefined");
  if (oidc->ClientID.empty()) return fail("missing 'ClientID' field in 'OIDCConfig' in ClientConfig");
  if (oidc->IssuerURI.empty()) return fail("missing 'IssuerURI' field in 'OIDCConfig' in ClientConfig");
  if (oidc->KubectlRedirectURI.empty()) {
    return fail("missing 'KubectlRedirectURI' field in 'OIDCConfig' in ClientConfig");
  }
  return ok();
}

Result<void> ValidateClientConfigAzureAD(const std::optional<v2alpha1::AzureADProviderConfig>& azure) {
  if (!azure) return fail("spec is undefined");
  // For each value emptiness is tested before white space, so "" is reported as missing while " "
  // is reported as having surrounding white space.
  if (azure->ClientID.empty()) return fail("missing 'clientID' field");
  if (hasSpaceAtEitherEnd(azure->ClientID)) return fail("leading or trailing whitespaces in 'clientID'");
  if (azure->ClientSecret.empty()) return fail("missing 'clientSecret' field");
  if (hasSpaceAtEitherEnd(azure->ClientSecret))
    return fail("leading or trailing whitespaces in 'clientSecret'");
  if (azure->Tenant.empty()) return fail("missing 'tenant' field");
  if (hasSpaceAtEitherEnd(azure->Tenant)) return fail("leading or trailing whitespaces in 'tenant'");
  // These names stand for shared sign-in endpoints rather than one tenant. The comparison is exact
  // and runs after the white space test, so " common" gets the white space message.
  if (azure->Tenant == "organizations" || azure->Tenant == "common" || azure->Tenant == "consumers") {
    return fail("unsupported value of 'tenant' field, supported values are <tenant UUID> or <tenant name>");
  }
  if (azure->KubectlRedirectURI.empty()) return fail("missing 'kubectlRedirectURI' field");
  return ok();
}

Result<void> ValidateClientConfigLDAP(const std::optional<v2alpha1::LDAPProviderConfig>& ldap) {
  if (!ldap) return fail("'LDAPConfig' in ClientConfig undefined");
  if (ldap->Host.empty()) return fail("missing 'Host' field in 'LDAPConfig' of 'AuthMethod' in ClientConfig");
  return ok();
}

// Takes the section itself, not an optional, so the caller must have checked that it is present
// before dereferencing it.
Result<void> ValidateClientConfigAWS(const v2alpha1::AWSConfig& aws) {
  if (aws.Region.empty()) {
    return fail("region is not specified for AWS authentication configuration in the login config");
  }
  return ok();
}

Result<void> ValidateLatestClientConfig(const v2alpha1::ClientConfig* config) {
  // Must come first, as every later check reads through the pointer.
  if (config == nullptr) return fail("nil ClientConfig passed to validation function");
  if (config->TypeMeta.Kind != v2alpha1::kKindClientConfig) {
    return fail(
        format("incorrect 'Kind' field in ClientConfig, got %q want 'ClientConfig'", config->TypeMeta.Kind));
  }
  // The version has to match exactly; no conversion from another version is attempted here.
  if (config->TypeMeta.APIVersion != CurrentVersion()) {
    return fail(format("the APIVersion %s conflicts with the desired ClientConfig version label %s",
                       config->TypeMeta.APIVersion, CurrentVersion()));
  }
  const auto& spec = config->Spec;
  if (spec.Name.empty()) return fail("missing 'Spec.Name' field in ClientConfig");
  if (spec.Server.empty()) return fail("missing 'Spec.Server' field in ClientConfig");
  if (spec.PreferredAuthentication.empty()) {
    return fail(
        "missing 'Spec.PreferredAuthentication' field in ClientConfig or the preferred authentication method "
        "was "
        "not passed as a command line flag");
  }
  // Tells a preferred method that is not listed from one that is listed but invalid; the latter
  // returns from inside the loop.
  bool found = false;
  for (std::size_t i = 0; i < spec.AuthMethods.size(); ++i) {
    const auto& method = spec.AuthMethods[i];
    // Methods with other names are skipped unchecked, so a broken entry the user did not choose
    // does not block the login. The loop goes on after a match: if entries 0 and 2 share the
    // preferred name, both must pass, and a failure in the second is reported as auth method 2,
    // counting from zero.
    if (method.Name != spec.PreferredAuthentication) continue;
    found = true;
    // The order of this chain matters when a method has several sections: with both AWS and OIDC
    // present, just AWS is checked.
    if (method.AWS) {
      if (auto checked = ValidateClientConfigAWS(*method.AWS); !checked) {
        return fail(errorf("auth method %d in ClientConfig was not valid for AWS: %v", i, checked.error()));
      }
    } else if (method.OIDCConfig) {
      if (auto checked = ValidateClientConfigOIDC(method.OIDCConfig); !checked) {
        return fail(errorf("auth method %d in ClientConfig was not valid for OIDC: %v", i, checked.error()));
      }
    } else if (method.LDAPConfig) {
      if (auto checked = ValidateClientConfigLDAP(method.LDAPConfig); !checked) {
        return fail(errorf("auth method %d in ClientConfig was not valid for LDAP: %v", i, checked.error()));
      }
    } else if (method.Basic) {
      // Basic is refused whatever its settings, but a method that also has an AWS, OIDC or LDAP
      // section does not get this far.
      return fail(
          format("basic auth is not currently supported : auth method %d in ClientConfig is configured for "
                 "basic auth",
                 i));
    } else if (method.AzureAD) {
      if (auto checked = ValidateClientConfigAzureAD(method.AzureAD); !checked) {
        return fail(
            errorf("auth method %d in ClientConfig was not valid for Azure AD: %v", i, checked.error()));
      }
    } else {
      return fail(format("no specific protocol is specified in auth method %d in the clientconfig", i));
    }
  }
  if (!found) {
    return fail(
        format("preferred auth method %s was not found in configuration file", spec.PreferredAuthentication));
  }
  return ok();
}

}  // namespace orvane::config
