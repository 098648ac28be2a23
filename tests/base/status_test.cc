#include <gtest/gtest.h>

#include "quorvane/base/status.h"

namespace quorvane {
namespace {

TEST(Status, LoadErrorTextJoinsProblems) {
  Status s = Status::Load({{"A_B", "first", "r1"}, {"C", "second", ""}});
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.text(), "A_B: first; C: second");
  ASSERT_NE(s.loadProblems(), nullptr);
  EXPECT_EQ(s.loadProblems()->size(), 2u);
  EXPECT_EQ(Status::Load(std::vector<Problem>{}).text(), "");
}

TEST(Status, WrapKeepsTheCauseReachable) {
  Status inner = Status::Load(Problem{"SCHEMA_INVALID", "bad", ""});
  Status outer = Status::Wrap("rules/a.yaml", inner);
  EXPECT_EQ(outer.text(), "rules/a.yaml: SCHEMA_INVALID: bad");
  EXPECT_EQ(outer.kind(), ErrorKind::Plain);
  ASSERT_NE(outer.loadProblems(), nullptr);
  EXPECT_EQ((*outer.loadProblems())[0].code, "SCHEMA_INVALID");
  EXPECT_TRUE(Status::Wrap("x", Status::Ok()).ok());
}

}  // namespace
}  // namespace quorvane
