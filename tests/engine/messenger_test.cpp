/*
 * Passes messages between the platform end and the application end of one running engine and
 * checks what request, method and event channels deliver and how they fail. The fixture starts the
 * test application and keeps its endpoint as app_; a test sets a handler at one end, sends from
 * the other and turns the event loop until the outcome has arrived. Replies, sinks and
 * subscriptions can be kept after the handler returns, and several tests use one after its call,
 * stream or engine has ended to see that it then refuses.
 */
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

#include "engine_fixture.h"
#include "tarnovella/engine/channels.h"
#include "tv_engine_testing.h"

namespace tarnovella::engine::test {
namespace {

class Messaging : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    startTestApp();
    // Can be fetched only now, because the library stores its endpoint when its entry runs.
    app_ = testAppMessenger();
    ASSERT_TRUE(app_.isAvailable());
    // Makes sure app_ is the engine's application end; with the platform end in its place the
    // tests would be talking to themselves.
    ASSERT_EQ(app_.ref(), engine::testing::applicationMessenger(engine_));
  }

  // Waits for the outcome of a call made by `send`.
  ChannelResult await(const std::function<bool(ResultCallback)>& send) {
    // Stays empty until the callback has run, which tells an answer still on its way from one that
    // carries an error.
    std::optional<ChannelResult> outcome;
    EXPECT_TRUE(send([&](ChannelResult result) { outcome = std::move(result); }));
    EXPECT_TRUE(waitFor([&] { return outcome.has_value(); }));
    // Without an answer the caller gets an error with a code of its own, so a timeout cannot be
    // mistaken for an expected failure.
    return outcome.value_or(std::unexpected(PlatformError{"test_timeout", {}, {}}));
  }

  Messenger app_;
};

TEST_F(Messaging, RequestChannelRoundTrips) {
  // Both ends use this codec, since the handler answers with an ExtensionValue of type 140 that
  // the client has to decode.
  const StandardCodec codec{140};
  RequestChannel server(platform(), "test/op", codec);
  server.setHandler([](const EncodableList& args, Reply reply) {
    if (args.empty()) {
      reply.error("bad_args", "No arguments.", EncodableMap{{"count", 0}});
    } else if (args[0] == EncodableValue("drop")) {
      // Dropped unanswered: the client must still hear back.
    } else {
      reply.success(EncodableList{ExtensionValue{140, args[0]}, static_cast<int32_t>(args.size())});
    }
  });
  RequestChannel client(app_, "test/op", codec);

  auto ok = await([&](ResultCallback done) { return client.send({"x", 2}, std::move(done)); });
  ASSERT_TRUE(ok.has_value()) << ok.error().toString();
  // From {"x", 2} the handler wraps the first argument and adds the number of arguments, which is
  // 2 as well.
  EXPECT_EQ(*ok, (EncodableList{ExtensionValue{140, "x"}, 2}));

  auto failed = await([&](ResultCallback done) { return client.send({}, std::move(done)); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), (PlatformError{"bad_args", "No arguments.", EncodableMap{{"count", 0}}}));

  // The handler returns without keeping its Reply; letting go of it unused is what produces the
  // no-reply error.
  auto dropped = await([&](ResultCallback done) { return client.send({"drop"}, std::move(done)); });
  ASSERT_FALSE(dropped.has_value());
  EXPECT_EQ(dropped.error().code, kNoReplyCode);

  // Nobody has set a handler under this name, which must give an error at once and not leave the
  // request waiting.
  RequestChannel nobody(app_, "test/nobody");
  auto unhandled = await([&](ResultCallback done) { return nobody.send({}, std::move(done)); });
  ASSERT_FALSE(unhandled.has_value());
  EXPECT_EQ(unhandled.error().code, kUnimplementedCode);

  // Garbage on the wire is answered with an error, never reaching the handler.
  std::optional<ChannelResult> garbage;
  // Sent on the messenger itself to get past the channel's encoding; the answer is therefore raw
  // too and is opened with decodeEnvelope.
  ASSERT_TRUE(app_.sendWithReply("test/op", std::vector<uint8_t>{250, 1},
                                 [&](std::span<const uint8_t> reply) { garbage = decodeEnvelope(codec, reply); }));
  ASSERT_TRUE(waitFor([&] { return garbage.has_value(); }));
  ASSERT_FALSE(garbage->has_value());
  EXPECT_EQ(garbage->error().code, "decode_error");
}

