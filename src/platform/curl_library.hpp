// libcurl, loaded on the first request rather than when the program starts.
//
// libcurl brings some thirty libraries with it (HTTP/2, IDN, SSH, Kerberos,
// LDAP, ...), and loading them takes most of the start-up time of a run that
// sends no request at all, such as kubectl's call for a token that is still
// good. The program therefore does not link libcurl; the HTTP client reaches
// it through this table, filled by dlopen the first time it is needed.
#pragma once

#include <curl/curl.h>
#include <openssl/types.h>

#include <ctime>

#include "platform/error.hpp"

namespace orvane::http {

// Functions of the OpenSSL that libcurl itself uses, found among libcurl's own
// dependencies: the HTTP client's hook into libcurl's TLS context calls these
// and never the OpenSSL linked into this program, whose objects are of
// another build. All null when libcurl uses another TLS library.
struct CurlOpenSsl {
  void (*ctxSetVerify)(SSL_CTX*, int, int (*)(int, X509_STORE_CTX*));
  int (*ctxGetVerifyMode)(const SSL_CTX*);
  int (*storeGetError)(const X509_STORE_CTX*);
  X509* (*storeGetCurrentCert)(const X509_STORE_CTX*);
  const ASN1_TIME* (*notAfter)(const X509*);
  const ASN1_TIME* (*notBefore)(const X509*);
  int (*timeToTm)(const ASN1_TIME*, std::tm*);
};

// The libcurl functions the HTTP client uses.
struct CurlLibrary {
  CURL* (*easyInit)();
  void (*easyCleanup)(CURL*);
  void (*easyReset)(CURL*);
  CURLcode (*easySetopt)(CURL*, CURLoption, ...);
  CURLcode (*easyPerform)(CURL*);
  CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...);
  const char* (*easyStrerror)(CURLcode);
  curl_slist* (*slistAppend)(curl_slist*, const char*);
  void (*slistFreeAll)(curl_slist*);
  CurlOpenSsl openSsl;
};

// The loaded and globally initialised libcurl. Loaded once per process; when it
// cannot be loaded every call returns the same error, which names the package
// that brings it.
Result<const CurlLibrary*> curlLibrary();

}  // namespace orvane::http
