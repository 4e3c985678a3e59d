#include "platform/format.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace orvane {
namespace {

TEST(Quote, EscapesLikeGo) {
  struct Case {
    std::string input;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\tnl\ncr\r", R"("tab\tnl\ncr\r")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"\x7f", R"("\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},     // printable UTF-8 stays
      {"bad\xff", R"("bad\xff")"},            // invalid byte
      {"\xc2\x85", R"("\u0085")"},            // C1 control
      {"\xe2\x80\xa8", R"("\u2028")"},        // line separator
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong form is invalid
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // surrogate is invalid
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(quote(c.input), c.want);
  }
}

TEST(Format, VerbsAndMistakes) {
  EXPECT_EQ(format("%s=%d (%q) %v %v%%", "n", 42, "x y", true, nullptr), "n=42 (\"x y\") true <nil>%");
  EXPECT_EQ(format("%v %T %T", -7, 1.5, TypeName{"number"}), "-7 float64 number");
  EXPECT_EQ(format("%d", "text"), "%!d(string=text)");
  EXPECT_EQ(format("%v and %v", 1), "1 and %!v(MISSING)");
  EXPECT_EQ(format("x", 1), "x%!(EXTRA 1)");
  EXPECT_EQ(format("%v", 0.25), "0.25");
}

TEST(Errorf, WrapKeepsCauseThroughLayersAndVFlattens) {
  const Error sentinel("token exchange failed");
  const Error inner = errorf("step one: %w", sentinel);
  const Error outer = errorf("step two: %w", inner);
  EXPECT_EQ(outer.message(), "step two: step one: token exchange failed");
  EXPECT_TRUE(isError(outer, sentinel));
  EXPECT_TRUE(isError(outer, inner));

  const Error flattened = errorf("step two: %v", inner);
  EXPECT_EQ(flattened.message(), "step two: step one: token exchange failed");
  EXPECT_FALSE(isError(flattened, sentinel));

  // An error with the same text is not the distinguished error.
  EXPECT_FALSE(isError(Error("token exchange failed"), sentinel));
}

TEST(Errorf, HintsSurviveEveryVerbAndTheOuterOneWins) {
  const Error sentinel("port taken");
  const Error hinted = sentinel.withHint("free the port");
  EXPECT_EQ(hinted.message(), "port taken");
  EXPECT_TRUE(isError(hinted, sentinel)) << "adding a hint keeps what the error wraps";
  EXPECT_EQ(sentinel.hint(), "") << "the original is unchanged";

  const Error wrapped = errorf("login failed: %w", hinted);
  const Error flattened = errorf("login failed: %v", hinted);
  EXPECT_EQ(wrapped.hint(), "free the port");
  EXPECT_EQ(flattened.hint(), "free the port");
  EXPECT_FALSE(isError(flattened, sentinel));
  EXPECT_EQ(errorf("outer: %v", flattened.withHint("use another port")).hint(), "use another port");
  EXPECT_EQ(Error("plain", hinted).hint(), "free the port");
  EXPECT_EQ(errorf("no error argument %s", "here").hint(), "");
}

TEST(FileError, NamesTheDistinguishedCauses) {
  struct Case {
    int number;
    bool notExist;
    bool permission;
  };
  for (const Case& c : std::vector<Case>{{ENOENT, true, false},
                                         {EACCES, false, true},
                                         {EPERM, false, true},
                                         {EROFS, false, true},
                                         {EIO, false, false}}) {
    SCOPED_TRACE(c.number);
    const Error err = fileError("open /x: reason", c.number);
    EXPECT_EQ(err.message(), "open /x: reason");
    EXPECT_EQ(isError(err, ErrNotExist()), c.notExist);
    EXPECT_EQ(isError(err, ErrPermission()), c.permission);
  }
}

Result<int> half(int n) {
  if (n % 2 != 0) return fail(format("%d is odd", n));
  return n / 2;
}

Result<int> quarter(int n) {
  TRY_ASSIGN(const int h, half(n));
  TRY_ASSIGN(const int q, half(h));
  return q;
}

TEST(Try, PropagatesFirstError) {
  EXPECT_EQ(quarter(8).value(), 2);
  ASSERT_FALSE(quarter(6).has_value());
  EXPECT_EQ(quarter(6).error().message(), "3 is odd");
}

}  // namespace
}  // namespace orvane
