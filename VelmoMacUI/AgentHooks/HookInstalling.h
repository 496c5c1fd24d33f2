#pragma once
// What both kinds of installer share: the outcome of a change, their two errors, and the
// interface through which setup runs either.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace velmo {

struct HookInstallOutcome {
  enum class Kind { changed, unchanged };
  Kind kind = Kind::unchanged;
  // The copy saved before the change; none when there was no file before.
  std::optional<std::filesystem::path> backup;

  static HookInstallOutcome changed(std::optional<std::filesystem::path> backup = std::nullopt) {
    return {Kind::changed, std::move(backup)};
  }
  static HookInstallOutcome unchanged() { return {}; }
  bool operator==(const HookInstallOutcome&) const = default;
};

class HooksFileError : public std::runtime_error {
 public:
  enum class Case {
    malformed,   // the file is not a JSON object of the expected form
    missingCLI,  // the command-line tool is not an executable file
  };

  static HooksFileError malformed(const std::filesystem::path& file) {
    return HooksFileError(Case::malformed, file.string());
  }
  static HooksFileError missingCLI(const std::string& path) { return HooksFileError(Case::missingCLI, path); }

  Case kind() const noexcept { return case_; }
  // The settings file (malformed) or the tool's path (missingCLI).
  const std::string& path() const noexcept { return path_; }
  bool operator==(const HooksFileError& other) const { return case_ == other.case_ && path_ == other.path_; }

 private:
  HooksFileError(Case c, std::string path)
      : std::runtime_error(std::string(c == Case::malformed ? "malformed " : "missingCLI ") + path),
        case_(c),
        path_(std::move(path)) {}

  Case case_;
  std::string path_;
};

class HookInstalling {
 public:
  virtual ~HookInstalling() = default;
  // Throw HooksFileError or filesystem_error.
  virtual HookInstallOutcome install() const = 0;
  virtual HookInstallOutcome uninstall() const = 0;
};

// True when a regular file is at the path (a link followed) and may be run.
bool isExecutableFile(const std::filesystem::path& path);

}  // namespace velmo
