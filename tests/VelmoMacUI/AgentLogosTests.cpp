// The agents' logo images: every one that a style names is committed, 56 pixels square, and
// found in the first folder that holds the bundle; a missing bundle is logged once and leaves
// every chip without a logo.

#include "VelmoAgentLogos/AgentLogos.h"
#include "VelmoShared/Branding/AgentStyle.h"
#include "tests/Support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace velmo {
namespace {

namespace fs = std::filesystem;

const fs::path committed = fs::path(VELMO_TEST_DATA_DIR).parent_path().parent_path().parent_path() / "VelmoAgentLogos";

// Width and height from a PNG's header; zero when it is none.
std::pair<std::uint32_t, std::uint32_t> pngSize(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<unsigned char> head((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (head.size() < 24 || !std::equal(std::begin(signature), std::end(signature), head.begin())) return {0, 0};
  const auto word = [&](std::size_t at) {
    return std::uint32_t(head[at]) << 24 | std::uint32_t(head[at + 1]) << 16 | std::uint32_t(head[at + 2]) << 8 | head[at + 3];
  };
  return {word(16), word(20)};
}

struct Log {
  std::vector<std::string> lines;
  AgentLogos::Log sink() {
    return [this](std::string_view line) { lines.emplace_back(line); };
  }
};

TEST(AgentLogos, EveryNamedLogoIsCommittedAt56Pixels) {
  Log log;
  const AgentLogos logos({committed}, log.sink());
  for (const auto& logo : AgentStyle::logos()) {
    const AgentStyle style = AgentStyle::of(logo.id);
    for (const bool dark : {false, true}) {
      const auto name = style.logoAsset(dark);
      ASSERT_TRUE(name) << logo.id;
      const auto path = logos.path(*name);
      ASSERT_TRUE(path) << *name;
      EXPECT_EQ(pngSize(*path), (std::pair<std::uint32_t, std::uint32_t>{56, 56})) << *name;
    }
  }
  EXPECT_TRUE(log.lines.empty());
  // Nothing outside the bundle is reachable by name.
  for (const char* name : {"../CMakeLists", "", ".", "..", "agent-claude/..", "agent-nobody"}) {
    EXPECT_EQ(logos.path(name), std::nullopt) << name;
  }
}

TEST(AgentLogos, TheFirstFolderHoldingTheBundleServes) {
  testing::TemporaryHome temporary;
  const fs::path empty = temporary / "empty", own = temporary / "own";
  fs::create_directories(empty);
  fs::create_directories(own / AgentLogos::bundleName);
  std::ofstream(own / AgentLogos::bundleName / "agent-claude.png") << "not really a picture";
  Log log;
  const AgentLogos logos({temporary / "missing", empty, own, committed}, log.sink());
  EXPECT_EQ(logos.folder(), own / AgentLogos::bundleName);
  EXPECT_EQ(logos.path("agent-claude"), own / AgentLogos::bundleName / "agent-claude.png");
  EXPECT_EQ(logos.path("agent-codex"), std::nullopt);
  // A miss is not remembered: an image that turns up later is found.
  std::ofstream(own / AgentLogos::bundleName / "agent-codex.png") << "nor this";
  EXPECT_EQ(logos.path("agent-codex"), own / AgentLogos::bundleName / "agent-codex.png");
  EXPECT_TRUE(log.lines.empty());
}

// The process also runs the cloud bridge: a missing picture is logged once and nothing stops.
TEST(AgentLogos, ARenamedBundleIsLoggedOnceAndFindsNothing) {
  testing::TemporaryHome temporary;
  const fs::path share = temporary / "share" / "velmo-dassik";
  fs::create_directories(share);
  fs::copy(committed / AgentLogos::bundleName, share / AgentLogos::bundleName, fs::copy_options::recursive);
  fs::rename(share / AgentLogos::bundleName, share / "Velmo_VelmoAgentLogos.old");
  Log log;
  const AgentLogos logos({share, temporary.path()}, log.sink());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(logos.path("agent-claude"), std::nullopt);
    EXPECT_EQ(logos.folder(), std::nullopt);
  }
  EXPECT_EQ(log.lines, std::vector<std::string>{"agent logos missing: " + share.string() + ", " + temporary.path().string()});
}

}  // namespace
}  // namespace velmo
