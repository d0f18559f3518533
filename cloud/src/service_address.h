// Checks the remote services' address settings share.
#pragma once

#include <algorithm>
#include <string>

namespace tarnovella::cloud {

// "127.0.0.1:8080", "localhost", "[::1]:9000": a service on this machine, the only kind plain text may reach.
inline bool isLoopbackHost(const std::string& hostPort) {
  std::string host = hostPort;
  if (host.starts_with("[")) {
    host = host.substr(1, host.find(']') == std::string::npos ? std::string::npos : host.find(']') - 1);
  } else if (auto colon = host.rfind(':'); colon != std::string::npos) {
    host = host.substr(0, colon);
  }
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

// No spaces, control characters or non-ASCII bytes: a setting that goes into a header or an address as it is.
inline bool isPrintableSetting(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// A host with an optional port, as a URL's authority holds it: no path, query, user or spaces.
inline bool isHostSetting(const std::string& s) {
  return !s.empty() && isPrintableSetting(s) && s.find_first_of("/?#@\\") == std::string::npos;
}

}  // namespace tarnovella::cloud
