// The distinguished errors of the identity service's JSON endpoints. The
// operations wrap exactly one of them into every error they return, so that
// callers can tell a refusal from a fault through any depth of wrapping
// (isError).
#pragma once

#include "platform/error.hpp"

namespace orvane::identity {

// "token exchange failed": an admin operation could not get its service token.
const Error& ErrTokenExchangeFailed();
// "internal error": any other failure of a JSON endpoint.
const Error& ErrInternal();
// "request was denied": the service answered 401 or 403.
const Error& ErrRequestWasDenied();

}  // namespace orvane::identity
