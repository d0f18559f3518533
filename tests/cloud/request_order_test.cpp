// The document database plug-in reads a large request off the GUI thread, and every request that comes while one
// is being read after it: requests in flight together must be done in the order they came and answered as when
// each is read at once, as it comes.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "plugins/request_line.h"
#include "support/cloud_channel_fixture.h"

namespace tarnovella {
namespace {

using cloud_plugins::CloudBackend;
using cloud_plugins::RequestLine;

// An answer without what the store stamps by the clock (commit times), which differs from run to run, and with
// long texts shortened to their length and hash.
CloudValue withoutTimes(const CloudValue& value) {
  if (const auto* text = value.asString(); text && text->size() > 100)
    return std::to_string(text->size()) + " chars #" + std::to_string(std::hash<std::string>{}(*text));
  if (const auto* ext = value.getIf<engine::ExtensionValue>()) {
    if (ext->tag == cloud_tags::kTimestamp) return "<time>";
    CloudValue payload = withoutTimes(*ext->payload);
    if (auto* snapshot = payload.getIf<CloudMap>(); snapshot && ext->tag == cloud_tags::kDocumentSnapshot) {
      snapshot->erase("createTime");
      snapshot->erase("updateTime");
    }
    return engine::ExtensionValue{ext->tag, std::move(payload)};
  }
  if (const auto* map = value.getIf<CloudMap>()) {
    CloudMap out;
    for (const auto& [k, v] : *map) out.append(k, withoutTimes(v));
    return out;
  }
  if (const auto* list = value.getIf<CloudList>()) {
    CloudList out;
    for (const auto& v : *list) out.push_back(withoutTimes(v));
    return out;
  }
  return value;
}

struct Request {
  std::string operation;  // the channel's last part
  std::vector<uint8_t> message;
};

Request request(std::string operation, const CloudList& args) {
  return {std::move(operation), cloudChannelCodec().encode(CloudValue(args))};
}

CloudValue write(const char* kind, const char* path, CloudMap data = {}) {
  return engine::ExtensionValue{cloud_tags::kWrite,
                                CloudMap{{"kind", kind}, {"path", path}, {"data", std::move(data)}}};
}

CloudValue query(const char* collection) {
  return engine::ExtensionValue{cloud_tags::kQuery, CloudMap{{"collection", collection},
                                                             {"filters", CloudList{CloudList{"n", ">=", int64_t{0}}}},
                                                             {"orderBy", CloudList{CloudList{"n", false}}}}};
}

// Requests of every kind, large (over 40 KiB) and small, one after the other: a read after each write, a batch
// that fails whole, requests the plug-in refuses and messages that are no request.
std::vector<Request> aStudioSession() {
  const std::string large(40 * 1024, 'x');
  const CloudValue now = engine::ExtensionValue{cloud_tags::kServerTimestamp, CloudValue()};
  return {
      request("set", {"o/a", CloudValue(CloudMap{{"n", int64_t{1}}, {"notes", large}})}),
      request("get", {"o/a"}),
      request("update", {"o/a", CloudValue(CloudMap{{"n", int64_t{2}}, {"seen", now}})}),
      request("get", {"o/a"}),
      request("set", {"o/b", CloudValue(CloudMap{{"m", CloudMap{{"x", int64_t{1}}}}}), true}),
      request("set", {"o/b", CloudValue(CloudMap{{"m", CloudMap{{"y", large}}}, {"n", int64_t{5}}}), true}),
      request("get", {"o/b"}),
      request("commit",
              {CloudValue(CloudList{write("set", "o/c", CloudMap{{"n", int64_t{0}}, {"notes", large}}),
                                    write("update", "o/a", CloudMap{{"n", int64_t{3}}}), write("delete", "o/b")})}),
      request("query", {query("o")}),
      request("get", {"o/b"}),
      request("commit", {CloudValue(CloudList{write("set", "o/d", CloudMap{{"notes", large}}),
                                              write("create", "o/a", CloudMap{{"n", int64_t{9}}})})}),
      request("get", {"o/d"}),
      request("commit",
              {CloudValue(CloudList{write("set", "o/e", CloudMap{{"notes", large}}), write("explode", "o/e")})}),
      request("get", {"o/e"}),
      request("update", {"o/missing", CloudValue(CloudMap{{"notes", large}})}),
      request("delete", {"o/a"}),
      request("get", {"o/a"}),
      request("set", {}),
      request("set", {"o//a", CloudValue(CloudMap{{"notes", large}})}),
      request("commit", {"not a list"}),
      request("query", {"o"}),
      request("prepareQueries", {CloudValue(CloudList{query("o")})}),
      request("prepareQueries", {CloudValue(CloudList{query("o"), "no query"})}),
      {"get", {0xff, 0x13}},
      {"get", {11, 1, 200, 0}},
      {"get", cloudChannelCodec().encode(CloudValue(large))},
      request("query", {query("o")}),
  };
}

class RequestOrderTest : public testing::CloudChannelFixture {
 protected:
  void TearDown() override {
    RequestLine::setReadInWorkerFrom(readInWorkerFrom);
    CloudChannelFixture::TearDown();
  }

