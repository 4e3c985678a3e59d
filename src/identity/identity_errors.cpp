#include "identity/identity_errors.hpp"

namespace orvane::identity {

const Error& ErrTokenExchangeFailed() {
  static const Error error("token exchange failed");
  return error;
}

const Error& ErrInternal() {
  static const Error error("internal error");
  return error;
}

const Error& ErrRequestWasDenied() {
  static const Error error("request was denied");
  return error;
}

}  // namespace orvane::identity
