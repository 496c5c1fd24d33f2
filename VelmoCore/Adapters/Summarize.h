#pragma once
// The texts a request shows for a tool call of the common-protocol agents ("claude",
// "codex", "hermes"): a title and a detail, or for a question its answer choices.

#include "VelmoShared/Requests/VelmoRequest.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmo::Adapters {

// Agents whose questions and plans can be answered from the phone.
const std::set<std::string, std::less<>>& questionAgents();

struct Summary {
  // A call to relay; options are the answer choices of a question, empty for a permission.
  struct Call {
    std::string title;
    std::string detail;
    VelmoRequest::Kind kind = VelmoRequest::Kind::permission;
    std::vector<std::string> options;

    bool operator==(const Call&) const = default;
  };
  // A question the phone cannot answer, with the text to show on it.
  struct AskedOnMacOnly {
    std::string text;

    bool operator==(const AskedOnMacOnly&) const = default;
  };

  std::variant<Call, AskedOnMacOnly> value;

  const Call* call() const noexcept { return std::get_if<Call>(&value); }
  const AskedOnMacOnly* askedOnMacOnly() const noexcept { return std::get_if<AskedOnMacOnly>(&value); }

  bool operator==(const Summary&) const = default;
};

// `input` is the raw tool input (nullptr when there is none).
Summary summarize(std::string_view agent, std::string_view tool, const nlohmann::json* input,
                  std::optional<std::string_view> cwd);

// The one-line detail of a tool input: its command, file path or description, else its JSON.
std::string detail(const nlohmann::json* value);

}  // namespace velmo::Adapters
