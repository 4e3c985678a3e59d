// Error values: every fallible operation returns Result<T>, never throws.
//
// An Error carries its message and, when it was made with "%w", the error it
// wraps, so callers can test for a distinguished error through any depth of
// wrapping with isError(). "%v" flattens a cause into the text only.
//
// An error may also carry a hint: advice for the user on what to do about it
// ("free the port and sign in again"). The layer that knows the remedy adds
// it with withHint(); errors built from an error keep its hint whichever verb
// inserts it, and the command layer prints it apart from the message.
//
// An error of a type of its own (a record with fields, such as "the cluster
// NAME was not found") carries that record as its detail: withDetail() attaches
// it, errorAs<T>() finds it again through any depth of wrapping.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

namespace orvane {

class Error {
 public:
  // A new error with the given message and no cause.
  explicit Error(std::string message);
  // A new error whose message is `message` and whose cause (reachable through
  // isError) is `cause`. The message is expected to contain the cause's text.
  // The new error keeps the cause's hint.
  Error(std::string message, Error cause);

  const std::string& message() const { return node_->message; }
  // The advice for the user, empty when there is none.
  const std::string& hint() const { return node_->hint; }
  // The wrapped cause, or nullptr when there is none.
  const Error* cause() const { return node_->cause ? &*node_->cause : nullptr; }

  // True when both values are the very same error (copies of one value).
  bool sameAs(const Error& other) const { return node_ == other.node_; }

  // This error with `hint` as its advice: the same message, and this error as
  // the cause, so isError() still finds whatever it wraps.
  Error withHint(std::string hint) const;

  // This error with `detail` as its record: the same message and hint, and
  // this error as the cause.
  template <class T>
  Error withDetail(T detail) const {
    return withErasedDetail(std::make_shared<const T>(std::move(detail)), typeid(T));
  }
  // The record of type T this very error carries, or nullptr.
  template <class T>
  const T* detail() const {
    if (node_->detailType == nullptr || *node_->detailType != typeid(T)) return nullptr;
    return static_cast<const T*>(node_->detail.get());
  }

 private:
  Error withErasedDetail(std::shared_ptr<const void> detail, const std::type_info& type) const;

  struct Node {
    std::string message;
    std::shared_ptr<const Error> cause;
    std::string hint;
    std::shared_ptr<const void> detail;
    const std::type_info* detailType;
  };
  std::shared_ptr<const Node> node_;
};

// True when `err` or any error it wraps is `target` (a distinguished error).
bool isError(const Error& err, const Error& target);

// The record of type T that `err` or the first error it wraps carries (see
// withDetail), or nullptr.
template <class T>
const T* errorAs(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (const T* found = e->detail<T>()) return found;
  }
  return nullptr;
}

template <class T = void>
using Result = std::expected<T, Error>;

// The success value of Result<void>.
inline Result<void> ok() {
  return {};
}

// Shorthand for returning an error from a function that returns Result<T>.
inline std::unexpected<Error> fail(Error err) {
  return std::unexpected<Error>(std::move(err));
}
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

// Distinguished platform errors.
// "file does not exist": a path that names nothing.
const Error& ErrNotExist();
// "EOF": the end of a stream was reached.
const Error& ErrEOF();
// "permission denied": the user may not do this to a file (including a
// read-only file system).
const Error& ErrPermission();

// The error of a failed system call on a file: `text` (which names the call,
// the file and the system's reason), with ErrNotExist or ErrPermission as its
// cause when `errorNumber` means one of them.
Error fileError(std::string text, int errorNumber);

}  // namespace orvane

#define ORVANE_CONCAT_INNER(a, b) a##b
#define ORVANE_CONCAT(a, b) ORVANE_CONCAT_INNER(a, b)

// TRY(expr): evaluates a Result<void> (or any Result) and returns its error.
#define TRY(expr)                                                                        \
  do {                                                                                   \
    auto&& orvane_try_result = (expr);                                                   \
    if (!orvane_try_result) return ::orvane::fail(std::move(orvane_try_result).error()); \
  } while (false)

// TRY_ASSIGN(decl, expr): `decl = value` of a Result<T>, or returns its error.
#define TRY_ASSIGN(decl, expr) TRY_ASSIGN_IMPL(ORVANE_CONCAT(orvane_try_, __LINE__), decl, expr)
#define TRY_ASSIGN_IMPL(tmp, decl, expr)                   \
  auto tmp = (expr);                                       \
  if (!tmp) return ::orvane::fail(std::move(tmp).error()); \
  decl = std::move(*tmp)
