#include "platform/error.hpp"

namespace orvane {

Error::Error(std::string message) : node_(std::make_shared<const Node>(Node{std::move(message), nullptr})) {}

Error::Error(std::string message, Error cause)
    : node_(std::make_shared<const Node>(
          Node{std::move(message), std::make_shared<const Error>(std::move(cause))})) {}

bool isError(const Error& err, const Error& target) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->sameAs(target)) return true;
  }
  return false;
}

const Error& ErrNotExist() {
  static const Error err("file does not exist");
  return err;
}

const Error& ErrEOF() {
  static const Error err("EOF");
  return err;
}

}  // namespace orvane
