// The document service that remote tests run on: the vendor's own emulator of the database where it is
// installed (package google-cloud-cli-firestore-emulator, a Java program), else the offline fake
// (support/fake_firestore.h). The run says so once in the test's output, and in a line of the build tree's
// record (build/tests/document-services.txt, or TV_DOCUMENT_SERVICE_RECORD) that scripts/test sums up in one
// line of its own output. One service per test process, started at first use from the test's main thread and
// ended with the process; each test takes a project of its own.
//
// TV_DOCUMENT_SERVICE=fake runs on the fake even where the emulator is installed; =emulator fails the tests
// where it is not. TV_FIRESTORE_EMULATOR_JAR names another copy of the emulator's jar.
//
// In a test area's CMakeLists.txt:  tv_use_document_service(test_<area>); include "support/document_service.h".
#pragma once

#include <QProcess>

#include <memory>
#include <string>
#include <utility>

#include "tarnovella/cloud/remote_document_store.h"

namespace tarnovella::testing {

class FakeFirestore;

// The vendor's emulator on 127.0.0.1 on a free port, in a process that ends with this one.
class FirestoreEmulator {
 public:
  FirestoreEmulator();
  ~FirestoreEmulator();
  FirestoreEmulator(const FirestoreEmulator&) = delete;
  FirestoreEmulator& operator=(const FirestoreEmulator&) = delete;

  // The emulator's jar when it and a Java runtime are installed; empty otherwise.
  static std::string installedJar();
  // The emulator's jar when it is installed, with or without a Java runtime; empty otherwise.
  static std::string installedJarWithoutJava();

  // Starts it and waits until it serves (about 10 s); false, with the reason in `error`, when it cannot.
  bool start(std::string* error);
  void stop();
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Forgets every document of one project (the emulator's own REST call); false when it does not answer.
  bool clear(const std::string& projectId);

 private:
  std::unique_ptr<QProcess> process_;
  int port_ = 0;
};

// A transaction of another client that has read one document, so that the service locks it, until release()
// commits it (or the object goes): what a server library's transaction does to the application's writes.
class HeldLock {
 public:
  virtual ~HeldLock() = default;
  // Ends the transaction (a commit that writes nothing); false when the service refused it.
  virtual bool release() = 0;
};

class DocumentService {
 public:
  enum class Kind { Emulator, Fake };

  // The service of this process, started at the first call. When it could not start (the emulator installed
  // but not coming up, or TV_DOCUMENT_SERVICE=emulator without it) every call throws, with the reason, so each
  // test that asks for it fails.
  static DocumentService& shared();

  Kind kind() const { return kind_; }
  bool running() const;
  // "the vendor's emulator" or "the offline fake", for messages.
  const char* name() const;
  // Options for a store in `projectId`, with the short waits of the tests' back-offs.
  cloud::RemoteDocumentStore::Options options(const std::string& projectId) const;
  std::string address() const;
  // A project id no other test of this process has used.
  std::string freshProject(const std::string& prefix = "t");
  // Gives back a project's memory once its test is done (the emulator keeps every project until it ends).
  void release(const std::string& projectId);
  // Locks `documentPath` ("distributions/d1") of the project by another client's transaction; null on the fake,
  // which locks nothing.
  std::unique_ptr<HeldLock> holdLock(const std::string& projectId, const std::string& documentPath);
  // The fake, when the service is the fake (its fault lines); null on the emulator.
  FakeFirestore* fake() { return fake_.get(); }

  static constexpr const char* kApiKey = "TVk1-test-9d8c7b6a5f4e3d2c1b0a9f8e7d6c";

 private:
  DocumentService();
  Kind kind_ = Kind::Fake;
  std::string failure_;  // why the service did not start; empty when it runs
  // What the record says of it for each test: "emulator", "fake" or "failed", and the jar or the reason.
  std::pair<std::string, std::string> noted_;
  std::unique_ptr<FirestoreEmulator> emulator_;
  std::unique_ptr<FakeFirestore> fake_;
  int projects_ = 0;
};

}  // namespace tarnovella::testing
