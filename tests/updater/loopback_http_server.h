// A small HTTP/1.1 server on 127.0.0.1 for the updater's tests: each path
// answers with a reply written byte for byte as the test wrote it, so that
// malformed headers, bodies cut short, connection resets, slow bodies and
// bodies that never end can be served on purpose. One thread per connection;
// every connection closes after its reply. Sockets are the system's: POSIX
// sockets, or Winsock on Windows.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/test_platform.h"

namespace kova::testing {

// The few socket calls the server makes, over both systems' interfaces.
namespace loopback_socket {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket kNone = INVALID_SOCKET;
inline constexpr int kNoSignal = 0;  // Winsock raises no signal for a closed peer
inline constexpr int kShutWrite = SD_SEND;
using Length = int;

inline void start_up() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup failed");
}
inline Socket open_stream() { return ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP); }
inline Socket accept_from(Socket listener) { return ::accept(listener, nullptr, nullptr); }
inline void close(Socket s) { ::closesocket(s); }
// Ends a wait in accept. Shutting a listening socket down does not end it on
// Winsock; closing it does. True when the socket is closed by this.
inline bool stop_listening(Socket listener) {
  ::closesocket(listener);
  return true;
}
#else
using Socket = int;
inline constexpr Socket kNone = -1;
inline constexpr int kNoSignal = MSG_NOSIGNAL;
inline constexpr int kShutWrite = SHUT_WR;
using Length = socklen_t;

inline void start_up() {}
inline Socket open_stream() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
inline Socket accept_from(Socket listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }
inline void close(Socket s) { ::close(s); }
inline bool stop_listening(Socket listener) {
  ::shutdown(listener, SHUT_RDWR);
  return false;
}
#endif

inline long receive(Socket s, char* buffer, std::size_t size) {
  return static_cast<long>(::recv(s, buffer, static_cast<int>(size), 0));
}
inline long send_some(Socket s, std::string_view data) {
  const std::size_t size = std::min<std::size_t>(data.size(), 1U << 20);
  return static_cast<long>(::send(s, data.data(), static_cast<int>(size), kNoSignal));
}
template <typename Option>
void set_option(Socket s, int level, int name, const Option& value) {
  ::setsockopt(s, level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace loopback_socket

// Paces a body byte by byte without any sleep: the server sends the next byte
// only once the test has released it, so a test decides how slow a server
// is (for instance one byte for each reading of a transfer's clock). Closing
// the gate ends the body where it stands.
class ByteGate {
 public:
  void release(std::size_t bytes = 1) {
    {
      std::lock_guard lock(mutex_);
      permits_ += bytes;
    }
    changed_.notify_all();
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }

  // Waits for one byte's permit; false once the gate is closed.
  bool take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return closed_ || permits_ > 0; });
    if (closed_) return false;
    --permits_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t permits_ = 0;
  bool closed_ = false;
};

struct HttpReply {
  std::string head;  // status line and header lines, each ending in CR LF; the blank line is added
  std::string body;
  bool reset = false;  // end with a TCP reset instead of a clean close
  std::chrono::milliseconds pace{0};  // pause between blocks of pace_block bytes
  std::size_t pace_block = 0;
  bool endless = false;  // send the body again and again until the client goes away
  std::shared_ptr<ByteGate> gate;  // when set, each body byte waits for a permit of it
};

// A 200 answer with the body and its true length.
inline HttpReply ok_reply(std::string body) {
  HttpReply reply;
  reply.head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
  reply.body = std::move(body);
  return reply;
}

// A 200 answer with a Content-Length header exactly as given (or none).
inline HttpReply reply_with_length(std::string_view content_length, std::string body) {
  HttpReply reply;
  reply.head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
  if (!content_length.empty()) reply.head += "Content-Length:" + std::string(content_length) + "\r\n";
  reply.body = std::move(body);
  return reply;
}

inline HttpReply status_reply(int code, std::string_view reason) {
  HttpReply reply;
  reply.head = "HTTP/1.1 " + std::to_string(code) + " " + std::string(reason) +
               "\r\nContent-Length: 0\r\nConnection: close\r\n";
  return reply;
}

inline HttpReply redirect_reply(std::string_view location) {
  HttpReply reply;
  reply.head = "HTTP/1.1 302 Found\r\nLocation: " + std::string(location) +
               "\r\nContent-Length: 9\r\nConnection: close\r\n";
  reply.body = "moved on!";
  return reply;
}

// The tests talk to loopback only; a proxy from the environment must not
// stand in between.
inline void clear_proxy_environment() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"}) {
    set_environment(name, std::nullopt);
  }
}

