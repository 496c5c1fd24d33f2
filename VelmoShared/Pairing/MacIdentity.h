#pragma once
// How this Mac shows itself to a phone: its display name, local host name and IPv4
// addresses (all read anew on every call), and its Mac id, made once per home folder and
// kept in the file "mac-id".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ifaddrs;

namespace velmo::MacIdentity {

// The computer's own name when the user gave it one, else the local host name without
// ".local".
std::string name();
// The first label of the host name + ".local"; "mac.local" when there is none.
std::string localHostName();
// The addresses of the interfaces that are up, not loopback, IPv4, and neither 127.x nor
// link-local 169.254.x, in the system's order and without repeats.
std::vector<std::string> ipv4Addresses();

// The same rules over given inputs. `hostName` is nullopt when the system's call failed.
std::string name(std::string_view computerName, std::string_view localHostName);
std::string localHostName(const std::optional<std::string>& hostName);
std::vector<std::string> ipv4Addresses(const ifaddrs* interfaces);

std::filesystem::path macIDURL(const std::filesystem::path& home);
// The Mac id of this home folder, made on first use. Every process that asks gets the same
// id, also when several start at once. Throws PairingStoreError.
std::string macID(const std::filesystem::path& home);

}  // namespace velmo::MacIdentity
