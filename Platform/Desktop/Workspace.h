#pragma once
// Handing things to the desktop: an address or a file to its opener, a file to its file manager,
// and which of its own tools (such as a settings panel) it has.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

class Workspace {
 public:
  using Environment = std::map<std::string, std::string, std::less<>>;

  // PATH finds the opener and the tools; VELMO_NO_OPEN=1 turns opening and revealing into
  // no-ops that succeed, for tests and headless runs.
  explicit Workspace(Environment environment);
  // Over this process's environment.
  static Workspace live();

  // Hands an address (https:, file:, mailto:) or a file's path to xdg-open. False when there is
  // no opener or it cannot be started; what the viewer then does is not ours to know.
  bool open(const std::string& target) const;
  // Shows the file selected in the file manager (FileManager1's ShowItems on the session bus);
  // without one, opens the folder that holds it.
  bool reveal(const std::filesystem::path& file) const;
  // A program of that name on PATH.
  std::optional<std::filesystem::path> tool(std::string_view name) const;

  // "file://" and the absolute path, each byte outside the unreserved set and "/" percent-encoded.
  static std::string fileURL(const std::filesystem::path& file);

 private:
  bool disabled() const;
  Environment environment_;
};

}  // namespace velmo
