/*
 * Builds the JavaScript plug-ins as text and later recognizes them from that text. A script is a
 * configuration line, the shared relay function and one agent's part, which turns the agent's
 * event into a payload, hands it to the relay and translates the answer. In the other direction,
 * link finds the configuration line again and judges from it alone whether the script is ours. The
 * writer and the reader therefore share the prefix and the rule that the rest of the line is pure
 * JSON; change them together.
 */
#include "VelmoMacUI/AgentHooks/PluginScripts.h"

#include "VelmoCore/Adapters/AmpAdapter.h"
#include "VelmoCore/Adapters/KiloAdapter.h"
#include "VelmoCore/Adapters/OpenCodeAdapter.h"
#include "VelmoMacUI/AgentHooks/HookFileLayout.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Text/Text.h"

#include <nlohmann/json.hpp>

namespace velmo::PluginScripts {
namespace {

// Runs the hook command with the payload on standard input; resolves to the answer object, or
// to null on any failure, once.
constexpr std::string_view relay = R"(function velmo(payload, wait) {
  return new Promise((resolve) => {
    let settled = false;
    let timer = null;
    const settle = (value) => {
      if (settled) return;
      settled = true;
      if (timer) clearTimeout(timer);
      resolve(value);
    };
    const args = ["hook", VELMO.agent];
    if (wait) args.push("--wait", String(wait));
    let child;
    try {
      child = spawn(VELMO.bin, args, { stdio: ["pipe", "pipe", "ignore"] });
    } catch (_) {
      settle(null);
      return;
    }
    const stop = () => {
      try {
        child.kill();
      } catch (_) {}
    };
    timer = setTimeout(() => {
      stop();
      settle(null);
    }, ((wait || 5) + 30) * 1000);
    let output = "";
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (chunk) => {
      output += chunk;
      if (output.length > 65536) {
        stop();
        settle(null);
      }
    });
    child.on("error", () => settle(null));
    child.on("close", (code) => {
      if (code !== 0) {
        settle(null);
        return;
      }
      try {
        const answer = JSON.parse(output);
        settle(answer !== null && typeof answer === "object" && !Array.isArray(answer) ? answer : null);
      } catch (_) {
        settle(null);
      }
    });
    child.stdin.on("error", () => {});
    try {
      child.stdin.end(JSON.stringify(payload));
    } catch (_) {
      settle(null);
    }
  });
})";

// Acts only while the effect is "ask", so what OpenCode has already decided is left alone. The
// handler changes the event in place after awaiting the relay: a null answer or an unknown effect
// leaves "ask" standing.
constexpr std::string_view openCodePart = R"(export default {
  id: "velmo-dassik",
  setup(ctx) {
    ctx.permission.hook("evaluate", async (event) => {
      if (event.effect !== "ask") return;
      const answer = await velmo(
        {
          hook_event_name: "permission.evaluate",
          cwd: (ctx.location && ctx.location.directory) || process.cwd(),
          session_id: event.sessionID,
          agent: event.agent,
          action: event.action,
          resources: event.resources,
          metadata: event.metadata,
        },
        VELMO.wait,
      );
      if (answer && answer.effect === "allow") {
        event.effect = "allow";
      } else if (answer && answer.effect === "deny") {
        event.effect = "deny";
        if (typeof answer.message === "string") event.message = answer.message;
      }
    });
  },
};
)";

