/*
 * Reads the Mac's names and IPv4 addresses from the system, and keeps its id in the home folder.
 * The functions without arguments fetch the system's values and pass them to overloads that hold
 * the rules, so the rules can be run on given inputs. macID looks for a stored id without a lock
 * first, and takes the lock only when it finds no valid one.
 */
#include "VelmoShared/Pairing/MacIdentity.h"

#include "Platform/System/ComputerName.h"
#include "VelmoShared/Home/FileLock.h"
#include "VelmoShared/Pairing/PairingStoreError.h"
#include "VelmoShared/Pairing/MacID.h"
#include "VelmoShared/Home/PrivateFile.h"
#include "VelmoShared/Text/Text.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace velmo::MacIdentity {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view localSuffix = ".local";

// The id the file holds, or nothing when it is missing, unreadable or not a valid id.
std::optional<std::string> storedMacID(const fs::path& file) {
  try {
    const auto bytes = PrivateFile::read(file, 4096);
    if (!bytes) return std::nullopt;
    // Trimming removes the newline that macID writes after the id; with it the text would be 9
    // bytes long and fail the check for 8.
    std::string id = Text::trimmed(Text::toValidUTF8(*bytes));
    if (MacID::isValid(id)) return id;
  } catch (const fs::filesystem_error&) {
  }
  return std::nullopt;
}

}  // namespace

std::string name() { return name(ComputerName::current(), localHostName()); }

std::string name(std::string_view computerName, std::string_view localHostName) {
  if (!computerName.empty()) return Text::toValidUTF8(computerName);
  // "studio.local" becomes "studio"; a name without the suffix passes unchanged.
  if (localHostName.ends_with(localSuffix)) localHostName.remove_suffix(localSuffix.size());
  return std::string(localHostName);
}

std::string localHostName() {
  char buffer[256] = {};
  // The last byte of the zeroed buffer is held back, so a name that fills the rest still ends in a
  // null.
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return localHostName(std::nullopt);
  return localHostName(std::string(buffer));
}

std::string localHostName(const std::optional<std::string>& hostName) {
  std::string first = "mac";
  if (hostName) {
    const std::string text = Text::toValidUTF8(std::string_view(*hostName).substr(0, hostName->find('\0')));
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t dot = std::min(text.find('.', start), text.size());
      // Empty labels are skipped: ".studio.lan" gives "studio", while "..." has no label at all
      // and leaves "mac".
      if (dot > start) {
        first = text.substr(start, dot - start);
        break;
      }
      start = dot + 1;
    }
  }
  return first + std::string(localSuffix);
}

std::vector<std::string> ipv4Addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::vector<std::string> out = ipv4Addresses(list);
  ::freeifaddrs(list);
  return out;
}

std::vector<std::string> ipv4Addresses(const ifaddrs* interfaces) {
  std::vector<std::string> out;
  for (const ifaddrs* i = interfaces; i; i = i->ifa_next) {
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    // An interface can be listed without an address, so the null test must come before the family
    // is read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(i->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) continue;
    const std::string address(host);
    if (address.starts_with("127.") || address.starts_with("169.254.")) continue;
    // Repeats are searched for in the result itself, which keeps the system's order where a sorted
    // set would lose it.
    if (std::find(out.begin(), out.end(), address) != out.end()) continue;
    out.push_back(address);
  }
  return out;
}

fs::path macIDURL(const fs::path& home) { return home / "mac-id"; }

std::string macID(const fs::path& home) {
  const fs::path file = macIDURL(home);
  if (auto id = storedMacID(file)) return *id;
  // Making the id happens under a lock and after a second look, so processes that start at
  // the same moment, or that find the same damaged file, all end up with one id.
  try {
    // The folder must exist before the lock file can be made in it. A filesystem error here is
    // reported as EIO whatever its cause, while one from the locked part below keeps its own code.
    PrivateFile::makeFolder(home);
  } catch (const fs::filesystem_error&) {
    throw PairingStoreError::io(EIO);
  }
  try {
    const FileLock lock(home / ".mac-id.lock");
    if (auto id = storedMacID(file)) return *id;
    std::string id = MacID::make();
    // The id is written while the lock is held and returned only afterwards, so a write that
    // throws hands out no id that later calls would not find.
    PrivateFile::write(file, id + "\n");
    return id;
  } catch (const fs::filesystem_error& error) {
    throw PairingStoreError::io(error.code().value());
  }
}

}  // namespace velmo::MacIdentity
