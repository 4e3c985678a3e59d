#include "platform/trust_pool.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <mutex>

#include "platform/files.hpp"
#include "platform/format.hpp"

namespace orvane::http::trust_pool {
namespace {

struct Pool {
  std::mutex mutex;
  std::shared_ptr<const std::string> bundle;  // guarded by mutex
};

Pool& pool() {
  static Pool instance;
  return instance;
}

// The system's roots as one PEM bundle: SSL_CERT_FILE when set, else OpenSSL's
// default file, else Debian's bundle.
Result<std::string> loadSystemRoots() {
  std::vector<std::string> candidates;
  if (auto fromEnvironment = files::getEnv("SSL_CERT_FILE"); fromEnvironment && !fromEnvironment->empty()) {
    candidates.push_back(*fromEnvironment);
  }
  candidates.emplace_back(X509_get_default_cert_file());
  candidates.emplace_back("/etc/ssl/certs/ca-certificates.crt");
  std::optional<Error> firstError;
  for (const auto& path : candidates) {
    auto text = files::readFile(path);
    if (text) {
      if (parseCertificates(*text).count > 0) return text;
      if (!firstError) firstError = Error("no certificates in " + path);
    } else if (!firstError) {
      firstError = text.error();
    }
  }
  return fail(*firstError);
}

}  // namespace

ParsedCertificates parseCertificates(std::string_view pem) {
  ParsedCertificates parsed;
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                               &BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
  if (!in || !out) return parsed;
  while (true) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(in.get(), &name, &header, &data, &length) != 1) break;
    // Like Go's AppendCertsFromPEM: only "CERTIFICATE" blocks without headers.
    if (std::string_view(name) == "CERTIFICATE" && std::string_view(header).empty()) {
      const unsigned char* cursor = data;
      X509* certificate = d2i_X509(nullptr, &cursor, length);
      if (certificate != nullptr) {
        if (PEM_write_bio_X509(out.get(), certificate) == 1) ++parsed.count;
        X509_free(certificate);
      }
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  ERR_clear_error();
  char* written = nullptr;
  const long size = BIO_get_mem_data(out.get(), &written);
  if (size > 0) parsed.pem.assign(written, static_cast<std::size_t>(size));
  return parsed;
}

std::shared_ptr<const std::string> currentBundle() {
  auto& instance = pool();
  const std::lock_guard lock(instance.mutex);
  return instance.bundle;
}

}  // namespace orvane::http::trust_pool

namespace orvane::http {

Result<int> trust_pool::addPem(std::string_view pem) {
  auto& instance = trust_pool::pool();
  const std::lock_guard lock(instance.mutex);
  std::string bundle;
  if (instance.bundle) {
    bundle = *instance.bundle;
  } else {
    TRY_ASSIGN(bundle, trust_pool::loadSystemRoots());
    if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
  }
  const auto added = trust_pool::parseCertificates(pem);
  bundle += added.pem;
  instance.bundle = std::make_shared<const std::string>(std::move(bundle));
  return added.count;
}

}  // namespace orvane::http