  // Sends every request before any is read, on a store of its own, and gives each one's answer, in the requests'
  // order, read as text.
  std::vector<std::string> answersTo(const std::vector<Request>& requests, size_t readInWorkerFrom) {
    QTemporaryDir folder;
    qputenv("TV_CLOUD_DATA_DIR", folder.path().toLocal8Bit());
    CloudBackend::instance().closeStores();
    RequestLine::setReadInWorkerFrom(readInWorkerFrom);
    std::vector<std::optional<std::string>> answers(requests.size());
    for (size_t i = 0; i < requests.size(); ++i) {
      messenger.sendWithReply("tarnovella/cloud_db/" + requests[i].operation, requests[i].message,
                              [&answers, i](std::span<const uint8_t> reply) {
                                const auto result = engine::decodeEnvelope(cloudChannelCodec(), reply);
                                answers[i] = result ? engine::toDebugString(withoutTimes(*result))
                                                    : "error " + result.error().toString();
                              });
    }
    const auto allAnswered = [&] { return std::ranges::all_of(answers, [](const auto& a) { return a.has_value(); }); };
    EXPECT_TRUE(QTest::qWaitFor(allAnswered, 20000));
    CloudBackend::instance().closeStores();
    std::vector<std::string> out;
    for (const auto& a : answers) out.push_back(a.value_or("no answer"));
    return out;
  }

  const size_t readInWorkerFrom = RequestLine::readInWorkerFrom();
};

TEST_F(RequestOrderTest, RequestsInFlightTogetherAreDoneInTheirOrderAndAnsweredAsWhenEachIsReadAtOnce) {
  const auto session = aStudioSession();
  // Every request read at once, as it comes: the plain path.
  const auto atOnce = answersTo(session, std::numeric_limits<size_t>::max());
  ASSERT_EQ(atOnce.size(), session.size());
  // What the plain path answers, in the points that show the order.
  EXPECT_NE(atOnce[1].find("\"n\": 1L"), std::string::npos) << atOnce[1];
  EXPECT_NE(atOnce[3].find("\"seen\": \"<time>\""), std::string::npos) << atOnce[3];
  EXPECT_NE(atOnce[6].find("\"x\": 1L"), std::string::npos) << atOnce[6];
  EXPECT_NE(atOnce[9].find("\"exists\": false"), std::string::npos) << atOnce[9];
  EXPECT_NE(atOnce[10].find("already-exists"), std::string::npos) << atOnce[10];
  EXPECT_NE(atOnce[11].find("\"exists\": false"), std::string::npos) << atOnce[11];
  EXPECT_NE(atOnce[16].find("\"exists\": false"), std::string::npos) << atOnce[16];
  EXPECT_NE(atOnce[23].find("decode_error"), std::string::npos) << atOnce[23];

  // Only the large requests read on the worker, the small ones behind them queued after them; and every one.
  for (const size_t from : {size_t{32 * 1024}, size_t{0}}) {
    const auto answers = answersTo(session, from);
    ASSERT_EQ(answers.size(), atOnce.size());
    for (size_t i = 0; i < answers.size(); ++i)
      EXPECT_EQ(answers[i], atOnce[i]) << "request " << i << " (" << session[i].operation
                                       << "), read on the worker from " << from << " bytes";
  }
}

}  // namespace
}  // namespace tarnovella
