/*
 * Picks a display name by cutting the path at its slashes and testing the last four components:
 * when they are a "conductor" folder in any case, "workspaces" and two real folder names, the last
 * two are joined. Every other path falls through to its last component alone.
 */
#include "VelmoShared/Text/ProjectFolder.h"

#include "VelmoShared/Text/Text.h"

#include <vector>

namespace velmo::ProjectFolder {
namespace {

// The last component as path functions see it: trailing slashes ignored, "/" for the root.
std::string lastComponent(std::string_view path) {
  if (path.empty()) return "";
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return "/";
  // The search starts at the last kept character, so trailing slashes are not found: in "/a/b//"
  // end is 4, the slash found is at 2, and the result is "b".
  const std::size_t slash = path.rfind('/', end - 1);
  const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  return std::string(path.substr(start, end - start));
}

bool isNamedFolder(std::string_view piece) { return !piece.empty() && piece != "." && piece != ".."; }

}  // namespace

std::string name(std::string_view path) {
  // Without this a trailing slash would add an empty last piece and shift the four that are
  // tested. "/u/Conductor/workspaces/app/fix/" gives "app · fix".
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      pieces.push_back(path.substr(start));
      break;
    }
    pieces.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  const std::size_t n = pieces.size();
  if (n >= 4) {
    const auto a = pieces[n - 4], b = pieces[n - 3], r = pieces[n - 2], w = pieces[n - 1];
    if (Text::lowercased(a) == "conductor" && b == "workspaces" && isNamedFolder(r) && isNamedFolder(w)) {
      return std::string(r) + " \u00B7 " + std::string(w);
    }
  }
  return lastComponent(path);
}

}  // namespace velmo::ProjectFolder

