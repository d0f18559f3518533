// The offline fake of the document service (tests/fixtures/fake-firestore): a node process on 127.0.0.1 on a
// free port, steered over its stdin, ended when this object goes (its stdin closes). A missing node or missing
// node modules fail the test: the remote cases must never pass by not running.
//
// In a test area's CMakeLists.txt:  tv_use_fake_firestore(test_<area>); include "support/fake_firestore.h".
#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tarnovella/cloud/remote_document_store.h"

namespace tarnovella::testing {

class FakeFirestore {
 public:
  FakeFirestore() = default;
  FakeFirestore(const FakeFirestore&) = delete;
  FakeFirestore& operator=(const FakeFirestore&) = delete;
  ~FakeFirestore() { stop(); }

  // Starts the service; false (with a test failure naming the reason) when it cannot.
  bool start() {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("NODE_PATH", TV_FAKE_FIRESTORE_MODULES);
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start("node", {TV_FAKE_FIRESTORE_SCRIPT, "0"});
    if (!process_.waitForStarted(10'000)) {
      ADD_FAILURE() << "The fake document service did not start (is node installed? run scripts/install-deps): "
                    << process_.errorString().toStdString();
      return false;
    }
    while (true) {
      const std::string line = readLine(std::chrono::seconds(10));
      if (line.empty()) {
        ADD_FAILURE() << "The fake document service gave no READY line (its modules are installed by "
                         "scripts/install-deps into "
                      << TV_FAKE_FIRESTORE_MODULES << ")";
        return false;
      }
      if (line.starts_with("READY ")) {
        port_ = std::stoi(line.substr(6));
        return true;
      }
    }
  }

  void stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5'000)) {
      process_.kill();
      process_.waitForFinished(2'000);
    }
  }

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Options for a store on this fake, in a project of its own (each test gets a fresh one).
  cloud::RemoteDocumentStore::Options options(const std::string& projectId) const {
    return localOptions(projectId, address(), 10'000);
  }
  // Options for a store on a document service of this machine (this fake or the vendor's emulator): plain
  // text, and short waits: a test never sleeps for the real service's back-off.
  static cloud::RemoteDocumentStore::Options localOptions(const std::string& projectId, const std::string& host,
                                                          int deadlineMs) {
    cloud::RemoteDocumentStore::Options o;
    o.projectId = projectId;
    o.apiKey = kApiKey;
    o.host = host;
    o.plainText = true;
    for (auto* p : {&o.reads, &o.transactionCalls, &o.commits}) {
      p->initialMs = 5;
      p->maxMs = 20;
      p->deadlineMs = deadlineMs;
    }
    o.transactionBackoffMs = 5;
    o.transactionMaxBackoffMs = 20;
    return o;
  }

  // Control lines: see fake-firestore.js. Codes are gRPC status numbers.
  void fail(const std::string& method, int code, int count = 1) {
    control("fail " + method + " " + std::to_string(code) + " " + std::to_string(count));
  }
  void lose(const std::string& method, int code, int count = 1) {
    control("lose " + method + " " + std::to_string(code) + " " + std::to_string(count));
  }
  void delay(const std::string& method, int ms, int count = 1) {
    control("delay " + method + " " + std::to_string(ms) + " " + std::to_string(count));
  }
  void clear() { control("clear"); }
  void heal() { control("heal"); }

  struct Call {
    std::string method;
    std::map<std::string, std::string> metadata;
  };
  // The calls seen since the last look.
  std::vector<Call> calls() {
    std::vector<Call> out;
    for (const auto& entry : nlohmann::json::parse(control("meta"))) {
      Call c;
      c.method = entry.at("method").get<std::string>();
      for (const auto& [key, value] : entry.at("metadata").items())
        if (value.is_string()) c.metadata[key] = value.get<std::string>();
      out.push_back(std::move(c));
    }
    return out;
  }
  static int count(const std::vector<Call>& calls, const std::string& method) {
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.method == method; }));
  }

  static constexpr const char* kApiKey = "TVk1-test-9d8c7b6a5f4e3d2c1b0a9f8e7d6c";

 private:
  std::string control(const std::string& line) {
    process_.write((line + "\n").c_str());
    process_.waitForBytesWritten(5'000);
    const std::string answer = readLine(std::chrono::seconds(10));
    EXPECT_FALSE(answer.empty() || answer.starts_with("ERROR")) << line << ": " << answer;
    return answer;
  }

  std::string readLine(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!process_.canReadLine()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || process_.state() == QProcess::NotRunning) return {};
      process_.waitForReadyRead(static_cast<int>(left.count()));
    }
    std::string line = process_.readLine().toStdString();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
  }

  QProcess process_;
  int port_ = 0;
};

}  // namespace tarnovella::testing
