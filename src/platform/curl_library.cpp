/*
 * Opens libcurl at run time and fills one static table of function pointers from it. curlLibrary
 * runs load once and keeps the outcome, value or error, for later callers. load looks up the curl
 * functions, which are required, then the OpenSSL ones, which are optional, and initialises
 * libcurl last, so the table is handed out only after that has succeeded.
 */
#include "platform/curl_library.hpp"

#include <dlfcn.h>

#include <mutex>
#include <optional>
#include <string>

#include "platform/format.hpp"

namespace orvane::http {
namespace {

// The shared object of the OpenSSL build of libcurl (the trust pool hands it
// OpenSSL certificate stores).
constexpr const char* kLibraryName = "libcurl.so.4";

// The type of the caller's pointer decides the cast, so it must match the symbol's real signature:
// dlsym gives an untyped address and nothing checks it. A missing symbol leaves `function` as it
// was.
template <class Function>
bool resolve(void* library, const char* name, Function& function) {
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr) return false;
  function = reinterpret_cast<Function>(symbol);
  return true;
}

Result<const CurlLibrary*> load() {
  static CurlLibrary table{};
  // Never closed: libcurl stays loaded for the rest of the process.
  void* library = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror may return null, which must not reach the %s below.
    const char* reason = ::dlerror();
    return fail(
        Error(format("unable to load %s: %s", kLibraryName, reason != nullptr ? reason : "unknown error"))
            .withHint(format("Requests go through the system's libcurl (%s), which is not installed: "
                             "install the package libcurl4 (Debian, Ubuntu) or libcurl (Fedora, RHEL).",
                             kLibraryName)));
  }
  CURLcode (*globalInit)(long) = nullptr;
  // The chain stops at the first missing name; one gap is enough to refuse the library.
  const bool resolved = resolve(library, "curl_global_init", globalInit) &&
                        resolve(library, "curl_easy_init", table.easyInit) &&
                        resolve(library, "curl_easy_cleanup", table.easyCleanup) &&
                        resolve(library, "curl_easy_reset", table.easyReset) &&
                        resolve(library, "curl_easy_setopt", table.easySetopt) &&
                        resolve(library, "curl_easy_perform", table.easyPerform) &&
                        resolve(library, "curl_easy_getinfo", table.easyGetinfo) &&
                        resolve(library, "curl_easy_strerror", table.easyStrerror) &&
                        resolve(library, "curl_slist_append", table.slistAppend) &&
                        resolve(library, "curl_slist_free_all", table.slistFreeAll);
  if (!resolved) return fail(format("unable to use %s: a libcurl function is missing", kLibraryName));
  // dlsym on libcurl's handle searches the libraries libcurl loaded too.
  CurlOpenSsl& tls = table.openSsl;
  // All seven or none: if a lookup fails, the pointers found before it are cleared too, so a
  // caller never meets a half-filled set.
  if (!(resolve(library, "SSL_CTX_set_verify", tls.ctxSetVerify) &&
        resolve(library, "SSL_CTX_get_verify_mode", tls.ctxGetVerifyMode) &&
        resolve(library, "X509_STORE_CTX_get_error", tls.storeGetError) &&
        resolve(library, "X509_STORE_CTX_get_current_cert", tls.storeGetCurrentCert) &&
        resolve(library, "X509_get0_notAfter", tls.notAfter) &&
        resolve(library, "X509_get0_notBefore", tls.notBefore) &&
        resolve(library, "ASN1_TIME_to_tm", tls.timeToTm))) {
    tls = CurlOpenSsl{};
  }
  if (const CURLcode code = globalInit(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return fail(format("unable to initialise %s: %s", kLibraryName, table.easyStrerror(code)));
  }
  return &table;
}

}  // namespace

Result<const CurlLibrary*> curlLibrary() {
  static std::once_flag once;
  // Empty until load has run. Threads that arrive during the first call wait in call_once, so the
  // dereference below finds a value.
  static std::optional<Result<const CurlLibrary*>> loaded;
  std::call_once(once, [] { loaded = load(); });
  return *loaded;
}

}  // namespace orvane::http