TEST_F(Messaging, MethodChannelWorksInBothDirections) {
  auto echo = [](const MethodCall& call, Reply reply) {
    if (call.method == "echo") {
      reply.success(call.arguments);
    } else {
      reply.notImplemented();
    }
  };
  // The channel object is a temporary: the handler stays registered with the messenger after it is
  // gone.
  MethodChannel(platform(), "test/host").setMethodCallHandler(echo);
  MethodChannel(app_, "test/app").setMethodCallHandler(echo);

  // A nested value with a fraction and an empty list, to show that type and structure come back
  // unchanged.
  const EncodableValue arguments = EncodableMap{{"x", 1.5}, {"y", EncodableList{}}};
  auto toHost = await([&](ResultCallback done) {
    return MethodChannel(app_, "test/host").invokeMethod("echo", arguments, std::move(done));
  });
  ASSERT_TRUE(toHost.has_value());
  EXPECT_EQ(*toHost, arguments);

  auto toApp = await([&](ResultCallback done) {
    return MethodChannel(platform(), "test/app").invokeMethod("echo", "hi", std::move(done));
  });
  ASSERT_TRUE(toApp.has_value());
  EXPECT_EQ(*toApp, EncodableValue("hi"));

  // notImplemented() reaches the caller with the same code as a channel that has no handler.
  auto unknown = await([&](ResultCallback done) {
    return MethodChannel(platform(), "test/app").invokeMethod("other", {}, std::move(done));
  });
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code, kUnimplementedCode);
}

TEST_F(Messaging, EventChannelStreamsUntilCancelOrEnd) {
  EventSink sink;
  std::vector<std::string> serverLog;
  EventChannel server(platform(), "test/events");
  // The sink is copied out so that the test can send later, and 1 is sent from inside the listen
  // handler, so each stream opens with "event 1".
  server.setStreamHandler(
      [&](const EncodableValue& args, EventSink newSink) {
        serverLog.push_back("listen " + toDebugString(args));
        sink = newSink;
        newSink.success(1);
      },
      [&](const EncodableValue&) { serverLog.push_back("cancel"); });

  std::vector<std::string> clientLog;
  EventChannel client(app_, "test/events");
  auto record = [&] {
    return std::make_tuple([&](const EncodableValue& v) { clientLog.push_back("event " + toDebugString(v)); },
                           [&](const PlatformError& e) { clientLog.push_back("error " + e.code); },
                           [&] { clientLog.push_back("done"); });
  };
  auto [onEvent, onError, onDone] = record();
  EventSubscription subscription = client.listen("a", onEvent, onError, onDone);
  ASSERT_TRUE(waitFor([&] { return !clientLog.empty(); }));
  sink.success(EncodableList{"wifi"});
  sink.error("lost", "gone for now");
  // Three entries: the 1 from the handler, the list and the error. The error does not end the
  // stream, as the cancel below still reaches the server.
  ASSERT_TRUE(waitFor([&] { return clientLog.size() == 3; }));
  subscription.cancel();
  ASSERT_TRUE(waitFor([&] { return serverLog.size() == 2; }));
  EXPECT_FALSE(sink.isActive());
  EXPECT_FALSE(sink.success(2));
  // Gives a wrongly accepted 2 the chance to arrive, which the comparison of clientLog would show.
  QCoreApplication::processEvents();

  // A second stream, ended by the platform side.
  EventSubscription second = client.listen("b", onEvent, onError, onDone);
  ASSERT_TRUE(waitFor([&] { return clientLog.size() == 4; }));
  // Ending from the platform side gives the client "done" but does not call the cancel handler:
  // serverLog holds only one "cancel" for two streams.
  sink.endOfStream();
  ASSERT_TRUE(waitFor([&] { return clientLog.size() == 5; }));
  EXPECT_FALSE(second.isActive());

  EXPECT_EQ(serverLog, (std::vector<std::string>{"listen \"a\"", "cancel", "listen \"b\""}));
  EXPECT_EQ(clientLog, (std::vector<std::string>{"event 1", "event [\"wifi\"]", "error lost", "event 1", "done"}));

  // Listening where nothing streams ends at once with the error.
  std::vector<std::string> refused;
  // The returned subscription is thrown away, and the error must arrive all the same.
  EventChannel(app_, "test/no-stream").listen({}, {}, [&](const PlatformError& e) { refused.push_back(e.code); });
  ASSERT_TRUE(waitFor([&] { return !refused.empty(); }));
  EXPECT_EQ(refused.front(), kUnimplementedCode);
}

TEST_F(Messaging, RemovingOrReplacingTheStreamHandlerStopsItsSink) {
  EventChannel server(platform(), "test/cleared");
  EventSink sink;
  auto keepSink = [&](const EncodableValue&, EventSink newSink) { sink = newSink; };
  int events = 0;
  // The first pass removes the handler, the second sets the same one again; even that counts as a
  // replacement and ends the running stream.
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace);
    // A fresh sink is inactive, so the wait below cannot be satisfied by the one from the previous
    // pass.
    sink = EventSink();
    server.setStreamHandler(keepSink);
    EventSubscription subscription =
        EventChannel(app_, "test/cleared").listen({}, [&](const EncodableValue&) { ++events; });
    ASSERT_TRUE(waitFor([&] { return sink.isActive(); }));
    if (replace) {
      server.setStreamHandler(keepSink);
    } else {
      server.clearStreamHandler();
    }
    // Checked before the event loop turns again: the sink has to stop within the call itself.
    EXPECT_FALSE(sink.isActive());
    EXPECT_FALSE(sink.success(1));
    QCoreApplication::processEvents();
    subscription.cancel();
  }
  EXPECT_EQ(events, 0);
}

