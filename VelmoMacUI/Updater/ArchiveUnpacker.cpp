#include "VelmoMacUI/Updater/ArchiveUnpacker.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace velmo {

namespace fs = std::filesystem;

namespace {

struct ReadCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
  void operator()(archive* a) const { archive_write_free(a); }
};

[[noreturn]] void fail(const std::string& what, archive* a = nullptr) {
  const char* detail = a ? archive_error_string(a) : nullptr;
  throw std::runtime_error(detail ? what + ": " + detail : what);
}

// How deep a relative name reaches below the folder it is taken from, 0 for the folder itself;
// nothing when it has a root or a ".." climbs above the start.
std::optional<int> depthBelow(const fs::path& name) {
  if (name.empty() || name.has_root_path()) return std::nullopt;
  int depth = 0;
  for (const auto& part : name) {
    if (part == "..") {
      if (--depth < 0) return std::nullopt;
    } else if (part != "." && !part.empty()) {
      ++depth;
    }
  }
  return depth;
}

bool staysInside(const fs::path& name) { return depthBelow(name).has_value(); }

bool hasDotDot(const fs::path& name) {
  for (const auto& part : name)
    if (part == "..") return true;
  return false;
}

}  // namespace

void ArchiveUnpacker::unpack(const fs::path& zip, const fs::path& into) const {
  // The folder's own path is resolved first, so that the link checks below meet no link above
  // the staging folder (a home behind a link would otherwise refuse every archive).
  const fs::path root = fs::canonical(into);
  std::unique_ptr<archive, ReadCloser> reader(archive_read_new());
  std::unique_ptr<archive, WriteCloser> writer(archive_write_disk_new());
  if (!reader || !writer) fail("out of memory");
  archive_read_support_format_zip(reader.get());
  // Names are checked here before they are made absolute under the folder, which is why the
  // library's own check of absolute names cannot be asked for.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_filename(reader.get(), zip.c_str(), 1 << 16) != ARCHIVE_OK)
    fail("cannot open " + zip.string(), reader.get());

  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) fail("cannot read " + zip.string(), reader.get());
    const char* rawName = archive_entry_pathname(entry);
    if (!rawName) fail("a member without a name");
    const fs::path name(rawName);
    if (!staysInside(name) || hasDotDot(name)) fail("refused member " + name.string());
    // A member named "." or "./" is the staging folder itself: a folder entry has nothing to
    // make, and anything else would take the folder's place.
    if (depthBelow(name) == 0) {
      if (archive_entry_filetype(entry) == AE_IFDIR) continue;
      fail("refused member " + name.string());
    }
    if (archive_entry_hardlink(entry)) fail("refused hard link " + name.string());
    switch (archive_entry_filetype(entry)) {
      case AE_IFREG:
      case AE_IFDIR:
        break;
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        if (!target || !staysInside(name.parent_path() / target))
          fail("refused link " + name.string() + " -> " + (target ? target : ""));
        break;
      }
      default:
        fail("refused member " + name.string() + ": not a file, folder or link");
    }
    archive_entry_set_pathname(entry, (root / name).c_str());
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) fail("cannot write " + name.string(), writer.get());
    if (archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
        if (read == ARCHIVE_EOF) break;
        if (read != ARCHIVE_OK) fail("cannot read " + name.string(), reader.get());
        if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
          fail("cannot write " + name.string(), writer.get());
      }
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) fail("cannot finish " + name.string(), writer.get());
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) fail("cannot finish unpacking", writer.get());

  // Each link was checked by its own text; one that reaches out only through another link
  // ("b" -> "..", then "c" -> "b/..") shows once they all stand.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_symlink()) continue;
    const fs::path resolved = fs::weakly_canonical(it->path().parent_path() / fs::read_symlink(it->path()));
    const fs::path inside = resolved.lexically_relative(root);
    if (inside.empty() || *inside.begin() == "..") fail("refused link " + it->path().lexically_relative(root).string());
  }
}

}  // namespace velmo
