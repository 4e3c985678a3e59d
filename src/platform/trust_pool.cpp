/*
 * Gathers the root certificates for HTTPS requests as PEM text. Until some are added, the answer
 * comes from SSL_CERT_FILE or is null; the first addition puts the starting roots and the new ones
 * into one bundle, which later additions extend. A bundle is not edited in place: a new string
 * replaces the shared pointer under the mutex, so readers keep the one they hold without locking.
 */
#include "platform/trust_pool.hpp"

#include <dirent.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <mutex>
#include <optional>

#include "platform/files.hpp"
#include "platform/format.hpp"

namespace orvane::http::trust_pool {
namespace {

struct Pool {
  std::mutex mutex;
  std::shared_ptr<const std::string> bundle;  // guarded by mutex
};

// Built on first use, which the language makes thread-safe, so the order of static initialisation
// does not matter.
Pool& pool() {
  static Pool instance;
  return instance;
}

Result<std::shared_ptr<const std::string>> loadCertFileRoots() {
  const std::string file = files::getEnv("SSL_CERT_FILE").value_or("");
  // Null is not an error: it sends the caller on to its next source.
  if (file.empty()) return std::shared_ptr<const std::string>();
  auto text = files::readRegularFile(file, files::kMaxCertificateFileBytes);
  if (!text) return fail(errorf("unable to read SSL_CERT_FILE: %v", text.error()));
  auto parsed = parseCertificates(*text);
  if (parsed.count == 0) return fail(format("no certificate authorities in SSL_CERT_FILE (%s)", file));
  return std::make_shared<const std::string>(std::move(parsed.pem));
}

// The roots the pool starts from: those SSL_CERT_FILE names, none when only
// SSL_CERT_DIR is set, else the system's bundle (OpenSSL's default file, else
// Debian's).
Result<std::string> loadSystemRoots() {
  TRY_ASSIGN(const auto named, certFileRoots());
  if (named) return *named;
  // The directories of SSL_CERT_DIR are searched by each request (see
  // certDirectories); the system's bundle is not trusted then.
  if (!certDirectories().empty()) return std::string();
  // The first file with at least one certificate that parses wins, and its text is returned as
  // read.
  const std::string candidates[] = {X509_get_default_cert_file(), "/etc/ssl/certs/ca-certificates.crt"};
  std::optional<Error> firstError;
  for (const auto& path : candidates) {
    auto text = files::readRegularFile(path, files::kMaxCertificateFileBytes);
    if (text) {
      if (parseCertificates(*text).count > 0) return text;
      if (!firstError) firstError = Error("no certificates in " + path);
    } else if (!firstError) {
      firstError = text.error();
    }
  }
  // Reached only when both candidates failed; the first failure has set firstError, so it holds a
  // value.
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
      // d2i_X509 advances the pointer it is given, so it gets a copy; `data` must keep its start
      // for OPENSSL_free.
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
  // The read that ends the loop leaves an entry in OpenSSL's error queue for this thread, which a
  // later call could mistake for its own.
  ERR_clear_error();
  char* written = nullptr;
  // `written` points into memory that `out` owns, so the text is copied before the BIO goes.
  const long size = BIO_get_mem_data(out.get(), &written);
  if (size > 0) parsed.pem.assign(written, static_cast<std::size_t>(size));
  return parsed;
}

std::shared_ptr<const std::string> currentBundle() {
  auto& instance = pool();
  const std::lock_guard lock(instance.mutex);
  return instance.bundle;
}

// Concurrent first callers wait for a single load. Its outcome is kept, a failure included, so
// later changes to the variable or the file have no effect.
Result<std::shared_ptr<const std::string>> certFileRoots() {
  static std::once_flag once;
  static std::optional<Result<std::shared_ptr<const std::string>>> loaded;
  std::call_once(once, [] { loaded = loadCertFileRoots(); });
  return *loaded;
}

std::string certDirectories() {
  return files::getEnv("SSL_CERT_DIR").value_or("");
}

Result<std::shared_ptr<const std::string>> trustedBundle() {
  if (auto added = currentBundle()) return added;
  return certFileRoots();
}

}  // namespace orvane::http::trust_pool

namespace orvane::http {

Result<int> trust_pool::addPem(std::string_view pem) {
  auto& instance = trust_pool::pool();
  // Held while the roots load as well, so that two first calls cannot both seed the pool and lose
  // one addition. If loading fails, the pool stays unset.
  const std::lock_guard lock(instance.mutex);
  std::string bundle;
  if (instance.bundle) {
    bundle = *instance.bundle;
  } else {
    TRY_ASSIGN(bundle, trust_pool::loadSystemRoots());
    // The next BEGIN line must start a line of its own, and a file may end without a line break.
    if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
  }
  const auto added = trust_pool::parseCertificates(pem);
  bundle += added.pem;
  // Published even when `pem` held no certificate, so a call that returns 0 still seeds the pool.
  instance.bundle = std::make_shared<const std::string>(std::move(bundle));
  return added.count;
}

}  // namespace orvane::http
