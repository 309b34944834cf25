/*
 * Checks that QV_RETURN_IF_ERROR and QV_ASSIGN_OR_RETURN stop at the first failing call and pass
 * its Status on with code and system error intact. It also checks how ToString renders a status
 * and how WithMessage carries one.
 */
#include "base/status.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

Status Fails(int code) { return code == kOk ? Status::Ok() : Status(code, "failed", 32); }
Result<std::string> Text(int code) {
  if (code != kOk) return Status(code, "no text");
  return std::string("text");
}

// Records how far TwoSteps got before it returned, so each test can see where a macro stopped it.
int steps = 0;
Status TwoSteps(int first, int second) {
  steps = 0;
  QV_RETURN_IF_ERROR(Fails(first));
  ++steps;
  QV_RETURN_IF_ERROR(Fails(second));
  ++steps;
  return Status::Ok();
}

Result<size_t> LengthOf(int code) {
  QV_ASSIGN_OR_RETURN(std::string t, Text(code));
  QV_ASSIGN_OR_RETURN(const std::string again, Text(kOk));  // a second one in the same scope
  return t.size() + again.size();
}

TEST(Status, MacrosReturnTheFirstFailureUnchanged) {
  EXPECT_TRUE(TwoSteps(kOk, kOk).ok());
  EXPECT_EQ(2, steps);
  Status s = TwoSteps(kOk, kBusy);
  EXPECT_EQ(1, steps);
  EXPECT_TRUE(s.IsBusy());
  EXPECT_EQ(32u, s.os_error());
  EXPECT_TRUE(TwoSteps(kNotFound, kBusy).IsNotFound());
  EXPECT_EQ(0, steps);

  // Two successful Text calls each give "text", so the length is 4 + 4 = 8.
  EXPECT_EQ(8u, *LengthOf(kOk));
  EXPECT_TRUE(LengthOf(kDiskFull).status().IsDiskFull());
}

TEST(Status, ToStringShowsTheSystemErrorOnlyWhenThereIsOne) {
  EXPECT_EQ("OK", Status::Ok().ToString());
  EXPECT_EQ("gone (code 1)", Status(kNotFound, "gone").ToString());
  EXPECT_EQ("gone (code 1, Windows error 3)", Status(kNotFound, "gone", 3).ToString());
  // WithMessage replaces only the message; the access-denied code and system error 5 stay.
  Status wrapped = Status(kAccessDenied, "inner", 5).WithMessage("outer: inner");
  EXPECT_TRUE(wrapped.IsAccessDenied());
  EXPECT_EQ(5u, wrapped.os_error());
  EXPECT_EQ("outer: inner", wrapped.message());
}

}  // namespace
}  // namespace qv