// The relay is not awaited here, so the event handler returns at once and Kilo Code's own prompt
// can be answered meanwhile. Whichever reply comes first settles it: a "permission.replied" event
// removes the id from asked, and a later relay answer finds nothing there and is dropped. The id
// goes into answered before the post, because the reply event that the post causes may arrive
// before the post returns; without that entry our own answer would be reported as one given in
// Kilo Code.
constexpr std::string_view kiloPart = R"(export default {
  id: "velmo-dassik",
  server(ctx) {
    // Asked permissions by id, and the ids this plug-in answered itself.
    const asked = new Map();
    const answered = new Set();
    return async (input) => {
      const event = input && input.event ? input.event : input;
      if (!event || typeof event !== "object") return;
      const permission = event.properties;
      if (event.type === "permission.asked") {
        if (!permission || !permission.id || !permission.sessionID || asked.has(permission.id)) return;
        asked.set(permission.id, permission);
        velmo(
          { hook_event_name: "permission.asked", cwd: ctx.directory, session_id: permission.sessionID, permission },
          VELMO.wait,
        ).then(async (answer) => {
          if (!answer || !asked.has(permission.id)) return;
          if (answer.reply !== "once" && answer.reply !== "reject") return;
          answered.add(permission.id);
          try {
            await ctx.client.postSessionIdPermissionsPermissionId({
              path: { id: permission.sessionID, permissionID: permission.id },
              body: { response: answer.reply },
            });
          } catch (_) {}
        });
      } else if (event.type === "permission.replied" && permission) {
        const id = permission.requestID || permission.permissionID;
        const remembered = asked.get(id);
        asked.delete(id);
        if (!remembered || answered.delete(id)) return;
        // Settled in Kilo Code itself: the hub closes its request.
        velmo({
          hook_event_name: "permission.replied",
          cwd: ctx.directory,
          session_id: remembered.sessionID,
          permission: remembered,
        });
      }
    };
  },
};
)";

// Unlike the other two parts, this handler has to return an action itself. Past the early return,
// a call goes through only on the relay's "allow" or on a confirmation that is exactly true; a
// null answer leads to the dialog, and a dialog that throws counts as not confirmed. The helpers
// are called in separate try blocks, so a failure to read the command does not lose the file list.
constexpr std::string_view ampPart = R"(const FILE_TOOLS = new Set(["edit_file", "create_file", "apply_patch"]);

export default function (amp) {
  const helpers = amp.helpers || {};
  const pathOf = (value) => {
    if (value === undefined || value === null) return null;
    try {
      const path = helpers.filePathFromURI(value);
      if (path) return String(path);
    } catch (_) {}
    return String(value);
  };
  amp.on("tool.call", async (event, ctx) => {
    let command = null;
    let folder = null;
    let files = [];
    try {
      const shell = helpers.shellCommandFromToolCall(event);
      const text = typeof shell === "string" ? shell : shell && shell.command;
      if (typeof text === "string" && text.trim() !== "") command = text;
      if (shell && typeof shell === "object") folder = pathOf(shell.dir !== undefined ? shell.dir : shell.cwd);
    } catch (_) {}
    try {
      files = Array.from(helpers.filesModifiedByToolCall(event) || [], pathOf);
    } catch (_) {}
    // Reads, searches and the like are left to Amp's own rules.
    if (!command && files.length === 0 && !FILE_TOOLS.has(event.tool)) return { action: "allow" };
    const cwd = folder || pathOf(amp.system && amp.system.workspaceRoot) || process.cwd();
    const thread = (event.thread && event.thread.id) || (ctx && ctx.thread && ctx.thread.id);
    const answer = await velmo(
      {
        hook_event_name: "tool.call",
        cwd,
        session_id: thread,
        tool: event.tool,
        tool_use_id: event.toolUseID,
        command,
        files,
        input: event.input,
      },
      VELMO.wait,
    );
    if (answer && answer.action === "allow") return { action: "allow" };
    if (answer && answer.action === "reject-and-continue") {
      const message = typeof answer.message === "string" ? answer.message : "Denied from the iPhone.";
      return { action: "reject-and-continue", message };
    }
    let confirmed = false;
    try {
      confirmed = await ctx.ui.confirm({
        title: "Allow " + event.tool + "?",
        message: command || files.join("\n"),
        confirmButtonText: "Allow",
        requireHuman: true,
      });
    } catch (_) {}
    if (confirmed === true) return { action: "allow" };
    return { action: "reject-and-continue", message: "Not approved: no answer on the iPhone or on the Mac." };
  });
}
)";

// The description must hold no line feed: it sits in a "//" comment, and a second line would be
// read as JavaScript.
std::string script(std::string_view description, std::string_view agent, std::string_view velmoBin, int wait,
                   std::string_view part) {
  std::string out = "// Velmo Dassik: ";
  out += description;
  out += " Written by Velmo Dassik's Connect; Disconnect deletes this file.\n";
  out += "import { spawn } from \"node:child_process\";\n";
  out += header(agent, velmoBin, wait);
  // The leading line feed ends the configuration line. Without it this comment would join the JSON
  // that link parses, and the script would read as unreadable.
  out += "\n// Hub stopped, no answer, anything unexpected: no decision, the agent asks you as usual.\n";
  // The relay's own time limit is the wait plus 30 seconds, so the tool can give up first: a wait
  // of 120 stops the child after 150 seconds, and a call without a wait after 5 + 30 = 35. Output
  // beyond 65536 characters also stops it and yields null.
  out += relay;
  out += "\n\n";
  out += part;
  return out;
}

}  // namespace

