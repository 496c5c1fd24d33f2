#pragma once
// A fresh folder per test under the build folder, removed afterwards.

#include "VelmoShared/Sealing/SecureRandom.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace velmo::testing {

class TemporaryHome {
 public:
  TemporaryHome() {
    const auto base = std::filesystem::path(VELMO_BINARY_DIR) / "test-homes";
    std::filesystem::create_directories(base);
    root_ = base / ("home-" + std::to_string(SecureRandom::next()));
    std::filesystem::create_directory(root_);
  }
  TemporaryHome(const TemporaryHome&) = delete;
  TemporaryHome& operator=(const TemporaryHome&) = delete;
  ~TemporaryHome() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  const std::filesystem::path& path() const { return root_; }

  static void write(const std::filesystem::path& file, std::string_view contents) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << contents;
  }

  // A regular file's bytes, or "-> target" for a symbolic link; nullopt for anything else, so
  // that a FIFO is never opened.
  static std::optional<std::string> contents(const std::filesystem::path& file) {
    const auto status = std::filesystem::symlink_status(file);
    if (std::filesystem::is_symlink(status)) return "-> " + std::filesystem::read_symlink(file).string();
    if (!std::filesystem::is_regular_file(status)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // Permission bits, without following a symbolic link.
  static unsigned mode(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return static_cast<unsigned>(st.st_mode & 07777);
  }

  // Names in the folder, hidden ones included.
  static std::size_t entries(const std::filesystem::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
    return n;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace velmo::testing
