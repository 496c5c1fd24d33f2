// Any project description a release is bumped in: read without a crash, however long its
// lines; setting the build rewrites the build lines alone, so that they all read back as
// that build, and setting it again changes nothing more.

#include "FuzzSupport.h"

#include "VelmoRelease/ProjectVersions.h"

#include <algorithm>
#include <string>

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fuzz::Input input(data, size);
  const std::int64_t build = input.byte();
  const std::string_view text = input.rest();

  const std::vector<std::int64_t> builds = ProjectVersions::builds(text);
  const std::vector<std::string> versions = ProjectVersions::marketingVersions(text);
  for (const std::string& version : versions) {
    Fuzz::require(!version.empty() && version.front() >= '0' && version.front() <= '9', "a version starts with a digit");
  }

  const std::string set = ProjectVersions::setting(build, text);
  const std::vector<std::int64_t> after = ProjectVersions::builds(set);
  Fuzz::require(after.size() >= builds.size(), "no build line is lost");
  Fuzz::require(std::all_of(after.begin(), after.end(), [&](std::int64_t b) { return b == build; }),
                "every build line has the build");
  Fuzz::require(ProjectVersions::setting(build, set) == set, "setting the build twice is setting it once");
  Fuzz::require(ProjectVersions::marketingVersions(set) == versions, "the versions stay");
  if (builds.empty() && after.empty()) Fuzz::require(set == text, "a text without build lines stays as it is");
  return 0;
}
