// The distinguished errors of the identity service's JSON endpoints. The
// operations wrap exactly one of them into every error they return, so that
// callers can tell a refusal from a fault through any depth of wrapping
// (isError).
#pragma once

#include <string>

#include "platform/error.hpp"

namespace orvane::identity {

// The detail (errorAs) of an error of a JSON endpoint that answered outside
// 2xx: the HTTP status and the service's own message ("message" of its JSON
// error body; empty when it gave none). Never holds a token.
struct ServiceReply {
  int Status = 0;
  std::string Message;
};

// `err` with the ServiceReply that `from` carries, when it carries one.
Error withServiceReply(Error err, const Error& from);

// "token exchange failed": an admin operation could not get its service token.
const Error& ErrTokenExchangeFailed();
// "internal error": any other failure of a JSON endpoint.
const Error& ErrInternal();
// "request was denied": the service answered 401 or 403.
const Error& ErrRequestWasDenied();

}  // namespace orvane::identity
