/*
 * Swaps, moves and copies folders, with renameat2 for the renames and its errno carried in a
 * filesystem_error. A replacement is first tried as a direct swap; only when the paths lie on
 * different file systems is it copied beside the installed folder and that copy swapped in. Either
 * way the installed path changes in one atomic step.
 */
#include "Platform/System/FolderExchange.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace velmo::FolderExchange {

namespace fs = std::filesystem;

namespace {

// Called through syscall(): glibc's wrapper arrived only in 2.28 and needs _GNU_SOURCE's header.
int renameat2(const fs::path& from, const fs::path& to, unsigned flags) {
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags));
}

}  // namespace

void exchange(const fs::path& a, const fs::path& b) {
  if (renameat2(a, b, RENAME_EXCHANGE) != 0) {
    throw fs::filesystem_error("cannot exchange", a, b, std::error_code(errno, std::generic_category()));
  }
}

bool moveUnlessTaken(const fs::path& from, const fs::path& to) {
  if (renameat2(from, to, RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  throw fs::filesystem_error("cannot move", from, to, std::error_code(errno, std::generic_category()));
}

bool unsupported(const std::error_code& error) {
  return error == std::errc::invalid_argument || error == std::errc::function_not_supported;
}

void copy(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // Folders are made with the umask's mode; the source's is what was sealed.
  fs::permissions(to, fs::status(from).permissions());
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    // is_directory() follows links, so a link to a folder is ruled out here; setting its mode
    // would change the folder it points to.
    if (entry.is_directory() && !entry.is_symlink()) {
      fs::permissions(to / fs::relative(entry.path(), from), entry.status().permissions());
    }
  }
}

void replace(const fs::path& installed, const fs::path& replacement, std::string_view temporaryName) {
  try {
    exchange(installed, replacement);
    return;
  } catch (const fs::filesystem_error& error) {
    if (error.code() != std::errc::cross_device_link) throw;
  }
  const fs::path temporary = installed.parent_path() / std::string(temporaryName);
  std::error_code ignored;
  try {
    // Qualified because the path arguments also bring in std::filesystem::copy, which would make a
    // plain call ambiguous.
    FolderExchange::copy(replacement, temporary);
    exchange(installed, temporary);
  } catch (const fs::filesystem_error&) {
    // The error code overload keeps a failed cleanup from throwing in place of the error being
    // passed on.
    fs::remove_all(temporary, ignored);
    throw;
  }
  // Now the old folder.
  fs::remove_all(temporary, ignored);
}

}  // namespace velmo::FolderExchange
