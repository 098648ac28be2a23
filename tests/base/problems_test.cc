// The cap of a list of problems: exact at its edge, one closing problem that
// counts what was left out, and lists that meet keep one exact count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane/base/problems.h"
#include "quorvane/base/status.h"

namespace quorvane {
namespace {

std::vector<Problem> numbered(size_t n, std::string_view code = "P") {
  std::vector<Problem> out;
  for (size_t i = 0; i < n; ++i) out.push_back(Problem{std::string(code), "problem " + std::to_string(i), ""});
  return out;
}

std::vector<Problem> collected(size_t n) {
  ProblemList list;
  for (size_t i = 0; i < n; ++i) {
    if (list.full()) {
      list.count();
    } else {
      list.add("P", {"problem ", std::to_string(i)});
    }
  }
  return list.take();
}

TEST(ProblemList, KeepsTheCapAndClosesWithTheCount) {
  struct Case {
    size_t added;
    size_t kept;
    const char* closing;  // nullptr: none
  } cases[] = {
      {0, 0, nullptr},
      {99, 99, nullptr},
      {100, 100, nullptr},
      {101, 100, "1 more problem was found"},
      {102, 100, "2 more problems were found"},
      {100000, 100, "99900 more problems were found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.added);
    ProblemList added;
    for (Problem& p : numbered(c.added)) added.add(std::move(p));
    // Counted by the caller, or by add.
    for (const std::vector<Problem>& got : {collected(c.added), added.take()}) {
      ASSERT_EQ(got.size(), c.kept + (c.closing ? 1 : 0));
      for (size_t i = 0; i < c.kept; ++i) EXPECT_EQ(got[i], (Problem{"P", "problem " + std::to_string(i), ""}));
      if (c.closing) {
        EXPECT_EQ(got.back(), (Problem{"TOO_MANY_PROBLEMS", c.closing, ""}));
      }
    }
  }
}

// Problems that each repeat a long text of their document: the list stops
// keeping them once their texts reach kMaxProblemBytes, and keeps at least
// the first however long it is.
TEST(ProblemList, KeepsTheTextsUpToTheirCap) {
  auto longOnes = [](size_t n, size_t bytes) {
    ProblemList list;
    for (size_t i = 0; i < n; ++i) list.add("P", {std::string(bytes, 'x')});
    return list.take();
  };
  std::vector<Problem> got = longOnes(100, 300000);  // 4 reach the cap
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[3].message.size(), 300000u);
  EXPECT_EQ(got.back(), (Problem{"TOO_MANY_PROBLEMS", "96 more problems were found", ""}));
  got = longOnes(3, 2u << 20);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message.size(), 2u << 20);
  EXPECT_EQ(got.back().message, "2 more problems were found");
  // Short ones stay within both caps.
  EXPECT_EQ(longOnes(100, kMaxProblemBytes / 100 - 2).size(), 100u);
  // A load error keeps what the list keeps.
  Status s = Status::Load(std::vector<Problem>(100, Problem{"P", std::string(300000, 'x'), ""}));
  ASSERT_EQ(s.loadProblems()->size(), 5u);
  EXPECT_EQ(s.loadProblems()->back().message, "96 more problems were found");
}

TEST(ProblemList, ListsThatMeetKeepOneCount) {
  // Two capped lists, then a short one: the first cap's problems, one
  // closing problem for the rest of all three.
  ProblemList a, b, all;
  for (Problem& p : numbered(150, "A")) a.add(std::move(p));
  for (Problem& p : numbered(120, "B")) b.add(std::move(p));
  all.append(a.take());
  all.append(b.take());
  all.append(numbered(3, "C"));
  std::vector<Problem> got = all.take();
  ASSERT_EQ(got.size(), kMaxProblems + 1);
  EXPECT_EQ(got[kMaxProblems - 1].code, "A");
  EXPECT_EQ(got.back().message, "173 more problems were found");

  // Short lists fill the cap in order.
  ProblemList c;
  c.append(numbered(60, "A"));
  c.append(numbered(40, "B"));
  EXPECT_EQ(c.found(), kMaxProblems);
  c.append(numbered(1, "C"));
  got = c.take();
  ASSERT_EQ(got.size(), kMaxProblems + 1);
  EXPECT_EQ(got[60].code, "B");
  EXPECT_EQ(got.back().message, "1 more problem was found");
  EXPECT_TRUE(c.empty());
}

TEST(ProblemList, ALoadErrorHoldsTheCap) {
  Status at = Status::Load(numbered(100));
  EXPECT_EQ(at.loadProblems()->size(), 100u);
  EXPECT_EQ(at.text().substr(at.text().size() - 13), "P: problem 99");

  Status past = Status::Load(numbered(250));
  ASSERT_EQ(past.loadProblems()->size(), kMaxProblems + 1);
  EXPECT_TRUE(past.text().ends_with("; P: problem 99; TOO_MANY_PROBLEMS: 150 more problems were found")) << past.text();
  // A capped list is taken as it is.
  Status again = Status::Load(*past.loadProblems());
  EXPECT_EQ(*again.loadProblems(), *past.loadProblems());
  EXPECT_EQ(again.text(), past.text());
}

}  // namespace
}  // namespace quorvane
