#pragma once
// Amp's hooks: its plug-in sends one "tool.call" object per call that matters and reads the
// reply's "action" (and "message").

#include "VelmoCore/Adapters/HookPayload.h"
#include "VelmoCore/Diffs/EditDiff.h"
#include "VelmoCore/Adapters/HookToolCall.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmo::AmpAdapter {

inline constexpr std::string_view agent = "amp";
inline constexpr std::string_view toolCall = "tool.call";

// "edit_file" as an Edit, "create_file" as a Write, of `path` or else the input's own path;
// nullopt for other tools or missing keys. `input` is the tool input object (nullptr for none).
std::optional<HookToolCall::Edit> edit(std::string_view tool, const nlohmann::json* input,
                                       std::optional<std::string_view> path);

std::pair<HookToolCall::Summary, std::optional<HookToolCall::Edit>> summary(const nlohmann::json& object,
                                                                              std::string_view tool);

HookEvent normalize(const nlohmann::json& object, std::string_view event, const EditDiff::FileReader& readFile);
std::string render(const std::optional<VelmoAnswer>& answer);

}  // namespace velmo::AmpAdapter