// The result has neither a semicolon nor a line feed. A semicolon would break the JSON that link
// reads back; JavaScript ends the statement at the line feed the caller adds. Encoding as JSON
// also escapes quotes and backslashes in the path, so it stays one string literal.
std::string header(std::string_view agent, std::string_view velmoBin, int wait) {
  // The braces become an object only because each entry is a pair that starts with a string; one
  // entry of another shape would make nlohmann build an array.
  const nlohmann::json configuration{{"agent", agent}, {"bin", velmoBin}, {"wait", wait}};
  return std::string(configurationPrefix) + VelmoJSON::encode(configuration);
}

std::string openCode(std::string_view velmoBin, int wait) {
  return script("asks your iPhone when OpenCode would ask you.", OpenCodeAdapter::agent, velmoBin, wait, openCodePart);
}

std::string kilo(std::string_view velmoBin, int wait) {
  return script("asks your iPhone when Kilo Code asks you.", KiloAdapter::agent, velmoBin, wait, kiloPart);
}

std::string amp(std::string_view velmoBin, int wait) {
  return script("asks your iPhone before Amp runs a command or changes a file.", AmpAdapter::agent, velmoBin, wait,
                ampPart);
}

// Tells apart a file that is not ours from one that cannot be judged: missing or blank text and a
// line naming another agent or tool are notConnected, while text without a usable configuration
// line is unreadable.
AgentLink link(const std::optional<std::string_view>& text, std::string_view agent) {
  // The repaired and trimmed copy serves only this blank test; the search below runs on the text
  // as given.
  if (!text || Text::trimmed(Text::toValidUTF8(*text)).empty()) return AgentLink::notConnected;
  std::optional<std::string_view> line;
  for (std::string_view rest = *text; !rest.empty();) {
    // On a last line without a line feed, end is npos and substr takes all that is left.
    const std::size_t end = rest.find('\n');
    const std::string_view candidate = rest.substr(0, end);
    if (candidate.starts_with(configurationPrefix)) {
      line = candidate.substr(configurationPrefix.size());
      break;
    }
    // This has to come before remove_prefix: npos + 1 wraps to 0, so nothing would be removed and
    // the loop would never end.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (!line) return AgentLink::unreadable;
  const auto configuration = VelmoJSON::tryParse(*line);
  if (!configuration || !configuration->is_object()) return AgentLink::unreadable;
  const auto bin = VelmoJSON::stringValue(*configuration, "bin");
  const auto named = VelmoJSON::stringValue(*configuration, "agent");
  // Only these two keys are needed. The wait is not looked at, so a script written with a
  // different wait still counts as connected.
  if (!bin || !named) return AgentLink::unreadable;
  if (*named != agent) return AgentLink::notConnected;
  // Rebuilds a hook command from the configuration, so plug-ins pass the same test as entries in
  // hook files. With bin "/opt/my tools/velmo" and agent "kilo" it is '/opt/my tools/velmo' hook
  // kilo, where the quotes keep the space inside one word.
  const std::string command = "'" + *bin + "' hook " + std::string(agent);
  return HookFileLayout::isVelmoHook(command, agent) ? AgentLink::connected : AgentLink::notConnected;
}

// The wait passed here is the header's constant of 120 seconds. A name that is neither Kilo Code's
// nor Amp's gets the OpenCode script, whose configuration names OpenCode, so isConnected with an
// unknown name then returns false.
std::string content(std::string_view agent, std::string_view velmoBin) {
  if (agent == KiloAdapter::agent) return kilo(velmoBin, wait);
  if (agent == AmpAdapter::agent) return amp(velmoBin, wait);
  return openCode(velmoBin, wait);
}

// Unreadable is false here just like notConnected. As the check on freshly made content, this also
// turns down a script whose tool path isVelmoHook does not accept.
bool isConnected(std::string_view agent, std::string_view bytes) {
  return link(Text::toValidUTF8(bytes), agent) == AgentLink::connected;
}

}  // namespace velmo::PluginScripts