class LoopbackHttpServer {
 public:
  LoopbackHttpServer() {
    clear_proxy_environment();
    loopback_socket::start_up();
    listener_ = loopback_socket::open_stream();
    if (listener_ == loopback_socket::kNone) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0) {
      loopback_socket::close(listener_);
      throw std::runtime_error("bind/listen failed");
    }
    loopback_socket::Length length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);

    // Bound but never listening: a connection to its port is refused.
    unlistened_ = loopback_socket::open_stream();
    sockaddr_in spare{};
    spare.sin_family = AF_INET;
    spare.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(unlistened_, reinterpret_cast<sockaddr*>(&spare), sizeof spare);
    length = sizeof spare;
    ::getsockname(unlistened_, reinterpret_cast<sockaddr*>(&spare), &length);
    refused_port_ = ntohs(spare.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~LoopbackHttpServer() {
    stopping_ = true;
    {
      // A connection waiting at a gate must not hold up the end.
      std::lock_guard lock(mutex_);
      for (auto& [path, reply] : routes_)
        if (reply.gate) reply.gate->close();
    }
    // Wakes the acceptor from its wait.
    const bool closed = loopback_socket::stop_listening(listener_);
    acceptor_.join();
    if (!closed) loopback_socket::close(listener_);
    loopback_socket::close(unlistened_);
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(mutex_);
      connections.swap(connections_);
    }
    for (auto& connection : connections) connection.join();
  }

  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  void route(const std::string& path, HttpReply reply) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(reply);
  }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  // A port on which nothing listens while this server lives.
  std::string refused_url() const { return "http://127.0.0.1:" + std::to_string(refused_port_) + "/nothing"; }

  // The request heads received so far, in order of arrival.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      const loopback_socket::Socket fd = loopback_socket::accept_from(listener_);
      if (fd == loopback_socket::kNone) {
        if (stopping_) return;
        continue;
      }
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(loopback_socket::Socket fd) {
    // Head and body go out in separate writes; without this the body would
    // wait for the client's delayed acknowledgement of the head.
    const int on = 1;
    loopback_socket::set_option(fd, IPPROTO_TCP, TCP_NODELAY, on);
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const long got = loopback_socket::receive(fd, buffer, sizeof buffer);
      if (got <= 0) {
        loopback_socket::close(fd);
        return;
      }
      head.append(buffer, static_cast<std::size_t>(got));
    }
    const std::size_t path_start = head.find(' ') + 1;
    const std::string path = head.substr(path_start, head.find(' ', path_start) - path_start);
    HttpReply reply = status_reply(404, "Not Found");
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(head);
      // Routes match the path without its query.
      const auto found = routes_.find(path.substr(0, path.find('?')));
      if (found != routes_.end()) reply = found->second;
    }

    send_all(fd, reply.head + "\r\n");
    if (reply.endless) {
      while (!stopping_ && send_all(fd, reply.body)) {
      }
    } else if (reply.gate) {
      for (std::size_t sent = 0; sent < reply.body.size() && reply.gate->take(); ++sent) {
        if (!send_all(fd, std::string_view(reply.body).substr(sent, 1))) break;
      }
    } else if (reply.pace_block == 0) {
      send_all(fd, reply.body);
    } else {
      // A slow server, so that a transfer lasts long enough to report progress.
      for (std::size_t sent = 0; sent < reply.body.size(); sent += reply.pace_block) {
        if (sent > 0) std::this_thread::sleep_for(reply.pace);
        send_all(fd, std::string_view(reply.body).substr(sent, reply.pace_block));
      }
    }

    if (reply.reset) {
      linger abort_on_close{};
      abort_on_close.l_onoff = 1;
      abort_on_close.l_linger = 0;
      loopback_socket::set_option(fd, SOL_SOCKET, SO_LINGER, abort_on_close);
    } else {
      ::shutdown(fd, loopback_socket::kShutWrite);
    }
    loopback_socket::close(fd);
  }

  // False once the client has gone.
  static bool send_all(loopback_socket::Socket fd, std::string_view data) {
    while (!data.empty()) {
      const long sent = loopback_socket::send_some(fd, data);
      if (sent <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  loopback_socket::Socket listener_ = loopback_socket::kNone;
  loopback_socket::Socket unlistened_ = loopback_socket::kNone;
  std::uint16_t port_ = 0;
  std::uint16_t refused_port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::map<std::string, HttpReply> routes_;
  std::vector<std::string> requests_;
  std::vector<std::thread> connections_;
};

}  // namespace kova::testing
