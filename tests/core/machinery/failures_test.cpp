/*
 * Pins down how failures and results behave: a failure keeps its kind when it is copied into the
 * plain base type, and it equals only copies of itself, never another failure with the same text.
 * A result holds either a failure on the left or a value on the right, and its equality follows
 * from that of the side it holds. The last part sends results through coroutine tasks, where
 * failures and values alike are returned by plain co_return and converted.
 */
#include "core/async/wait.h"
#include "core/failures/failures.h"
#include "core/failures/result.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace tarnovella;

TEST(Failures, KindsMessagesAndTextForms) {
  const ValidationFailure v("Validation failed", {{"name", "Album name cannot be empty"}});
  EXPECT_EQ(v.toString(), "ValidationFailure(message: Validation failed, errors: {name: Album name cannot be empty})");
  EXPECT_EQ(v.errors().value("name"), "Album name cannot be empty");

  FieldErrors two;
  two.insert("name", "Required");
  two.insert("pin", "Too short");
  // A repeated key replaces the text but not the position, so "name" still prints before "pin".
  two.insert("name", "Too long");  // keeps its place
  EXPECT_EQ(two.toString(), "{name: Too long, pin: Too short}");

  // Held as a plain Failure, every kind keeps its kind.
  const Failure asServer = ServerFailure("Login failed: Incorrect password");
  const Failure asValidation = v;
  const Failure plain("Sync crashed");
  EXPECT_TRUE(asServer.is<ServerFailure>());
  EXPECT_FALSE(asServer.is<ValidationFailure>());
  EXPECT_TRUE(asValidation.is<ValidationFailure>());
  // An assertion that ends the test, because the next line reads through the optional.
  ASSERT_TRUE(asValidation.asValidationFailure().has_value());
  EXPECT_EQ(asValidation.asValidationFailure()->errors().size(), 1);
  EXPECT_FALSE(plain.is<ServerFailure>() || plain.is<ValidationFailure>());
  EXPECT_FALSE(plain.asValidationFailure().has_value());
  EXPECT_EQ(asServer.message(), "Login failed: Incorrect password");
}

TEST(Failures, EqualityIsIdentity) {
  const ServerFailure a("down");
  const ServerFailure b("down");
  // A copy shares the identity of its source, even when it is held as the base type.
  const Failure copy = a;
  EXPECT_NE(a, b);
  EXPECT_EQ(copy, a);
}

TEST(Results, SidesFoldAndEquality) {
  const Result<QList<int>> empty = QList<int>{};
  EXPECT_TRUE(empty.isRight());  // an empty list is a success
  EXPECT_TRUE(empty.right().isEmpty());

  const ServerFailure f("Projects failed: offline");
  const Result<QList<int>> failed = f;
  EXPECT_TRUE(failed.isLeft());
  EXPECT_EQ(failed.left(), f);
  // Reading the side that is not there throws; the cast only discards the unused value.
  EXPECT_THROW((void)failed.right(), std::logic_error);
  EXPECT_EQ(failed.fold([](const Failure& x) { return x.message(); }, [](const QList<int>&) { return QString(); }),
            "Projects failed: offline");
  // Both handlers return int; the empty list takes the right one and gives its size, 0, not the -1
  // of a failure.
  EXPECT_EQ(empty.fold([](const Failure&) { return -1; }, [](const QList<int>& l) { return int(l.size()); }), 0);

  EXPECT_EQ(Result<int>(3), Result<int>(3));
  EXPECT_NE(Result<int>(3), Result<int>(4));
  EXPECT_EQ(Result<int>(f), Result<int>(f));
  // Same kind and same text, but a newly made failure, so the results differ.
  EXPECT_NE(Result<int>(f), Result<int>(ServerFailure("Projects failed: offline")));
  // A false value is still a success and must not be mistaken for a failure.
  EXPECT_NE(Result<bool>(false), Result<bool>(Failure("x")));
  EXPECT_EQ(Result<int>(f).rightOr(9), 9);
  EXPECT_TRUE(Result<void>::success().isRight());
}

namespace {
struct Record {
  int n = 0;
};
// Value types that can be made from nullptr, which a standard expected cannot carry through a task here.
QCoro::Task<Result<QByteArray>> bytes(bool ok) {
  if (!ok) {
    co_return ServerFailure("read failed");
  }
  co_return QByteArray("abc");
}
QCoro::Task<Result<std::shared_ptr<Record>>> record() { co_return std::make_shared<Record>(Record{4}); }
// The value is an empty optional, which is a success that holds nothing rather than a failure.
QCoro::Task<Result<std::optional<int>>> maybe() { co_return std::optional<int>{}; }
QCoro::Task<Result<void>> nothing() { co_return unit; }
}  // namespace

TEST(Results, TravelThroughTasks) {
  EXPECT_EQ(runUntilDone(bytes(true)).right(), QByteArray("abc"));
  EXPECT_EQ(runUntilDone(bytes(false)).left().message(), "read failed");
  EXPECT_EQ(runUntilDone(record()).right()->n, 4);
  EXPECT_EQ(runUntilDone(maybe()).right(), std::nullopt);
  EXPECT_TRUE(runUntilDone(nothing()).isRight());
}
