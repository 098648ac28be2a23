/*
 * Pins the text an error status builds from its problems, the way wrapping adds context while the
 * problems stay reachable, and the fault raised when a value is taken from a failed result.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "quorvane/base/status.h"

namespace quorvane {
namespace {

TEST(Status, LoadErrorTextJoinsProblems) {
  Status s = Status::Load({{"A_B", "first", "r1"}, {"C", "second", ""}});
  EXPECT_FALSE(s.ok());
  // Only code and message reach the text; the rule r1 of the first problem does not.
  EXPECT_EQ(s.text(), "A_B: first; C: second");
  ASSERT_NE(s.loadProblems(), nullptr);
  EXPECT_EQ(s.loadProblems()->size(), 2u);
  EXPECT_EQ(Status::Load(std::vector<Problem>{}).text(), "");
}

TEST(Status, WrapKeepsTheCauseReachable) {
  Status inner = Status::Load(Problem{"SCHEMA_INVALID", "bad", ""});
  Status outer = Status::Wrap("rules/a.yaml", inner);
  EXPECT_EQ(outer.text(), "rules/a.yaml: SCHEMA_INVALID: bad");
  // The wrapper is Plain even around a load error, so code that wants the problems must ask
  // loadProblems(), not kind().
  EXPECT_EQ(outer.kind(), ErrorKind::Plain);
  ASSERT_NE(outer.loadProblems(), nullptr);
  EXPECT_EQ((*outer.loadProblems())[0].code, "SCHEMA_INVALID");
  EXPECT_TRUE(Status::Wrap("x", Status::Ok()).ok());
}

// Taking the value of an error is an internal fault, thrown as a
// std::logic_error that names the error (never a read of an empty value).
TEST(StatusOr, ValueOfAnErrorIsAnInternalFault) {
  StatusOr<std::string> failed = Status::Plain("open a.yaml: no such file or directory");
  const StatusOr<std::string>& constFailed = failed;
  const std::string want = "StatusOr::value() of an error: open a.yaml: no such file or directory";
  auto expectFault = [&](auto&& take) {
    try {
      take();
      ADD_FAILURE() << "no fault";
    } catch (const std::logic_error& e) {
      EXPECT_EQ(e.what(), want);
    }
  };
  expectFault([&] { (void)failed.value(); });
  expectFault([&] { (void)constFailed.value(); });
  // The rvalue call comes last because failed and constFailed are the same object.
  expectFault([&] { (void)std::move(failed).value(); });

  StatusOr<std::string> fine = std::string("text");
  EXPECT_EQ(fine.value(), "text");
  EXPECT_EQ(std::move(fine).value(), "text");
}

}  // namespace
}  // namespace quorvane
