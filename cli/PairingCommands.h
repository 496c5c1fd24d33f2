#pragma once
// `velmo pair`, `velmo pairings` and `velmo unpair`: paired phones managed in the pairings file
// of the home folder, without the hub. `pair` writes the pairing's QR code as an image and
// never prints the link, so the pairing secret stays out of the terminal's scrollback.

#include "cli/CLI.h"
#include "VelmoShared/Pairing/Pairing.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace velmo::PairingCommands {

inline constexpr std::string_view defaultName = "Phone";
inline constexpr int qrMinimumSide = 600;
inline constexpr std::size_t nameLimit = 60;

struct PairOptions {
  std::string name{defaultName};
  bool open = false;
  bool operator==(const PairOptions&) const = default;
};

std::variant<PairOptions, CLI::Failure> parsePair(std::span<const std::string> arguments);
std::optional<CLI::Failure> parsePairings(std::span<const std::string> arguments);
// The key id to forget.
std::variant<std::string, CLI::Failure> parseUnpair(std::span<const std::string> arguments);

// The four lines that `pair` prints.
std::string pairedText(const Pairing& pairing, const std::filesystem::path& qrFile, int lanPort);
// The id, the name on one line and cut to 60 characters, and the creation time, with control
// and direction characters made visible as describe() does.
std::string pairingLine(const Pairing& pairing);

[[noreturn]] void runPair(std::span<const std::string> arguments);
[[noreturn]] void runPairings(std::span<const std::string> arguments);
[[noreturn]] void runUnpair(std::span<const std::string> arguments);

}  // namespace velmo::PairingCommands
