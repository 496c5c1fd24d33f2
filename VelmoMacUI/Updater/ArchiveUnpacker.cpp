#include "VelmoMacUI/Updater/ArchiveUnpacker.h"

#include "Platform/System/FileDescriptor.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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

// A file, a folder, a link, or no type at all (a file to every reader).
bool isPlain(unsigned type) { return type == 0 || type == S_IFREG || type == S_IFDIR || type == S_IFLNK; }

std::uint64_t littleEndian(const std::uint8_t* at, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

// The archive's bytes from `offset` on, read again by place.
class ZipBytes {
 public:
  explicit ZipBytes(const fs::path& zip) : fd_(::open(zip.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st {};
    if (!fd_ || ::fstat(fd_.get(), &st) != 0) {
      const int error = errno;
      fail("cannot open " + zip.string() + ": " + std::error_code(error, std::generic_category()).message());
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
  }
  ZipBytes(const ZipBytes&) = delete;
  ZipBytes& operator=(const ZipBytes&) = delete;

  std::uint64_t size() const { return size_; }
  std::vector<std::uint8_t> at(std::uint64_t offset, std::uint64_t count) const {
    if (offset > size_ || count > size_ - offset) fail("the archive's directory lies outside it");
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count));
    for (std::size_t done = 0; done < out.size();) {
      const ssize_t n = ::pread(fd_.get(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("cannot read the archive's directory");
      done += static_cast<std::size_t>(n);
    }
    return out;
  }

 private:
  FileDescriptor fd_;
  std::uint64_t size_ = 0;
};

// Each member's name in the zip's central directory, with the file type (its S_IFMT bits) that
// its Unix mode names, 0 for none; of several members of one name, a special one counts. Read
// as the file holds it, for what libarchive does not pass on: it reads a FIFO as a plain file.
std::map<std::string, unsigned> centralDirectoryTypes(const fs::path& zip, std::size_t maxMembers) {
  constexpr std::uint32_t endSignature = 0x06054b50, end64Signature = 0x06064b50, locatorSignature = 0x07064b50,
                          entrySignature = 0x02014b50;
  constexpr std::size_t endBytes = 22, locatorBytes = 20, end64Bytes = 56, entryBytes = 46, mostComment = 65535;
  // An entry's fixed part and its three fields of at most 64 KiB each.
  constexpr std::uint64_t mostEntryBytes = entryBytes + 3 * 65535;
  // Unix, and OS X, which writes Unix modes too.
  constexpr unsigned unixHost = 3, macHost = 19;

  const ZipBytes bytes(zip);
  const std::uint64_t tailBytes = std::min<std::uint64_t>(bytes.size(), endBytes + mostComment);
  const std::uint64_t tailAt = bytes.size() - tailBytes;
  const auto tail = bytes.at(tailAt, tailBytes);
  // The last end record whose comment ends the file.
  std::optional<std::size_t> end;
  for (std::size_t at = tail.size() >= endBytes ? tail.size() - endBytes + 1 : 0; at-- > 0;) {
    if (littleEndian(&tail[at], 4) == endSignature && at + endBytes + littleEndian(&tail[at + 20], 2) == tail.size()) {
      end = at;
      break;
    }
  }
  if (!end) fail("not a zip archive: the end of its directory is missing");
  std::uint64_t entries = littleEndian(&tail[*end + 10], 2), directoryBytes = littleEndian(&tail[*end + 12], 4),
                directoryAt = littleEndian(&tail[*end + 16], 4);
  if (entries == 0xffff || directoryBytes == 0xffffffff || directoryAt == 0xffffffff) {
    const std::uint64_t endAt = tailAt + *end;
    if (endAt < locatorBytes) fail("not a zip archive: its zip64 locator is missing");
    const auto locator = bytes.at(endAt - locatorBytes, locatorBytes);
    if (littleEndian(locator.data(), 4) != locatorSignature) fail("not a zip archive: its zip64 locator is missing");
    const auto end64 = bytes.at(littleEndian(&locator[8], 8), end64Bytes);
    if (littleEndian(end64.data(), 4) != end64Signature) fail("not a zip archive: its zip64 end is missing");
    entries = littleEndian(&end64[32], 8);
    directoryBytes = littleEndian(&end64[40], 8);
    directoryAt = littleEndian(&end64[48], 8);
  }
  if (entries > maxMembers) fail("more than " + std::to_string(maxMembers) + " members");
  if (directoryBytes > entries * mostEntryBytes) fail("the archive's directory is damaged");
  const auto directory = bytes.at(directoryAt, directoryBytes);

  std::map<std::string, unsigned> types;
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < entries; ++i) {
    if (directory.size() - at < entryBytes || littleEndian(&directory[at], 4) != entrySignature)
      fail("the archive's directory is damaged");
    const auto host = static_cast<unsigned>(directory[at + 5]);
    const std::size_t nameBytes = littleEndian(&directory[at + 28], 2),
                      extraBytes = littleEndian(&directory[at + 30], 2),
                      commentBytes = littleEndian(&directory[at + 32], 2);
    const auto external = static_cast<std::uint32_t>(littleEndian(&directory[at + 38], 4));
    if (directory.size() - at - entryBytes < nameBytes + extraBytes + commentBytes)
      fail("the archive's directory is damaged");
    const std::string name(reinterpret_cast<const char*>(&directory[at + entryBytes]), nameBytes);
    const unsigned type = host == unixHost || host == macHost ? (external >> 16) & S_IFMT : 0;
    unsigned& known = types.try_emplace(name, type).first->second;
    if (isPlain(known)) known = type;
    at += entryBytes + nameBytes + extraBytes + commentBytes;
  }
  return types;
}

}  // namespace

void ArchiveUnpacker::unpack(const fs::path& zip, const fs::path& into) const {
  // The folder's own path is resolved first, so that the link checks below meet no link above
  // the staging folder (a home behind a link would otherwise refuse every archive).
  const fs::path root = fs::canonical(into);
  // Read first: an archive of too many members is refused before anything is written.
  const auto types = centralDirectoryTypes(zip, maxMembers);
  std::size_t members = 0;
  std::uint64_t unpacked = 0;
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
    if (++members > maxMembers) fail("more than " + std::to_string(maxMembers) + " members");
    const auto listed = types.find(rawName);
    if (listed == types.end()) fail("member " + name.string() + " is not in the archive's directory");
    if (!isPlain(listed->second)) fail("refused member " + name.string() + ": not a file, folder or link");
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
    // Counted by the size its headers give, before the file is made: the disk writer writes no
    // byte past that size, and makes the file that large however few arrive.
    if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) < 0)
      fail("member " + name.string() + " has no size");
    const auto size = static_cast<std::uint64_t>(archive_entry_size(entry));
    if (size > maxBytes - unpacked) fail("more than " + std::to_string(maxBytes) + " bytes unpacked");
    unpacked += size;
    archive_entry_set_pathname(entry, (root / name).c_str());
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) fail("cannot write " + name.string(), writer.get());
    if (size > 0) {
      const void* block = nullptr;
      size_t bytes = 0;
      la_int64_t offset = 0;
      for (;;) {
        const int read = archive_read_data_block(reader.get(), &block, &bytes, &offset);
        if (read == ARCHIVE_EOF) break;
        if (read != ARCHIVE_OK) fail("cannot read " + name.string(), reader.get());
        if (archive_write_data_block(writer.get(), block, bytes, offset) != ARCHIVE_OK)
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
