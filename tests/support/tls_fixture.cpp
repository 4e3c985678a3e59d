/*
 * Makes P-256 keys and X.509 certificates with OpenSSL for TLS tests. makeCertificate does the
 * work for authorities, issued certificates and self-signed ones; the public functions differ in
 * the issuer, key and names they pass. Results leave as PEM text, and an authority keeps its own
 * identity in that form and parses it again for each certificate it issues. Inside, OpenSSL
 * objects are mostly held by smart pointers, so a failed check, which throws, releases them.
 */
#include "support/tls_fixture.hpp"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace orvane::testing {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("tls fixture: ") + what + " failed");
}

KeyPtr newKey() {
  KeyPtr key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  check(key != nullptr, "EVP_EC_gen");
  return key;
}

// The data pointer refers to the BIO's own buffer, so the text is copied out before the caller
// frees the BIO.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string writeKeyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()), &BIO_free);
  // No cipher or passphrase is given, so the key is written unencrypted.
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM_write_bio_PrivateKey");
  return bioText(bio.get());
}

std::string writeCertPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()), &BIO_free);
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM_write_bio_X509");
  return bioText(bio.get());
}

// A memory BIO that reads `pem`.
BioPtr pemSource(const std::string& pem) {
  // The BIO reads straight from `pem` without copying it, so the string must outlive the BIO.
  // readKey and readCert use it within one expression, while their argument is still alive.
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  check(bio != nullptr, "BIO_new_mem_buf");
  return bio;
}

KeyPtr readKey(const std::string& pem) {
  KeyPtr key(PEM_read_bio_PrivateKey(pemSource(pem).get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  check(key != nullptr, "PEM_read_bio_PrivateKey");
  return key;
}

CertPtr readCert(const std::string& pem) {
  CertPtr cert(PEM_read_bio_X509(pemSource(pem).get(), nullptr, nullptr, nullptr), &X509_free);
  check(cert != nullptr, "PEM_read_bio_X509");
  return cert;
}

// Adds one extension described in OpenSSL's configuration syntax, such as "critical,CA:TRUE". The
// context supplies the certificates that values like "hash" and "keyid" are computed from.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  check(extension != nullptr, "X509V3_EXT_conf_nid");
  const int added = X509_add_ext(cert, extension, -1);
  // X509_add_ext stores a copy, so this one is freed here, and before the check, which may throw.
  X509_EXTENSION_free(extension);
  check(added == 1, "X509_add_ext");
}

bool isIpAddress(const std::string& name) {
  // Sixteen bytes hold an IPv6 address, the larger of the two forms.
  unsigned char buffer[16];
  return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

// A certificate for `key` named `commonName`, signed by `issuerKey` (as
// `issuer`, or itself when `issuer` is null).
CertPtr makeCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey,
                        bool authority, const std::vector<std::string>& names,
                        Validity validity = {std::chrono::hours(-1), std::chrono::hours(24)}) {
  CertPtr cert(X509_new(), &X509_free);
  check(cert != nullptr, "X509_new");
  // The version field counts from zero, so 2 means X.509 v3, the version that permits extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "RAND_bytes");
  // With the top bit set, DER would prepend a zero byte to keep the number positive; clearing it
  // keeps the serial within 16 bytes, for example 0xFF becomes 0x7F.
  serial[0] &= 0x7F;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  // Offsets are seconds from the current time. A negative notBefore starts the validity in the
  // past, and a negative notAfter yields a certificate that has already expired.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(validity.notBefore.count()));
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(validity.notAfter.count()));
  X509_set_pubkey(cert.get(), key);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  // Without an issuer the certificate is its own signer. Its subject must already be filled in,
  // because the issuer name is copied from it on the next line.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  addExtension(cert.get(), signer, NID_basic_constraints,
               authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
  addExtension(cert.get(), signer, NID_key_usage,
               authority ? "critical,keyCertSign,cRLSign,digitalSignature"
                         : "critical,digitalSignature,keyEncipherment");
  // The identifier is a hash of the public key, so X509_set_pubkey has to come first.
  addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // Copies the issuer's subject key identifier, and "always" makes a missing one an error.
  // Authorities made here have it from the line above.
  if (issuer != nullptr) addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  // Only end certificates get a purpose and alternative names; `names` is ignored for an
  // authority.
  if (!authority) {
    addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    std::string alternatives;
    for (const auto& name : names) {
      if (!alternatives.empty()) alternatives += ",";
      alternatives += (isIpAddress(name) ? "IP:" : "DNS:") + name;
    }
    if (!alternatives.empty()) addExtension(cert.get(), signer, NID_subject_alt_name, alternatives);
  }
  // Signing comes last because the signature covers everything set above. X509_sign returns the
  // signature's length, hence the test for more than zero.
  check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

// Picks the common name: the first requested name, or a fixed text when the list is empty.
std::string firstName(const std::vector<std::string>& names) {
  return names.empty() ? "orvane test" : names[0];
}

}  // namespace

TestCertificateAuthority::TestCertificateAuthority(const std::string& commonName) {
  const KeyPtr key = newKey();
  // A null issuer and the authority's own key make this a self-signed root.
  const CertPtr cert = makeCertificate(key.get(), commonName, nullptr, key.get(), true, {});
  identity_ = {writeCertPem(cert.get()), writeKeyPem(key.get())};
}

CertifiedKey TestCertificateAuthority::issue(const std::vector<std::string>& names) const {
  // Valid from an hour ago until a day from now, the same window makeCertificate uses by default.
  return issue(names, {std::chrono::hours(-1), std::chrono::hours(24)});
}

CertifiedKey TestCertificateAuthority::issue(const std::vector<std::string>& names, Validity validity) const {
  const KeyPtr issuerKey = readKey(identity_.keyPem);
  const CertPtr issuer = readCert(identity_.certPem);
  // Each issued certificate gets a new key pair, while the signature is made with the authority's
  // key.
  const KeyPtr key = newKey();
  const CertPtr cert =
      makeCertificate(key.get(), firstName(names), issuer.get(), issuerKey.get(), false, names, validity);
  return {writeCertPem(cert.get()), writeKeyPem(key.get())};
}

CertifiedKey selfSignedCertificate(const std::vector<std::string>& names) {
  const KeyPtr key = newKey();
  // Signed with its own key but marked CA:FALSE, so it is a server certificate that no authority
  // vouches for.
  const CertPtr cert = makeCertificate(key.get(), firstName(names), nullptr, key.get(), false, names);
  return {writeCertPem(cert.get()), writeKeyPem(key.get())};
}

}  // namespace orvane::testing
