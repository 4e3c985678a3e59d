/*
 * Supplies the shared error objects, each built once on first use, and carries a ServiceReply from
 * one error over to another; without a reply the error is returned unchanged.
 */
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

Error withServiceReply(Error err, const Error& from) {
  if (const auto* reply = errorAs<ServiceReply>(from)) return err.withDetail(*reply);
  return err;
}

}  // namespace orvane::identity
