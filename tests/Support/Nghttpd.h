#pragma once
// nghttpd (Debian's nghttp2-server) on a free loopback port with the self-signed certificate for
// localhost in tests/Support/data, serving a folder of empty files and logging every frame it
// receives. Stopped by its process id.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace velmo::testing {

class Nghttpd {
 public:
  static constexpr const char* program = "/usr/sbin/nghttpd";
  static bool installed() { return std::filesystem::exists(program); }
  static std::filesystem::path certificate();

  // Serves an empty file at each of the paths (relative, such as "3/device/00aa").
  explicit Nghttpd(const std::vector<std::string>& files);
  ~Nghttpd();
  Nghttpd(const Nghttpd&) = delete;
  Nghttpd& operator=(const Nghttpd&) = delete;

  std::uint16_t port() const { return port_; }
  // Everything nghttpd logged so far.
  std::string frames() const;
  // The connections that carried a request header; the probe that found the server ready
  // carried none.
  std::set<std::string> connectionsWithRequests() const;

 private:
  std::uint16_t port_;
  std::filesystem::path folder_;
  pid_t pid_ = -1;
};

}  // namespace velmo::testing
