#pragma once
// tests/tools/update-server.py: files, 404s and redirects from a table over HTTPS on loopback
// with the test certificate (and the same table over plain HTTP), every request logged.

#include "tests/Support/ScriptServer.h"
#include "tests/Support/TemporaryHome.h"
#include "tests/Support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace velmo::testing {

class UpdateServer {
 public:
  static constexpr const char* python = "/usr/bin/python3";
  static bool installed() { return std::filesystem::exists(python); }
  static std::filesystem::path certificate() { return supportData() / "localhost-cert.pem"; }

  UpdateServer() {
    route({});
    server_ = std::make_unique<ScriptServer>(std::vector<std::string>{
        python, (supportData().parent_path().parent_path() / "tools" / "update-server.py").string(), "--cert",
        certificate().string(), "--key", (supportData() / "localhost-key.pem").string(), "--table",
        (folder_ / "table.json").string(), "--log", (folder_ / "requests.log").string()});
    std::istringstream line(server_->firstLine());
    std::string word;
    line >> word >> port_ >> word >> httpPort_;
    if (!port_ || !httpPort_) throw std::runtime_error("the update server did not start: " + server_->firstLine());
  }

  // "https://127.0.0.1:<port>" + path; "http://…" on the plain port.
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  std::string plainURL(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(httpPort_) + path; }

  // The table, whole: path → {"file": …} | {"status": …} | {"redirect": …}.
  void route(const nlohmann::json& table) { writeFile(folder_ / "table.json", table.dump()); }
  // "https GET /updates/latest.json", one a request so far.
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::ifstream in(folder_ / "requests.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  TemporaryHome folder_;
  std::unique_ptr<ScriptServer> server_;
  int port_ = 0;
  int httpPort_ = 0;
};

}  // namespace velmo::testing
