/*
 * Builds errors as immutable shared nodes and searches the chains they form. Wrapping, adding a
 * hint or attaching a detail makes a new node whose cause is the earlier error, which stays
 * unchanged for its other holders. isError follows these causes and compares node identity, not
 * text.
 */
#include "platform/error.hpp"

#include <cerrno>

namespace orvane {

Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), nullptr, {}, nullptr, nullptr})) {}

Error::Error(std::string message, Error cause) {
  // Copied before the move below, which leaves `cause` without a node to read from.
  std::string hint = cause.hint();
  node_ =
      std::make_shared<const Node>(Node{std::move(message), std::make_shared<const Error>(std::move(cause)),
                                        std::move(hint), nullptr, nullptr});
}

Error Error::withHint(std::string hint) const {
  Error hinted(*this);
  hinted.node_ = std::make_shared<const Node>(
      Node{message(), std::make_shared<const Error>(*this), std::move(hint), nullptr, nullptr});
  return hinted;
}

Error Error::withErasedDetail(std::shared_ptr<const void> detail, const std::type_info& type) const {
  Error typed(*this);
  // The hint is passed on explicitly, because hint() reads only the outermost node.
  typed.node_ = std::make_shared<const Node>(
      Node{message(), std::make_shared<const Error>(*this), hint(), std::move(detail), &type});
  return typed;
}

bool isError(const Error& err, const Error& target) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->sameAs(target)) return true;
  }
  return false;
}

// The static keeps one node for the whole process; a separate Error with the same text would not
// match in isError.
const Error& ErrNotExist() {
  static const Error err("file does not exist");
  return err;
}

const Error& ErrEOF() {
  static const Error err("EOF");
  return err;
}

const Error& ErrPermission() {
  static const Error err("permission denied");
  return err;
}

Error fileError(std::string text, int errorNumber) {
  if (errorNumber == ENOENT) return Error(std::move(text), ErrNotExist());
  if (errorNumber == EACCES || errorNumber == EPERM || errorNumber == EROFS)
    return Error(std::move(text), ErrPermission());
  return Error(std::move(text));
}

}  // namespace orvane
