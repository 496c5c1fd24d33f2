/*
 * Routes a coding agent's hook through a static table looked up by agent name, and turns the
 * phone's answer back into the agent's reply. A row with a `protocol` handles its hooks through
 * its own function pointers; the others share the code here, which branches on "hook_event_name".
 * In that shared path normalize builds a payload, ReplyBasis keeps the parts a reply needs, and
 * render combines them with the answer. closure describes a finished tool call through the same
 * summarize call as the request did, so the two must stay in step. The shared data is the constant
 * table and the name sets built from it on first use.
 */
#include "VelmoCore/Adapters/Adapters.h"

#include "VelmoCore/Adapters/AgentRegistry.h"
#include "VelmoCore/Adapters/AlwaysAllowRules.h"
#include "VelmoCore/Adapters/AmpAdapter.h"
#include "VelmoCore/Adapters/AntigravityAdapter.h"
#include "VelmoCore/Adapters/CopilotAdapter.h"
#include "VelmoCore/Adapters/CursorAdapter.h"
#include "VelmoCore/Adapters/DevinAdapter.h"
#include "VelmoCore/Adapters/DroidAdapter.h"
#include "VelmoCore/Adapters/GrokAdapter.h"
#include "VelmoCore/Adapters/HookToolCall.h"
#include "VelmoCore/Adapters/KiloAdapter.h"
#include "VelmoCore/Adapters/KiroAdapter.h"
#include "VelmoCore/Adapters/OpenCodeAdapter.h"
#include "VelmoCore/Adapters/QwenAdapter.h"
#include "VelmoCore/Adapters/ToolCallAdapter.h"
#include "VelmoCore/Diffs/CodexPatch.h"
#include "VelmoCore/Diffs/HiddenCharacters.h"
#include "VelmoCore/Risk/RiskClassifier.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Text/MarkdownText.h"
#include "VelmoShared/Text/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmo::Adapters {
namespace {

using nlohmann::json;
using Kind = VelmoRequest::Kind;
using Decision = VelmoAnswer::Decision;

// For adapters whose requests never show a file's current text.
template <HookEvent (*normalize)(const json&, std::string_view)>
HookEvent withoutReader(const json& object, std::string_view event, const EditDiff::FileReader&) {
  return normalize(object, event);
}

// The end of a Cursor turn or session ends its session's request.
std::optional<Closure> cursorClosure(const json& object, std::string_view event) {
  if (event != "stop" && event != "sessionEnd") return std::nullopt;
  auto session = CursorAdapter::session(object);
  if (!session) return std::nullopt;
  return Closure{std::move(*session), std::nullopt};
}

// A permission answered in Kilo itself ends the request made of it.
std::optional<Closure> kiloClosure(const json& object, std::string_view event) {
  if (event != KiloAdapter::repliedEvent) return std::nullopt;
  auto permission = KiloAdapter::permission(object);
  if (!permission) return std::nullopt;
  auto summary = KiloAdapter::summary(permission->object, permission->type);
  return Closure{std::move(permission->session),
                 Closure::ToolCall{std::move(summary.title), std::move(summary.detail)}};
}

// Without a decision these two agents are told to ask in their own window.
std::optional<std::string> cursorNoDecision(std::string_view event) {
  // Other Cursor events, such as the "stop" that cursorClosure handles, must yield nothing, since
  // an ask reply makes sense only where a permission was asked.
  if (!CursorAdapter::permissionEvents().contains(event)) return std::nullopt;
  return std::string(CursorAdapter::askOutput);
}

std::optional<std::string> antigravityNoDecision(std::string_view event) {
  if (event != AntigravityAdapter::preToolUse) return std::nullopt;
  return std::string(AntigravityAdapter::askOutput);
}

// The name is compared first, so the environment and the hook text are examined for "claude" hooks
// alone.
bool devinRunsHookOf(std::string_view agent, const EnvironmentMap& environment, std::string_view hookJSON) {
  return agent == "claude" && DevinAdapter::isDevinRunningClaudeHook(environment, hookJSON);
}

// Grok's own name is excluded, because its own hooks must not count as hooks of another agent that
// Grok happens to run.
bool grokRunsHookOf(std::string_view agent, const EnvironmentMap& environment, std::string_view hookJSON) {
  return agent != GrokAdapter::agent && GrokAdapter::isGrokRunningOtherHook(environment, hookJSON);
}

using Role = Agent::Role;
using Protocol = Agent::Protocol;
using Word = Agent::StartWord::Kind;

// The words that start an agent for the phone.
constexpr Agent::StartWord claudeStart[] = {{Word::session, "--session-id"}, {Word::literal, "--"}, {Word::prompt}};
// The "--" before the prompt ends option parsing by the usual command-line convention, so a prompt
// that begins with a dash is still taken as text.
constexpr Agent::StartWord codexStart[] = {
    {Word::literal, "--cd"}, {Word::folder}, {Word::literal, "--"}, {Word::prompt}};
constexpr Agent::StartWord hermesStart[] = {
    {Word::literal, "chat"}, {Word::literal, "--in"}, {Word::folder}, {Word::joinedPrompt, "--query="}};

// Names must be unique, because lookup returns the first match. A row without `.protocol` takes
// the common path, where its role decides whether requests are relayed or only notices. Protocol
// is filled by position: normalize, closure, render, then the optional no-decision output; a
// nullptr closure means the agent's hooks end no request. Designated initializers have to follow
// the order in which Agent declares its members.
constexpr Agent rows[] = {
    {.name = "claude",
     .asksQuestions = true,
     .alwaysAllow = Agent::AlwaysAllow::rules,
     .start = Agent::Start{claudeStart, ".claude/local/claude"}},
    {.name = "codex", .promptsAfterHook = true, .patchTool = CodexPatch::tool, .start = Agent::Start{codexStart}},
    {.name = "hermes",
     .asksQuestions = true,
     .promptsAfterHook = true,
     .alwaysAllow = Agent::AlwaysAllow::terminalRules,
     .clarifyTool = "clarify",
     .start = Agent::Start{hermesStart}},
    {.name = "gemini", .role = Role::notices, .notices = Agent::Notices::typed},
    {.name = CursorAdapter::agent,
     .protocol =
         Protocol{withoutReader<CursorAdapter::normalize>, cursorClosure, CursorAdapter::render, cursorNoDecision},
     .promptsAfterHook = true},
    {.name = DevinAdapter::agent,
     .protocol = Protocol{withoutReader<toolNameNormalize<DevinAdapter::protocol>>,
                          toolNameClosure<DevinAdapter::protocol>, DevinAdapter::render},
     .promptsAfterHook = true,
     .prepareHook = DevinAdapter::withProjectDir,
     .runsHookOf = devinRunsHookOf},
    {.name = KiroAdapter::agent,
     .protocol = Protocol{withoutReader<toolNameNormalize<KiroAdapter::protocol>>,
                          toolNameClosure<KiroAdapter::protocol>, KiroAdapter::render},
     .promptsAfterHook = true},
    {.name = AntigravityAdapter::agent,
     .protocol = Protocol{AntigravityAdapter::normalize, nullptr, AntigravityAdapter::render, antigravityNoDecision},
     .promptsAfterHook = true},
    {.name = AmpAdapter::agent,
     .protocol = Protocol{AmpAdapter::normalize, nullptr, AmpAdapter::render},
     .promptsAfterHook = true},
    {.name = OpenCodeAdapter::agent,
     .protocol = Protocol{withoutReader<OpenCodeAdapter::normalize>, nullptr, OpenCodeAdapter::render},
     .promptsAfterHook = true},
    {.name = KiloAdapter::agent,
     .protocol = Protocol{withoutReader<KiloAdapter::normalize>, kiloClosure, KiloAdapter::render}},
    {.name = CopilotAdapter::agent,
     .protocol = Protocol{ToolCallAdapter::normalizeFor<CopilotAdapter::protocol>,
                          ToolCallAdapter::closureFor<CopilotAdapter::protocol>, CopilotAdapter::render},
     .promptsAfterHook = true,
     .readOnlyShellTool = "bash"},
    {.name = DroidAdapter::agent,
     .protocol = Protocol{ToolCallAdapter::normalizeFor<DroidAdapter::protocol>,
                          ToolCallAdapter::closureFor<DroidAdapter::protocol>, DroidAdapter::render},
     .promptsAfterHook = true,
     .readOnlyShellTool = "Execute"},
    {.name = GrokAdapter::agent,
     .protocol = Protocol{ToolCallAdapter::normalizeFor<GrokAdapter::protocol>,
                          ToolCallAdapter::closureFor<GrokAdapter::protocol>, GrokAdapter::render},
     .promptsAfterHook = true,
     .readOnlyShellTool = "run_terminal_command",
     .prepareHook = GrokAdapter::withEventName,
     .runsHookOf = grokRunsHookOf,
     .output = GrokAdapter::finalOutput},
    {.name = QwenAdapter::agent,
     .protocol = Protocol{ToolCallAdapter::normalizeFor<QwenAdapter::protocol>,
                          ToolCallAdapter::closureFor<QwenAdapter::protocol>, QwenAdapter::render},
     .promptsAfterHook = true},
};

// The names of the rows that `holds`, built once per set.
template <bool (*holds)(const Agent&)>
const std::set<std::string, std::less<>>& namesWhere() {
  // Each predicate gives its own instantiation and so its own static set. Its initialization is
  // thread-safe, and the returned reference stays valid until the program's statics are destroyed.
  static const std::set<std::string, std::less<>> names = [] {
    std::set<std::string, std::less<>> out;
    for (const Agent& row : rows) {
      if (holds(row)) out.emplace(row.name);
    }
    return out;
  }();
  return names;
}

// Rows with their own protocol are left out whatever their role, so membership means that the
// common path handles the agent's permissions, not that the agent can ask. "cursor", for instance,
// is absent.
bool relaysPermissions(const Agent& row) { return !row.protocol && row.role == Role::permissions; }
bool relaysNoticesOnly(const Agent& row) { return !row.protocol && row.role == Role::notices; }
bool asksQuestions(const Agent& row) { return row.asksQuestions; }

// The value under the key, null included; nullptr when the key is missing.
const json* raw(const json& object, std::string_view key) {
  // The pointer refers into `object`, so it may be used only while the hook it came from is alive
  // and unchanged.
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Missing text, text that does not parse and JSON of another type, such as [1], all give nullopt,
// so reply builders need one check. The result is a separate value that they can edit before
// sending it back.
std::optional<json> object(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto value = VelmoJSON::tryParse(*text);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

// Reads everything it needs from the hook before moving anything into the payload: `cwd` still
// serves the summary and the diff, and `call.detail` still serves the hidden-character scan.
HookEvent permissionRequest(std::string_view agent, const json& hook, std::optional<std::string> session,
                            std::optional<std::string> cwd, const EditDiff::FileReader& readFile) {
  // commonEvent also lets notice-only agents through, so a "PermissionRequest" from "gemini" is
  // stopped here.
  if (!permissionAgents().contains(agent)) return HookEvent::ignored();
  auto tool = HookToolCall::field(hook, "tool_name");
  if (!tool) return HookEvent::ignored();

  const json* input = raw(hook, "tool_input");
  const bool inputIsObject = input && input->is_object();
  // Stays empty when the input is missing or not an object. The replies that must return the
  // input, for questions and approved plans, then cannot be built and become "{}".
  std::optional<std::string> toolInput;
  if (inputIsObject) toolInput = VelmoJSON::encode(*input);

  // commonClosure makes the same call with the same arguments. If the two differed, the title and
  // detail of a finished call would no longer match those of its request.
  Summary summary = summarize(agent, *tool, input, cwd);
  // Such a question is shown as a notice, because the phone cannot answer it; no kind, tool or
  // input is carried along.
  if (const auto* mac = summary.askedOnMacOnly()) {
    return HookEvent::notice(HookPayload{.session = std::move(session),
                                         .cwd = std::move(cwd),
                                         .title = std::string(askedOnMacTitle),
                                         .detail = VelmoRequest::clip(mac->text)});
  }
  // std::get throws when the variant holds another alternative, so the return above has to take
  // the summaries that are not calls.
  Summary::Call& call = std::get<Summary::Call>(summary.value);
  // Static, so that the reference below can bind to it without a dangling temporary, and so that
  // the conditional picks between two lvalues instead of copying the input.
  static const json empty = json::object();
  const json& inputObject = inputIsObject ? *input : empty;
  // The diff, the hidden-character report and the always-allow offer belong to permissions only; a
  // question skips all three.
  const bool asks = call.kind == Kind::permission;

  std::optional<RequestDiff> diff;
  if (asks) {
    // A patch tool carries its whole patch as text under "command", so the diff is parsed from
    // that and needs no file reader. Without that text there is simply no diff.
    if (isPatchTool(agent, *tool)) {
      if (const auto patch = HookToolCall::text(&inputObject, {"command"})) diff = CodexPatch::diff(*patch, cwd);
    } else {
      diff = EditDiff::make(*tool, inputObject, cwd, readFile);
    }
  }
  // The risk is judged on the command in the tool input, not on `call.detail`, which is the text
  // prepared for display.
  const auto command = HookToolCall::field(inputObject, "command");
  // The scan has to come before the risk, which takes its report into account, and before
  // `call.detail` is moved into the payload.
  std::optional<DisguisedText> disguised;
  if (asks) disguised = HiddenCharacters::scan(call.detail);
  std::optional<CommandRisk> risk;
  if (command && RiskClassifier::commandTools().contains(*tool)) {
    risk = HiddenCharacters::risk(RiskClassifier::classify(*command), disguised);
  }
  // From here on `session`, `cwd`, `tool` and the parts of `call` are moved from. The code below
  // relies only on `asks`, `agent` and the hook itself.
  HookPayload payload{.session = std::move(session),
                      .cwd = std::move(cwd),
                      .title = std::move(call.title),
                      .detail = std::move(call.detail),
                      .kind = call.kind,
                      .options = std::move(call.options),
                      .tool = std::move(tool),
                      .toolInput = std::move(toolInput),
                      .diff = std::move(diff),
                      .risk = std::move(risk),
                      .disguised = std::move(disguised)};
  if (asks) {
    // The suggestions and the offer are set together or not at all, because permissionDecision
    // accepts an always-allow answer only when both are there.
    if (auto kept = AlwaysAllowRules::extract(agent, raw(hook, "permission_suggestions"))) {
      payload.permissionSuggestions = std::move(kept->suggestions);
      payload.alwaysAllow = std::move(kept->offer);
    }
  }
  return HookEvent::permission(std::move(payload));
}

// Handles two shapes: a typed notice, which may carry a command in "details" and a type that picks
// the title, and a plain one, which may bring its own title.
HookEvent notification(std::string_view agent, const json& hook, std::optional<std::string> session,
                       std::optional<std::string> cwd) {
  std::string title(notificationTitle);
  std::string text;
  if (const Agent* row = Adapters::agent(agent); row && row->notices == Agent::Notices::typed) {
    text = VelmoJSON::stringValue(hook, "message").value_or("");
    const json* details = VelmoJSON::member(hook, "details");
    const auto command = details ? HookToolCall::field(*details, "command") : std::nullopt;
    // The command is added only when the message does not already contain it. "Confirm" with the
    // command "make test" becomes "Confirm\nmake test", "Run make test?" stays as it is, and an
    // empty message becomes just "make test".
    if (command && text.find(*command) == std::string::npos) text = text.empty() ? *command : text + "\n" + *command;
    if (VelmoJSON::stringValue(hook, "notification_type") == "ToolPermission") title = permissionNeededTitle;
  } else {
    if (const auto given = HookToolCall::field(hook, "title")) title = VelmoRequest::clip(*given);
    text = VelmoJSON::stringValue(hook, "message").value_or("");
  }
  return HookEvent::notice(HookPayload{.session = std::move(session),
                                       .cwd = std::move(cwd),
                                       .title = std::move(title),
                                       .detail = VelmoRequest::clip(text)});
}

// Checks the agent, then the hook's shape, then the event name, and hands over to the builder for
// that event. An unknown agent or event is ignored rather than reported.
HookEvent commonEvent(std::string_view agent, const json* hook, const EditDiff::FileReader& readFile) {
  if (!permissionAgents().contains(agent) && !noticeOnlyAgents().contains(agent)) return HookEvent::ignored();
  if (!hook || !hook->is_object()) return HookEvent::ignored();
  const auto event = VelmoJSON::stringValue(*hook, "hook_event_name");
  if (!event) return HookEvent::ignored();
  // Both may be absent here: a permission without a session is still relayed, whereas
  // commonClosure needs a session to end anything. Each branch below returns, so the values are
  // moved at most once.
  auto session = VelmoJSON::stringValue(*hook, "session_id");
  auto cwd = VelmoJSON::stringValue(*hook, "cwd");

  if (*event == "PermissionRequest")
    return permissionRequest(agent, *hook, std::move(session), std::move(cwd), readFile);
  if (*event == "Notification") return notification(agent, *hook, std::move(session), std::move(cwd));
  // Notice-only agents reach this point too, but their turn ends are not relayed and fall through
  // to ignored.
  if (*event == "Stop" && permissionAgents().contains(agent)) {
    const auto message = VelmoJSON::stringValue(*hook, "last_assistant_message");
    // The stock text stands in only when there is no message string at all; an empty message is
    // kept as the agent's own.
    return HookEvent::notice(HookPayload{.session = std::move(session),
                                         .cwd = std::move(cwd),
                                         .title = std::string(turnEndTitle),
                                         .detail = turnEndDetail(message ? *message : turnEndText)});
  }
  return HookEvent::ignored();
}

// Gives either a narrow closure, naming the one call that ran, or a wide one with only the
// session. A hook can be both notice and closure: "Stop" makes commonEvent build a notice and ends
// the session's requests here.
std::optional<Closure> commonClosure(std::string_view agent, const json* hook) {
  if (!permissionAgents().contains(agent)) return std::nullopt;
  if (!hook || !hook->is_object()) return std::nullopt;
  const auto event = VelmoJSON::stringValue(*hook, "hook_event_name");
  if (!event) return std::nullopt;
  auto session = HookToolCall::field(*hook, "session_id");
  if (!session) return std::nullopt;

  if (*event == "PostToolUse" || *event == "PostToolUseFailure") {
    const auto tool = HookToolCall::field(*hook, "tool_name");
    // A finished run that names no tool closes nothing; widening it to the session could end a
    // request that is still waiting.
    if (!tool) return std::nullopt;
    const auto cwd = VelmoJSON::stringValue(*hook, "cwd");
    Summary summary = summarize(agent, *tool, raw(*hook, "tool_input"), cwd);
    if (auto* call = std::get_if<Summary::Call>(&summary.value)) {
      return Closure{std::move(*session), Closure::ToolCall{std::move(call->title), std::move(call->detail)}};
    }
    // The summary held no call, so there is no title and detail to name, and the closure carries
    // the session alone.
    return Closure{std::move(*session), std::nullopt};
  }
  for (const std::string_view ending : {"Stop", "SessionEnd", "UserPromptSubmit", "Interrupt"}) {
    if (*event == ending) return Closure{std::move(*session), std::nullopt};
  }
  return std::nullopt;
}

json allow() { return json{{"behavior", "allow"}}; }

// Whether the agent takes a call allowed for good: its row offers some of its suggestions.
bool offersAlwaysAllow(std::string_view agent) {
  const Agent* row = Adapters::agent(agent);
  return row && row->alwaysAllow != Agent::AlwaysAllow::none;
}

// The decision for a question: the typed answer put into the tool's input.
std::optional<json> questionDecision(std::string_view agent, const ReplyBasis& payload, const VelmoAnswer& answer) {
  // A clarify answer must be text without a decision. It is trimmed and put beside the original
  // fields: input {"question":"Which?"} with " blue " comes back as
  // {"question":"Which?","answer":"blue"}. Blank text gives no decision.
  if (payload.tool && isClarifyTool(agent, *payload.tool)) {
    if (answer.decision || !answer.text) return std::nullopt;
    std::string text = Text::trimmed(*answer.text);
    auto input = object(payload.toolInput);
    if (text.empty() || !input) return std::nullopt;
    (*input)["answer"] = std::move(text);
    json decision = allow();
    decision["updatedInput"] = std::move(*input);
    return decision;
  }
  // The answer is keyed by the payload's title, so the title must reach this point unaltered:
  // "Which port?" answered "8080" gives "answers":{"Which port?":"8080"}. An absent tool compares
  // unequal and falls through.
  if (payload.tool == "AskUserQuestion") {
    auto input = object(payload.toolInput);
    if (!answer.text || answer.text->empty() || !input) return std::nullopt;
    json answers = json::object();
    answers[payload.title] = *answer.text;
    (*input)["answers"] = std::move(answers);
    json decision = allow();
    decision["updatedInput"] = std::move(*input);
    return decision;
  }
  return std::nullopt;
}

// Deny and a plain allow work without a payload; an always-allow does not, because it has to
// return the suggestions the hook brought. Nullopt makes commonReply send "{}".
std::optional<json> permissionDecision(std::string_view agent, const ReplyBasis* payload, const VelmoAnswer& answer) {
  if (!answer.decision) return std::nullopt;
  json decision = allow();
  switch (*answer.decision) {
    case Decision::deny:
      return json{{"behavior", "deny"}, {"message", denialMessage(answer)}};
    case Decision::allow:
      // Returning here also protects the code after the switch, which dereferences `payload`. The
      // always-allow case makes its own null check.
      if (!payload) return decision;
      break;
    case Decision::allowAlways: {
      // The suggestions count only with the offer the phone was shown for them.
      if (!offersAlwaysAllow(agent) || !payload || !payload->permissionSuggestions || !payload->alwaysAllowOffered) {
        return std::nullopt;
      }
      auto suggestions = VelmoJSON::tryParse(*payload->permissionSuggestions);
      // Suggestions that do not parse, are empty or hold anything but objects void the whole
      // answer; it is not reduced to a one-time allow.
      if (!suggestions || !suggestions->is_array() || suggestions->empty()) return std::nullopt;
      if (!std::all_of(suggestions->begin(), suggestions->end(), [](const json& s) { return s.is_object(); })) {
        return std::nullopt;
      }
      decision["updatedPermissions"] = std::move(*suggestions);
      break;
    }
    default:
      return std::nullopt;
  }
  // An approved plan goes back unchanged, which is how the agent reads the approval.
  if (payload->tool == "ExitPlanMode" && questionAgents().contains(agent)) {
    auto input = object(payload->toolInput);
    // An approval whose input cannot be returned is withheld instead of being sent without it.
    if (!input) return std::nullopt;
    decision["updatedInput"] = std::move(*input);
  }
  return decision;
}

// Turns a decision into reply text, with "{}" as the one outcome for an unknown agent, no answer,
// a demo decision or a decision that cannot be built. A missing payload is treated as a
// permission.
std::string commonReply(std::string_view agent, const ReplyBasis* payload, const std::optional<VelmoAnswer>& answer) {
  if (!permissionAgents().contains(agent) || !answer) return std::string(emptyObject);
  if (answer->decision && isDemo(*answer->decision)) return std::string(emptyObject);
  const auto decision = payload && payload->kind == Kind::question ? questionDecision(agent, *payload, *answer)
                                                                   : permissionDecision(agent, payload, *answer);
  if (!decision) return std::string(emptyObject);
  // A plain allow comes out as
  // {"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}}.
  return reply(json{{"hookSpecificOutput", {{"hookEventName", "PermissionRequest"}, {"decision", *decision}}}});
}

// Where a line of the flattener ends: the length of the line break at `at`, 0 for none.
std::size_t lineBreakLength(std::string_view text, std::size_t at) {
  // Reading past the end yields 0, which matches no case, so the lookahead below needs no bounds
  // checks. The cast to unsigned char is what lets bytes above 0x7F match the 0xC2 and 0xE2
  // labels.
  const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  switch (byte(at)) {
    case '\r':
      // A CR LF pair is one break of two bytes; counted as two breaks it would add an empty line.
      return byte(at + 1) == '\n' ? 2 : 1;
    case '\n':
    case '\v':
    case '\f':
      return 1;
    case 0xC2:  // U+0085
      return byte(at + 1) == 0x85 ? 2 : 0;
    case 0xE2:  // U+2028, U+2029
      // All three bytes must match, since other characters share the first one: "€" is E2 82 AC
      // and gives 0.
      return byte(at + 1) == 0x80 && (byte(at + 2) == 0xA8 || byte(at + 2) == 0xA9) ? 3 : 0;
    default:
      return 0;
  }
}

// The line cut to at most `limit` bytes, between two scalars.
std::string_view cutLine(std::string_view line, std::size_t limit) {
  if (line.size() <= limit) return line;
  // UTF-8 continuation bytes have the form 10xxxxxx, so the cut steps back to a lead byte. With
  // limit 4, "abc€" starts at byte 4 (0x82), moves to byte 3 (0xE2) and keeps "abc". Reading
  // line[cut] is in range because the line is longer than the limit.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return line.substr(0, cut);
}

}  // namespace

std::span<const Agent> agents() { return rows; }

const Agent* agent(std::string_view name) {
  // The match is exact and case-sensitive. The pointer refers into the static table, so callers
  // may keep it; an unknown name gives nullptr.
  const auto found = std::find_if(std::begin(rows), std::end(rows), [&](const Agent& row) { return row.name == name; });
  return found == std::end(rows) ? nullptr : &*found;
}

// The check for an empty `patchTool` keeps an empty tool name from matching a row that has no
// patch tool. The lookup is qualified because the parameter `agent` hides the function of that
// name.
bool isPatchTool(std::string_view agent, std::string_view tool) {
  const Agent* row = Adapters::agent(agent);
  return row && !row->patchTool.empty() && tool == row->patchTool;
}

bool isClarifyTool(std::string_view agent, std::string_view tool) {
  const Agent* row = Adapters::agent(agent);
  return row && !row->clarifyTool.empty() && tool == row->clarifyTool;
}

namespace {

// The hook's non-empty "hook_event_name" when the hook is an object, as an agent's own
// protocol needs it.
std::optional<std::string> eventName(const json* hook) {
  // A returned name also proves that `hook` is a non-null object, which normalize and closure rely
  // on when they dereference it.
  if (!hook || !hook->is_object()) return std::nullopt;
  auto event = VelmoJSON::stringValue(*hook, "hook_event_name");
  if (!event || event->empty()) return std::nullopt;
  return event;
}

// The agent's own protocol; nullptr for the common one.
const Agent::Protocol* protocol(std::string_view name) {
  const Agent* row = agent(name);
  return row && row->protocol ? &*row->protocol : nullptr;
}

}  // namespace

const std::set<std::string, std::less<>>& permissionAgents() { return namesWhere<relaysPermissions>(); }

const std::set<std::string, std::less<>>& noticeOnlyAgents() { return namesWhere<relaysNoticesOnly>(); }

const std::set<std::string, std::less<>>& questionAgents() {
  return namesWhere<asksQuestions>();
}

HookEvent normalize(std::string_view agent, const json* hook, const EditDiff::FileReader& readFile) {
  // An agent with its own protocol never falls back to the common path, even when its hook is
  // unusable.
  if (const auto* own = protocol(agent)) {
    const auto event = eventName(hook);
    if (!event) return HookEvent::ignored();
    return own->normalize(*hook, *event, readFile);
  }
  return commonEvent(agent, hook, readFile);
}

HookEvent normalize(std::string_view agent, std::string_view hookJSON, const EditDiff::FileReader& readFile) {
  const auto hook = VelmoJSON::tryParse(hookJSON);
  return normalize(agent, hook ? &*hook : nullptr, readFile);
}

std::optional<Closure> closure(std::string_view agent, const json* hook) {
  if (const auto* own = protocol(agent)) {
    // A protocol without a closure function ends no request through its hooks, and the common
    // events are not tried in its place.
    if (!own->closure) return std::nullopt;
    const auto event = eventName(hook);
    if (!event) return std::nullopt;
    return own->closure(*hook, *event);
  }
  return commonClosure(agent, hook);
}

std::optional<Closure> closure(std::string_view agent, std::string_view hookJSON) {
  const auto hook = VelmoJSON::tryParse(hookJSON);
  return closure(agent, hook ? &*hook : nullptr);
}

// commonReply sees only what is copied here, so a payload field that a reply starts to need must
// be added to ReplyBasis as well. The always-allow offer shrinks to a flag, because the reply
// checks only that it was made.
ReplyBasis ReplyBasis::of(const HookPayload& payload) {
  return ReplyBasis{.kind = payload.kind,
                    .title = payload.title,
                    .tool = payload.tool,
                    .toolInput = payload.toolInput,
                    .permissionSuggestions = payload.permissionSuggestions,
                    .alwaysAllowOffered = payload.alwaysAllow.has_value()};
}

std::string render(std::string_view agent, const std::optional<HookPayload>& payload,
                   const std::optional<VelmoAnswer>& answer) {
  // Agents with their own protocol build the reply from the answer alone, so the payload goes
  // unused for them.
  if (const auto* own = protocol(agent)) return own->render(answer);
  if (!payload) return commonReply(agent, nullptr, answer);
  const ReplyBasis basis = ReplyBasis::of(*payload);
  return commonReply(agent, &basis, answer);
}

std::string render(std::string_view agent, const ReplyBasis& basis, const std::optional<VelmoAnswer>& answer) {
  if (const auto* own = protocol(agent)) return own->render(answer);
  return commonReply(agent, &basis, answer);
}

std::string render(std::string_view agent, const std::optional<VelmoAnswer>& answer) {
  // std::nullopt selects the overload with an optional payload. For common-protocol agents a plain
  // allow or deny still works this way, while an always-allow gives "{}".
  return render(agent, std::nullopt, answer);
}

std::optional<std::string> hookOutput(std::string_view agent, std::string_view hookJSON,
                                      const std::optional<std::string_view>& hubReply) {
  // A row's own `output` replaces the whole procedure below, including the case where the hub
  // could not be reached.
  if (const Agent* row = Adapters::agent(agent); row && row->output) return row->output(hookJSON, hubReply);
  // A hub reply that cannot be forwarded is treated like no reply at all, so both end in the
  // no-decision output.
  if (hubReply) {
    if (auto forwarded = forwardableHookOutput(*hubReply)) return forwarded;
  }
  return noDecision(agent, hookJSON);
}

std::optional<std::string> noDecision(std::string_view agent, std::string_view hookJSON) {
  const auto* own = protocol(agent);
  if (!own || !own->noDecision) return std::nullopt;
  const auto hook = eventObject(hookJSON);
  if (!hook) return std::nullopt;
  // The event name lives in the local `hook`, so the result has to own its text, as the
  // std::string here does.
  return own->noDecision(hook->second);
}

std::string turnEndDetail(std::string_view message) {
  // The flattener works line by line, so whole leading lines flatten to a leading part of
  // the result; take more lines until the clip is decided or the message is used up.
  std::string lines;
  std::size_t at = 0;
  // `lines` and `at` carry over between passes, so each pass only adds lines and then flattens the
  // whole collected part again. Doubling the budget, from 16384 to 32768 and so on, keeps the
  // number of passes small for long messages.
  for (std::size_t budget = turnEndLineBytes;; budget *= 2) {
    // The budget is checked between lines, so the last line added may exceed it, but a line is
    // never split by it.
    while (at < message.size() && lines.size() < budget) {
      std::size_t end = at;
      // Stays 0 when the message ends without a break. For "a\nb" the first round stops at byte 1
      // with a break of 1 and continues at 2; the second reaches the end at 3. Empty lines still
      // advance by their break, so the loop always progresses.
      std::size_t lineBreak = 0;
      while (end < message.size() && (lineBreak = lineBreakLength(message, end)) == 0) ++end;
      // The rest of an overlong line is dropped, yet `at` moves past all of it and the break is
      // kept, so the next line stays separate.
      lines += cutLine(message.substr(at, end - at), turnEndLineBytes);
      lines += message.substr(end, lineBreak);
      at = end + lineBreak;
    }
    std::string flat = MarkdownText::plain(lines);
    // The count must exceed the maximum, not just reach it: at exactly the maximum, more text
    // could still follow and change what the clip returns. An empty message returns on the first
    // pass.
    if (at >= message.size() || Text::count(flat) > VelmoRequest::maxDetailLength) return VelmoRequest::clip(flat);
  }
}

}  // namespace velmo::Adapters
