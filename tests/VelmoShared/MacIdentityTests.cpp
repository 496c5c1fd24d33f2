/*
 * Checks how a Mac gets the three things it is known by: a stored eight-character id, a display
 * name with a ".local" host name, and a list of reachable IPv4 addresses. Id tests each work in
 * their own temporary home, because the id is a file there and its state decides whether a call
 * reads or creates. Name and address tests feed made-up inputs for exact results, then call the
 * live versions, where only the shape of the answer can be checked since it depends on the
 * machine.
 */
#include "VelmoShared/Pairing/MacIdentity.h"
#include "VelmoShared/Pairing/PairingStore.h"
#include "VelmoShared/Pairing/MacID.h"

#include "tests/Support/Processes.h"
#include "tests/Support/TemporaryHome.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <set>

namespace velmo {
namespace {

using testing::contents;
using testing::writeFile;

TEST(MacIdentity, MacIDIsMadeOnceAndKept) {
  testing::TemporaryHome temporary;
  const std::string id = MacIdentity::macID(temporary.home());
  EXPECT_TRUE(MacID::isValid(id)) << id;
  const auto file = MacIdentity::macIDURL(temporary.home());
  EXPECT_EQ(file, temporary.home() / "mac-id");
  EXPECT_EQ(contents(file), id + "\n");
  EXPECT_EQ(testing::mode(file), 0600u);
  EXPECT_EQ(MacIdentity::macID(temporary.home()), id);
}

// White space around a stored id is ignored and such a file is left byte for byte as it was.
// Anything else that is not eight lowercase hex digits, such as "ABCD1234" or a ninth digit, is
// replaced by a fresh id instead of being repaired or reported.
TEST(MacIdentity, MacIDFileIsReadOrReplaced) {
  struct Case {
    std::string stored;
    std::optional<std::string> kept;
  } cases[] = {
      {"abcd1234 \n", "abcd1234"},
      {"\t0badf00d\r\n\n", "0badf00d"},
      {"abcd1234", "abcd1234"},
      {"ABC", std::nullopt},
      {"ABCD1234\n", std::nullopt},
      {"abcd12345\n", std::nullopt},
      {"abcd 1234", std::nullopt},
      {"\xff\xfe\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    testing::TemporaryHome temporary;
    writeFile(MacIdentity::macIDURL(temporary.home()), c.stored);
    const std::string id = MacIdentity::macID(temporary.home());
    if (c.kept) {
      EXPECT_EQ(id, *c.kept);
      EXPECT_EQ(contents(MacIdentity::macIDURL(temporary.home())), c.stored);
    } else {
      EXPECT_TRUE(MacID::isValid(id)) << id;
      EXPECT_EQ(contents(MacIdentity::macIDURL(temporary.home())), id + "\n");
    }
  }
}

// Starts once with no file and once with an invalid one, since replacing is as open to a race as
// creating. Separate processes are used, so a lock held inside one process would not be enough to
// pass.
TEST(MacIdentity, RacingFirstStartsShareOneMacID) {
  for (const std::optional<std::string>& stored : {std::optional<std::string>(), std::optional<std::string>("ABC\n")}) {
    testing::TemporaryHome temporary;
    if (stored) writeFile(MacIdentity::macIDURL(temporary.home()), *stored);
    const auto ids = testing::inProcesses(8, [&](int) { return MacIdentity::macID(temporary.home()); });
    const std::set<std::string> distinct(ids.begin(), ids.end());
    ASSERT_EQ(distinct.size(), 1u) << ::testing::PrintToString(ids);
    EXPECT_TRUE(MacID::isValid(*distinct.begin()));
    EXPECT_EQ(contents(MacIdentity::macIDURL(temporary.home())), *distinct.begin() + "\n");
  }
}

// A regular file stands where a parent folder is needed, so the home cannot be created. The call
// must throw; returning reaches ADD_FAILURE.
TEST(MacIdentity, MacIDReportsAHomeThatCannotBeMade) {
  testing::TemporaryHome temporary;
  writeFile(temporary.path() / "file", "x");
  try {
    MacIdentity::macID(temporary.path() / "file" / "home");
    ADD_FAILURE();
  } catch (const PairingStore::StoreError& error) {
    EXPECT_EQ(error, PairingStore::StoreError::io(EIO));
  }
}

// The host name is cut at its first NUL and its first non-empty label is used: "..studio..lan"
// gives "studio". With no label left, "mac" takes its place.
TEST(MacIdentity, NamesTheMac) {
  struct Case {
    std::optional<std::string> hostName;
    const char* local;
  } cases[] = {
      {"studio.example.com", "studio.local"},
      {"studio", "studio.local"},
      {"..studio..lan", "studio.local"},
      {std::string("box\0junk", 8), "box.local"},
      {"caf\xc3", "caf\uFFFD.local"},
      {"...", "mac.local"},
      {"", "mac.local"},
      {std::nullopt, "mac.local"},
  };
  for (const auto& c : cases) EXPECT_EQ(MacIdentity::localHostName(c.hostName), c.local) << c.local;

  EXPECT_EQ(MacIdentity::name("Ana's Studio", "studio.local"), "Ana's Studio");
  EXPECT_EQ(MacIdentity::name("", "studio.local"), "studio");
  EXPECT_EQ(MacIdentity::name("", "mac.local"), "mac");

  const std::string live = MacIdentity::localHostName();
  // ".local" is six characters, so a longer name proves that a label comes before it.
  EXPECT_TRUE(live.ends_with(".local") && live.size() > 6) << live;
  EXPECT_FALSE(MacIdentity::name().empty());
}

// The entry's ifa_addr points at an address inside the same object, so a filled one must not be
// moved or copied.
struct FakeInterface {
  ifaddrs entry{};
  sockaddr_in address{};
  sockaddr_in6 address6{};
};

TEST(MacIdentity, KeepsOnlyUsableIPv4Addresses) {
  struct Spec {
    const char* address;  // IPv4 text, "v6" or nullptr for none
    unsigned flags;
  } interfaces[] = {
      {"127.0.0.1", IFF_UP | IFF_LOOPBACK}, {"192.168.1.5", IFF_UP}, {"10.0.0.2", 0},   // down
      {"169.254.3.4", IFF_UP},              {"127.0.0.2", IFF_UP},   {"v6", IFF_UP},
      {nullptr, IFF_UP},                    {"192.168.1.5", IFF_UP}, {"10.1.2.3", IFF_UP},
      {"10.0.0.9", IFF_UP | IFF_LOOPBACK},
  };
  // Sized once and never grown, because the entries link to each other by pointer.
  std::vector<FakeInterface> fakes(std::size(interfaces));
  for (std::size_t i = 0; i < fakes.size(); ++i) {
    auto& f = fakes[i];
    f.entry.ifa_flags = interfaces[i].flags;
    f.entry.ifa_next = i + 1 < fakes.size() ? &fakes[i + 1].entry : nullptr;
    // Leaves ifa_addr null, as getifaddrs does for an interface without an address.
    if (!interfaces[i].address) continue;
    if (std::string_view(interfaces[i].address) == "v6") {
      f.address6.sin6_family = AF_INET6;
      f.entry.ifa_addr = reinterpret_cast<sockaddr*>(&f.address6);
    } else {
      f.address.sin_family = AF_INET;
      ASSERT_EQ(::inet_pton(AF_INET, interfaces[i].address, &f.address.sin_addr), 1);
      f.entry.ifa_addr = reinterpret_cast<sockaddr*>(&f.address);
    }
  }
  EXPECT_EQ(MacIdentity::ipv4Addresses(&fakes[0].entry), (std::vector<std::string>{"192.168.1.5", "10.1.2.3"}));
  fakes[0].entry.ifa_next = nullptr;  // only the loopback interface
  EXPECT_TRUE(MacIdentity::ipv4Addresses(&fakes[0].entry).empty());
  EXPECT_TRUE(MacIdentity::ipv4Addresses(nullptr).empty());

  const auto live = MacIdentity::ipv4Addresses();
  const std::set<std::string> distinct(live.begin(), live.end());
  EXPECT_EQ(distinct.size(), live.size());
  for (const auto& address : live) {
    EXPECT_FALSE(address.starts_with("127.") || address.starts_with("169.254.")) << address;
  }
}

}  // namespace
}  // namespace velmo
