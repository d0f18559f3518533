/*
 * Forwards bytes between local clients and one service from a single thread built around poll().
 * The public calls only store a mode and write a byte to a pipe; the thread wakes, reads the mode
 * and then closes, parks or serves its connections. Bytes read from one side wait in a string per
 * direction until the other side takes them.
 */
#include "support/tcp_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <list>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tarnovella::testing {

namespace {

enum class Mode { Open, Frozen, Cut };

// Setting the descriptor to -1 makes a second call harmless and keeps a number the system has
// since reused from being closed.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void nonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// One client's connection and the relay's own to the service, with what each side sent that the other has not
// taken yet.
struct Pair {
  int client = -1;
  int service = -1;
  std::string toService, toClient;
  bool dead = false;
};

}  // namespace

// The mode and stop flags are atomic because the caller's thread writes them while the relay
// thread reads them. The pairs and waiting clients have no lock: only the relay thread touches
// them until the destructor has joined it.
struct TcpRelay::Impl {
  sockaddr_in target{};
  int listener = -1;
  int port = 0;
  int wake[2] = {-1, -1};
  std::atomic<Mode> mode{Mode::Open};
  std::atomic<bool> stopping{false};
  std::list<Pair> pairs;
  std::vector<int> waiting;  // clients taken while frozen, connected to the service once healed
  std::thread thread;

