#pragma once
// The short display name of an agent's working folder.

#include <string>
#include <string_view>

namespace velmo::ProjectFolder {

// The last path component, or "app · feature" for a folder two levels below the
// "workspaces" folder of a "conductor" folder.
std::string name(std::string_view path);

}  // namespace velmo::ProjectFolder