TEST_F(Messaging, SecondAnswerIsIgnoredWithTheWarning) {
  Reply kept;
  // Keeping a copy prevents the request from being answered as dropped when the handler returns.
  RequestChannel(platform(), "test/twice").setHandler([&](const EncodableList&, Reply reply) { kept = reply; });
  int answers = 0;
  ChannelResult first;
  ASSERT_TRUE(RequestChannel(app_, "test/twice").send({}, [&](ChannelResult result) {
    ++answers;
    first = result;
  }));
  // A default Reply expects no answer, so this turns true only when the handler has stored the
  // real one.
  ASSERT_TRUE(waitFor([&] { return kept.expectsReply(); }));
  EXPECT_TRUE(kept.success("first"));
  ::testing::internal::CaptureStderr();
  // Success and error share the single answer, so both late calls give false and each writes one
  // warning line.
  EXPECT_FALSE(kept.success("second"));
  EXPECT_FALSE(kept.error("late"));
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(waitFor([&] { return answers > 0; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(warnings,
            "Error: Response can be set only once. Ignoring duplicate response.\n"
            "Error: Response can be set only once. Ignoring duplicate response.\n");
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(first, ChannelResult(EncodableValue("first")));
}

TEST_F(Messaging, RepliesFromWorkerThreadsArriveOnTheGuiThread) {
  RequestChannel(platform(), "test/worker").setHandler([](const EncodableList& args, Reply reply) {
    // The thread outlives the handler call, so it takes copies of the arguments and the reply.
    std::thread([args, reply] { reply.success(args[0]); }).detach();
  });
  RequestChannel client(app_, "test/worker");
  // Neither this list nor the flag has a lock; that works only because the callbacks run on the
  // GUI thread, which is also what the test checks.
  std::vector<int64_t> received;
  bool allOnGuiThread = true;
  // Sent from a worker too: delivery and the answer still come on the GUI thread.
  std::thread sender([&] {
    for (int32_t i = 0; i < 20; ++i) {
      client.send({i}, [&](ChannelResult result) {
        allOnGuiThread = allOnGuiThread && QThread::currentThread() == qApp->thread();
        // A value that is no integer becomes -1 and an error -2; sorted to the front, either would
        // break the comparison with 0 to 19.
        received.push_back(result ? result->asInteger().value_or(-1) : -2);
      });
    }
  });
  // Joining does not turn the event loop, so the requests stay queued until the wait that follows.
  sender.join();
  ASSERT_TRUE(waitFor([&] { return received.size() == 20; }));
  EXPECT_TRUE(allOnGuiThread);
  // The workers finish in any order; after sorting, 20 entries equal to 0 to 19 rule out both lost
  // and doubled answers.
  std::sort(received.begin(), received.end());
  for (int64_t i = 0; i < 20; ++i) EXPECT_EQ(received[i], i);
}

TEST_F(Messaging, AfterTheEngineIsGoneRepliesAndSendsAreDropped) {
  Reply kept;
  RequestChannel(platform(), "test/late").setHandler([&](const EncodableList&, Reply reply) { kept = reply; });
  std::vector<std::string> outcomes;
  ASSERT_TRUE(RequestChannel(app_, "test/late").send({}, [&](ChannelResult result) {
    outcomes.push_back(result ? "value" : result.error().code);
  }));
  ASSERT_TRUE(waitFor([&] { return kept.expectsReply(); }));

  // Taken beforehand, because platform() asks engine_, which destroyEngine sets to null.
  Messenger platformSide = platform();
  destroyEngine();
  // The waiting requester learns that the engine went; the late answer, from a worker, goes nowhere.
  EXPECT_EQ(outcomes, (std::vector<std::string>{"unavailable"}));
  // Starts as true so that the false expected below must come from the late call.
  bool answered = true;
  std::thread([&] { answered = kept.success("late"); }).join();
  EXPECT_FALSE(answered);
  EXPECT_FALSE(platformSide.isAvailable());
  EXPECT_FALSE(app_.send("test/late", std::vector<uint8_t>{0}));
  // A refused send gives false and never runs its callback, so outcomes keeps its single entry.
  EXPECT_FALSE(RequestChannel(platformSide, "x").send({}, [&](ChannelResult) { outcomes.push_back("called"); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(outcomes.size(), 1u);
}

}  // namespace
}  // namespace tarnovella::engine::test
