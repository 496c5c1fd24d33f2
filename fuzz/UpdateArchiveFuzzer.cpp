// Any archive a channel folder may hold, before anything about it is verified: unpacked into a
// staging folder, it either fails or leaves everything it wrote inside that folder, no link in
// it points out of the folder, and its files hold no more bytes than the cap, here small enough
// for inputs of a fuzzer to pass.

#include "FuzzSupport.h"

#include "VelmoMacUI/Updater/ArchiveUnpacker.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace velmo;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One folder for the whole run, removed at exit.
  static const struct Root {
    Root() {
      char folder[] = "/tmp/velmo-archive-fuzz-XXXXXX";
      if (::mkdtemp(folder)) path = folder;
    }
    ~Root() {
      std::error_code ignored;
      if (!path.empty()) fs::remove_all(path, ignored);
    }
    fs::path path;
  } scratch;
  const fs::path& root = scratch.path;
  if (root.empty()) return 0;
  const fs::path zip = root / "a.zip", staging = root / "staging";
  fs::remove_all(staging);
  fs::create_directories(staging);
  std::ofstream(zip, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
  ArchiveUnpacker unpacker;
  unpacker.maxBytes = 1 << 20;
  unpacker.maxMembers = 64;
  try {
    unpacker.unpack(zip, staging);
  } catch (const std::exception&) {
  }
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(root)) {
    (void)entry;
    ++entries;
  }
  Fuzz::require(entries == 2, "nothing is written beside the staging folder");
  std::uintmax_t bytes = 0;
  for (auto it = fs::recursive_directory_iterator(staging); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file() && !it->is_symlink()) bytes += it->file_size();
    if (!it->is_symlink()) continue;
    const auto target = fs::read_symlink(it->path());
    Fuzz::require(!target.is_absolute(), "no link points to an absolute path");
    const auto resolved = (it->path().parent_path() / target).lexically_normal();
    const auto relative = resolved.lexically_relative(staging);
    Fuzz::require(!relative.empty() && *relative.begin() != "..", "no link points out of the staging folder");
  }
  Fuzz::require(bytes <= unpacker.maxBytes, "no more bytes are written than the cap");
  return 0;
}
