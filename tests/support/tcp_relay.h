// A TCP relay on 127.0.0.1 on a free port to a service of this machine, in a thread of its own, that a test
// cuts off as a network or the service itself fails: cut() closes every connection and refuses new ones at
// once (a line down: the client's calls fail fast), freeze() keeps every connection open and passes nothing
// (a service that has stopped, as SIGSTOP stops it: the client's calls wait for their deadlines), and heal()
// passes everything again, what a frozen connection held back included.
//
// Link tv_test_support; include "support/tcp_relay.h".
#pragma once

#include <memory>
#include <string>

namespace tarnovella::testing {

class TcpRelay {
 public:
  // To "host:port" (an address of this machine).
  explicit TcpRelay(const std::string& target);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  int port() const;
  std::string address() const;  // "127.0.0.1:<port>"

  void cut();
  void freeze();
  void heal();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnovella::testing
