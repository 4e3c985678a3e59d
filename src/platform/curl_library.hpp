// libcurl, loaded on the first request rather than when the program starts.
//
// libcurl brings some thirty libraries with it (HTTP/2, IDN, SSH, Kerberos,
// LDAP, ...), and loading them takes most of the start-up time of a run that
// sends no request at all, such as kubectl's call for a token that is still
// good. The program therefore does not link libcurl; the HTTP client reaches
// it through this table, filled by dlopen the first time it is needed.
#pragma once

#include <curl/curl.h>

#include "platform/error.hpp"

namespace orvane::http {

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
};

// The loaded and globally initialised libcurl. Loaded once per process; when it
// cannot be loaded every call returns the same error.
Result<const CurlLibrary*> curlLibrary();

}  // namespace orvane::http