  explicit Impl(const std::string& address) {
    // The last colon splits the address, so "localhost:8080" gives host "localhost" and port 8080.
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) throw std::invalid_argument("not host:port: " + address);
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(colon + 1))));
    std::string host = address.substr(0, colon);
    // inet_pton reads numeric addresses only and would reject the name.
    if (host == "localhost") host = "127.0.0.1";
    if (::inet_pton(AF_INET, host.c_str(), &target.sin_addr) != 1)
      throw std::invalid_argument("not an address of this machine: " + address);
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // The port stays 0 from the zero initialisation, so bind picks a free one, which getsockname
    // reads back below.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(listener, 64) != 0)
      throw std::runtime_error("the relay cannot listen");
    socklen_t size = sizeof local;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &size);
    port = ntohs(local.sin_port);
    // The accept loop runs until accept fails; on a blocking listener it would hang the thread
    // once the queue was empty.
    nonBlocking(listener);
    if (::pipe(wake) != 0) throw std::runtime_error("no pipe for the relay");
    nonBlocking(wake[0]);
    // Started last, since the loop uses the listener and the pipe at once.
    thread = std::thread([this] { loop(); });
  }

  ~Impl() {
    // The flag is set before the poke: the other way round, the loop could use up the wake-up,
    // still see false and sleep through another poll.
    stopping = true;
    poke();
    thread.join();
    for (Pair& p : pairs) {
      closeFd(p.client);
      closeFd(p.service);
    }
    for (int& fd : waiting) closeFd(fd);
    closeFd(listener);
    closeFd(wake[0]);
    closeFd(wake[1]);
  }

  void poke() {
    const char c = 1;
    (void)!::write(wake[1], &c, 1);
  }

  void setMode(Mode m) {
    mode = m;
    poke();
  }

  // A connection of the relay's own to the service for `client`; the client is closed when there is none.
  void connectToService(int client) {
    Pair p;
    p.client = client;
    p.service = ::socket(AF_INET, SOCK_STREAM, 0);
    // The socket still blocks here, so the result of connect is final; both ends become
    // non-blocking only afterwards.
    if (::connect(p.service, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
      closeFd(p.client);
      closeFd(p.service);
      return;
    }
    const int yes = 1;
    ::setsockopt(p.client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    ::setsockopt(p.service, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    nonBlocking(p.client);
    nonBlocking(p.service);
    pairs.push_back(std::move(p));
  }

  // Reads what `from` has into `into`; false once it has closed or failed.
  static bool take(int from, std::string& into) {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(from, buffer, sizeof buffer);
      if (n > 0) {
        into.append(buffer, static_cast<size_t>(n));
        continue;
      }
      // Zero bytes means the peer has ended its stream, while EAGAIN only means that everything
      // available has been read.
      if (n == 0) return false;
      return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
  }
  // Writes what it can of `pending` to `to`; false once it failed.
  static bool give(int to, std::string& pending) {
    while (!pending.empty()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
      // end the test process.
      const ssize_t n = ::send(to, pending.data(), pending.size(), MSG_NOSIGNAL);
      if (n > 0) {
        // A send may take only part: if 2 bytes of "hello" go out, "llo" stays for the next try.
        pending.erase(0, static_cast<size_t>(n));
        continue;
      }
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
    return true;
  }

  void loop() {
    while (!stopping) {
      // One reading of the mode serves the whole turn, so the poll set and the handling after it
      // agree.
      const Mode now = mode;
      if (now == Mode::Cut) {
        for (Pair& p : pairs) {
          closeFd(p.client);
          closeFd(p.service);
        }
        pairs.clear();
        for (int& fd : waiting) closeFd(fd);
        waiting.clear();
      } else if (now == Mode::Open && !waiting.empty()) {
        for (int fd : waiting) connectToService(fd);
        waiting.clear();
      }
      std::vector<pollfd> fds;
      fds.push_back({wake[0], POLLIN, 0});
      fds.push_back({listener, POLLIN, 0});
      std::vector<Pair*> order;
      // While frozen the pairs are not polled, so unread bytes stay in the sockets' own buffers
      // until the relay is healed.
      if (now == Mode::Open) {
        for (Pair& p : pairs) {
          // POLLOUT is asked for only with bytes pending; an idle socket is nearly always writable
          // and would make poll return at once, over and over.
          fds.push_back({p.client, short(POLLIN | (p.toClient.empty() ? 0 : POLLOUT)), 0});
          fds.push_back({p.service, short(POLLIN | (p.toService.empty() ? 0 : POLLOUT)), 0});
          order.push_back(&p);
        }
      }
      ::poll(fds.data(), fds.size(), 1000);
      char drain[64];
      // Empties the pipe, so several pokes cost one turn; the read end is non-blocking, which ends
      // this loop.
      while (::read(wake[0], drain, sizeof drain) > 0) {
      }
      if (fds[1].revents & POLLIN) {
        for (;;) {
          const int client = ::accept(listener, nullptr, nullptr);
          if (client < 0) break;
          // Read afresh, since the mode may have changed during the poll.
          const Mode at = mode;
          if (at == Mode::Cut) {
            // Refused at once: a reset, as a line that is down gives.
            linger off{1, 0};
            ::setsockopt(client, SOL_SOCKET, SO_LINGER, &off, sizeof off);
            ::close(client);
          } else if (at == Mode::Frozen) {
            waiting.push_back(client);
          } else {
            connectToService(client);
          }
        }
      }
      // A freeze or cut that came during the poll must stop bytes from passing in this turn. After
      // a heal, the pairs were not in the poll set, so they wait for the next one.
      if (mode != Mode::Open || now != Mode::Open) continue;
      for (size_t i = 0; i < order.size(); ++i) {
        // Pairs accepted in this turn are not in the order list yet, and adding them to a
        // std::list left these pointers valid.
        Pair& p = *order[i];
        // Entries 0 and 1 are the pipe and the listener, so pair 0 has entries 2 and 3, pair 1 has
        // 4 and 5.
        const pollfd& c = fds[2 + 2 * i];
        const pollfd& s = fds[3 + 2 * i];
        bool alive = true;
        if (c.revents & (POLLIN | POLLHUP | POLLERR)) alive = take(p.client, p.toService) && alive;
        if (s.revents & (POLLIN | POLLHUP | POLLERR)) alive = take(p.service, p.toClient) && alive;
        // Tried without waiting for POLLOUT, so fresh bytes usually leave in the same turn.
        alive = give(p.service, p.toService) && alive;
        alive = give(p.client, p.toClient) && alive;
        if (!alive) {
          // One side ended: what the other side still had to take is given, then both close.
          (void)give(p.service, p.toService);
          (void)give(p.client, p.toClient);
          p.dead = true;
        }
      }
      // Dead pairs are erased only here, after the loop that reaches them through pointers.
      for (auto it = pairs.begin(); it != pairs.end();) {
        if (!it->dead) {
          ++it;
          continue;
        }
        closeFd(it->client);
        closeFd(it->service);
        it = pairs.erase(it);
      }
    }
  }
};

TcpRelay::TcpRelay(const std::string& target) : impl_(std::make_unique<Impl>(target)) {}
TcpRelay::~TcpRelay() = default;

int TcpRelay::port() const { return impl_->port; }
std::string TcpRelay::address() const { return "127.0.0.1:" + std::to_string(impl_->port); }
void TcpRelay::cut() { impl_->setMode(Mode::Cut); }
void TcpRelay::freeze() { impl_->setMode(Mode::Frozen); }
void TcpRelay::heal() { impl_->setMode(Mode::Open); }

}  // namespace tarnovella::testing
