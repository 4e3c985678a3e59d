/*
 * Builds a form-encoded STS request, sends it by POST and reads temporary credentials out of the
 * XML answer. Both role calls fill the shared form with roleForm and hand it to callSts, which
 * signs the request when it gets source credentials and sends it unsigned otherwise. The answer is
 * searched with xmlElementText, a plain text scan that decodes entities in what it returns. A
 * failure in sending, signing or reading the answer comes back with a prefix naming the action and
 * the role.
 */
#include "auth/aws/sts_client.hpp"

#include <charconv>

#include "auth/aws/endpoints.hpp"
#include "auth/aws/sigv4.hpp"
#include "platform/format.hpp"
#include "platform/server_text.hpp"

namespace orvane::aws {

namespace {

constexpr const char* kApiVersion = "2011-06-15";
constexpr const char* kFormType = "application/x-www-form-urlencoded; charset=utf-8";

// Appends one code point as one to four UTF-8 bytes, chosen by its size: the lead byte carries the
// top bits and the following bytes six bits apiece. For 0xE9, 0xE9 >> 6 is 3 and 0xE9 & 0x3F is
// 0x29, giving the bytes C3 A9. The caller must keep the code at or below 0x10FFFF, since the last
// branch has no upper check.
void appendUtf8(std::string& out, unsigned long code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Decodes in a single pass over the input, so text produced by one entity is not decoded again:
// "&amp;lt;" becomes "&lt;", not "<".
std::string decodeEntities(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out.push_back(text[i]);
      continue;
    }
    const std::size_t end = text.find(';', i);
    if (end == std::string_view::npos) {
      out.push_back('&');
      continue;
    }
    const std::string_view entity = text.substr(i + 1, end - i - 1);
    unsigned long code = 0;
    bool known = true;
    if (entity == "amp") {
      out.push_back('&');
    } else if (entity == "lt") {
      out.push_back('<');
    } else if (entity == "gt") {
      out.push_back('>');
    } else if (entity == "quot") {
      out.push_back('"');
    } else if (entity == "apos") {
      out.push_back('\'');
    } else if (entity.size() > 1 && entity[0] == '#') {
      const bool hex = entity[1] == 'x' || entity[1] == 'X';
      const std::string_view digits = entity.substr(hex ? 2 : 1);
      const auto [ptr, ec] =
          std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
      // from_chars stops at the first character that is not a digit of the base, so the end
      // pointer must reach the end of the digits. "#x41" gives 65 and is accepted; "#12z" stops at
      // "z" and is not, nor is a number too large for the type.
      known =
          ec == std::errc() && ptr == digits.data() + digits.size() && !digits.empty() && code <= 0x10FFFF;
      if (known) appendUtf8(out, code);
    } else {
      known = false;
    }
    if (!known) {
      // An unrecognized entity stays as it was written: the ampersand goes out here and, because i
      // has not moved, the following characters are copied by the next rounds.
      out.push_back('&');
      continue;
    }
    // Resumes after the semicolon, since the loop's own increment steps over it.
    i = end;
  }
  return out;
}

// Sends one query-API form and turns the answer into Credentials. A null signer means an unsigned
// request; the signer is otherwise used just for the headers and is not kept. The action serves
// both as error prefix and as the source recorded in the result.
Result<Credentials> callSts(const ProviderContext& context, const std::string& action,
                            const std::string& roleArn, const Parameters& form, const Credentials* signer) {
  const std::string what = format("%s of %s failed", action, roleArn);
  const std::string url = stsEndpoint(context);
  TRY_ASSIGN(const UrlParts parts, splitUrl(url));
  http::Request request;
  request.method = "POST";
  request.url = url;
  request.body = formEncode(form);
  request.headers.add("Content-Type", kFormType);
  if (signer != nullptr) {
    SigningRequest toSign;
    toSign.method = "POST";
    toSign.host = parts.authority;
    toSign.path = parts.path;
    // The signature covers this header and the hash of the body, so both must match what is sent.
    // Changing the body or the content type after this point would make the service reject the
    // request.
    toSign.headers = {{"Content-Type", kFormType}};
    toSign.payloadHash = sha256Hex(request.body);
    auto added = signatureHeaders(toSign, *signer, {context.region, "sts", context.clock->now()});
    if (!added) return fail(format("%s: %v", what, added.error()));
    for (auto& [name, value] : *added) request.headers.add(name, value);
  }
  auto response = context.httpClient().send(request);
  if (!response) return fail(format("%s: %v", what, response.error()));
  // A readable error Code gives the more telling message. Without one, for instance when a proxy
  // answers with a page of its own, the HTTP status is reported instead.
  if (response->statusCode != 200) {
    const std::string code = xmlElementText(response->body, "Code").value_or("");
    const std::string message = xmlElementText(response->body, "Message").value_or("");
    if (!code.empty()) return fail(format("%s: %s: %s", what, serverText(code), serverText(message)));
    return fail(format("%s: STS answered %s", what, response->status));
  }
  // The result is used just to tell whether the element exists, which also means the search for
  // its opening tag below finds something.
  const auto block = xmlElementText(response->body, "Credentials");
  if (!block) return fail(format("%s: the answer has no Credentials", what));
  // The inner elements are read from the raw text, so each is decoded once.
  const std::string_view raw = std::string_view(response->body).substr(response->body.find("<Credentials"));
  Credentials credentials;
  credentials.accessKeyId = xmlElementText(raw, "AccessKeyId").value_or("");
  credentials.secretAccessKey = xmlElementText(raw, "SecretAccessKey").value_or("");
  credentials.sessionToken = xmlElementText(raw, "SessionToken").value_or("");
  // An element that is absent and one that is empty both end up as an empty string, so one check
  // covers both. The session token is not required here.
  if (credentials.accessKeyId.empty() || credentials.secretAccessKey.empty()) {
    return fail(format("%s: the answer has no AccessKeyId or SecretAccessKey", what));
  }
  // An answer without Expiration is accepted and leaves the field at its default, but one that is
  // present and cannot be parsed fails the whole call.
  if (auto expiration = xmlElementText(raw, "Expiration")) {
    auto at = parseTimestamp(*expiration);
    if (!at) return fail(format("%s: %v", what, at.error()));
    credentials.expiration = *at;
  }
  credentials.source = action;
  return credentials;
}

// Collects the fields both actions share. The external ID and duration are left out entirely when
// unset, so the service does not see empty values; the web identity caller appends its token
// afterwards.
Parameters roleForm(const char* action, const AssumeRoleParams& params) {
  Parameters form = {{"Action", action},
                     {"Version", kApiVersion},
                     {"RoleArn", params.roleArn},
                     {"RoleSessionName", params.roleSessionName}};
  if (!params.externalId.empty()) form.emplace_back("ExternalId", params.externalId);
  if (params.durationSeconds) form.emplace_back("DurationSeconds", std::to_string(*params.durationSeconds));
  return form;
}

}  // namespace

