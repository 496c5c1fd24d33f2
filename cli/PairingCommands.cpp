/*
 * Parses and runs the commands that create, list and forget phone pairings in the home folder's
 * store. Each run function parses its arguments before it touches the store, and ends the process
 * itself, with 0 or through CLI::fail. Creating a pairing takes two steps, the store entry and
 * then its QR image, and the entry is taken back when the image cannot be written. Forgetting one
 * removes both.
 */
#include "cli/PairingCommands.h"

#include "Platform/System/ErrorCause.h"
#include "VelmoCore/Pairing/PairingQR.h"
#include "VelmoShared/Home/PrivateFile.h"
#include "VelmoShared/Home/VelmoEnvironment.h"
#include "VelmoShared/Pairing/MacIdentity.h"
#include "VelmoShared/Pairing/PairingLink.h"
#include "VelmoShared/Pairing/PairingStore.h"
#include "cli/Describe.h"

#include <cstdlib>
#include <system_error>

namespace velmo::PairingCommands {
namespace {

using CLI::Failure;

// Puts the specific complaint on the first line and the general usage below it.
Failure withUsage(std::string_view message) {
  return {std::string(message) + "\n" + std::string(CLI::usage), CLI::usageError};
}

Failure cannotUpdate(const PairingStore& store, const std::exception& error) {
  return {"cannot update " + store.url().string() + " (" + error.what() + ")", CLI::runtimeError};
}

}  // namespace

// Reads left to right, and a repeated --name replaces the earlier one. `--name Tablet --open`
// gives the name "Tablet" with open set.
std::variant<PairOptions, Failure> parsePair(std::span<const std::string> arguments) {
  PairOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--name") {
      // The bounds test comes first, so the next argument is read only if it exists. Whatever
      // follows is taken as the name, even text that looks like an option: `--name --open` names
      // the pairing "--open".
      if (i + 1 == arguments.size() || arguments[i + 1].empty()) return withUsage("--name needs a text");
      options.name = arguments[++i];
    } else if (argument == "--open") {
      options.open = true;
    } else {
      return CLI::unknownOption(argument);
    }
  }
  return options;
}

std::optional<Failure> parsePairings(std::span<const std::string> arguments) {
  if (!arguments.empty()) return withUsage("pairings takes no argument");
  return std::nullopt;
}

std::variant<std::string, Failure> parseUnpair(std::span<const std::string> arguments) {
  // The count is checked first, so front() is never called on an empty span.
  if (arguments.size() != 1 || !PairingLink::isKeyID(arguments.front())) return CLI::usageFailure();
  return arguments.front();
}

std::string pairedText(const Pairing& pairing, const std::filesystem::path& qrFile, int lanPort) {
  return "Paired " + pairing.name + " (id " + pairing.id + ").\n" +  //
         "QR code: " + qrFile.string() + "\n" +
         "Scan it with Velmo Dassik on the phone, then delete the image: it holds the pairing secret.\n" +
         "The hub must run with --lan (port " + std::to_string(lanPort) + ") to be reachable from the phone.\n";
}

std::string pairingLine(const Pairing& pairing) {
  // Names come from whoever ran velmo pair: shown as describe shows agents' text.
  return CLI::terminalSafe(pairing.id + "  " + CLI::oneLine(pairing.name, nameLimit) + "  " +
                           VelmoJSON::formatDate(pairing.createdAt));
}

void runPair(std::span<const std::string> arguments) {
  const PairOptions options = CLI::orFail(parsePair(arguments));
  const EnvironmentMap environment = processEnvironment();
  const PairingStore store(VelmoEnvironment::home(environment));
  const int lanPort = VelmoEnvironment::lanPort(environment);
  std::optional<PairingOffer> offer;
  try {
    // The pairing is in the store once this returns, which is why a later failure has to remove it
    // again.
    offer = store.offer(options.name, lanPort, MacIdentity::localHostName(), MacIdentity::ipv4Addresses(),
                        MacIdentity::name(), std::nullopt, std::chrono::system_clock::now());
  } catch (const std::exception& error) {
    CLI::fail(cannotUpdate(store, error));
  }
  const Pairing& pairing = offer->pairing;
  const auto qrFile = store.qrURL(pairing.id);
  bool written = false;
  std::string cause;
  // Without an image `cause` stays empty, and the message below ends at the file name; a failed
  // write adds its reason.
  if (const auto png = PairingQR::png(offer->link.string(), qrMinimumSide)) {
    try {
      PrivateFile::write(qrFile, *png);
      written = true;
    } catch (const std::exception& error) {
      cause = ": " + causeOf(error);
    }
  }
  // The link is never printed, so without the image no phone could use this pairing. An error
  // while removing it is swallowed, so that the user is told of the QR failure that came first.
  if (!written) {
    try {
      store.remove(pairing.id);
    } catch (const std::exception&) {
    }
    CLI::fail("cannot write the QR code to " + qrFile.string() + cause, CLI::runtimeError);
  }
  // Printed before the image is opened: if opening fails, the command reports an error, but the
  // pairing stays and the user already knows where its image is.
  CLI::print(pairedText(pairing, qrFile, lanPort));
  if (options.open && !CLI::openOnDesktop(qrFile.string(), environment)) CLI::fail("cannot open " + qrFile.string(), CLI::runtimeError);
  std::exit(0);
}

void runPairings(std::span<const std::string> arguments) {
  if (const auto failure = parsePairings(arguments)) CLI::fail(*failure);
  const PairingStore store(VelmoEnvironment::home(processEnvironment()));
  // Gathered in full before printing, so a store error raised while reading leaves no partial
  // list.
  std::string out;
  for (const auto& pairing : store.all()) out += pairingLine(pairing) + "\n";
  CLI::print(out);
  std::exit(0);
}

void runUnpair(std::span<const std::string> arguments) {
  const std::string id = CLI::orFail(parseUnpair(arguments));
  const PairingStore store(VelmoEnvironment::home(processEnvironment()));
  bool removed = false;
  try {
    removed = store.remove(id);
  } catch (const std::exception& error) {
    CLI::fail(cannotUpdate(store, error));
  }
  std::error_code ignored;
  // Done even when the store had no such pairing, so that a leftover image with its secret goes
  // too. The error_code overload does not throw on a file system error, and a missing image is no
  // error.
  std::filesystem::remove(store.qrURL(id), ignored);
  // Checked last, after the image has been dealt with; an unknown id still ends in failure.
  if (!removed) CLI::fail("no pairing " + id, CLI::runtimeError);
  std::exit(0);
}

}  // namespace velmo::PairingCommands