// An override is used exactly as given, so the region then has no part in the URL, though callSts
// still signs for context.region.
std::string stsEndpoint(const ProviderContext& context) {
  if (auto url = endpointOverride(context.env, "STS")) return *url;
  return "https://" + stsRegionalHost(context.region) + "/";
}

Result<Credentials> assumeRole(const ProviderContext& context, const Credentials& source,
                               const AssumeRoleParams& params) {
  return callSts(context, "AssumeRole", params.roleArn, roleForm("AssumeRole", params), &source);
}

// The token itself proves the caller's identity, so no source credentials are needed and the null
// signer leaves the request unsigned.
Result<Credentials> assumeRoleWithWebIdentity(const ProviderContext& context, const AssumeRoleParams& params,
                                              std::string_view webIdentityToken) {
  Parameters form = roleForm("AssumeRoleWithWebIdentity", params);
  form.emplace_back("WebIdentityToken", std::string(webIdentityToken));
  return callSts(context, "AssumeRoleWithWebIdentity", params.roleArn, form, nullptr);
}

// Finds the opening tag, then the first matching closing tag after it. In "<Code>Denied</Code>"
// the tag ends at index 5 and the closing tag starts at 12, so 12 - 5 - 1 = 6 characters are
// returned. An empty string means an empty element; nothing means that the element is absent or
// cut off.
std::optional<std::string> xmlElementText(std::string_view xml, std::string_view name) {
  const std::string open = "<" + std::string(name);
  const std::string close = "</" + std::string(name) + ">";
  std::size_t pos = 0;
  while ((pos = xml.find(open, pos)) != std::string_view::npos) {
    const std::size_t after = pos + open.size();
    // The character after the name must end it, or a search for "Code" would also stop at
    // "<CodeDetail>". On such a longer name the scan moves on.
    if (after < xml.size() && (xml[after] == '>' || xml[after] == ' ' || xml[after] == '/')) {
      const std::size_t contentStart = xml.find('>', after);
      if (contentStart == std::string_view::npos) return std::nullopt;
      if (xml[contentStart - 1] == '/') return std::string();  // <Name/>
      const std::size_t contentEnd = xml.find(close, contentStart + 1);
      if (contentEnd == std::string_view::npos) return std::nullopt;
      return decodeEntities(xml.substr(contentStart + 1, contentEnd - contentStart - 1));
    }
    pos = after;
  }
  return std::nullopt;
}

}  // namespace orvane::aws
