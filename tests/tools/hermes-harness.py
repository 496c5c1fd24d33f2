#!/usr/bin/env python3
"""Loads the Hermes plug-in in a plug-in folder the way Hermes does and drives it as Hermes
would: registers it with a stand-in context, then runs the steps read from standard input,
one JSON object a line, and prints one JSON line for each.

    hermes-harness.py PLUGIN_FOLDER < steps

Steps:
    {"hook": NAME, "kwargs": {...}}             calls the hook; prints {"hook": NAME, "returned": VALUE}
    {"approval": {...request}, "kwargs": {...}} fires pre_approval_request with the request's id,
                                                its command and the kwargs, then calls the
                                                transport with the request; prints {"choice": C}
                                                or {"error": EXCEPTION_CLASS}
    {"drain": true}                             waits until the plug-in has tried every post it
                                                queued; prints {"drained": true}
    {"pause": SECONDS}                          stays that long, as Hermes would run on; prints
                                                {"paused": SECONDS}

The first line printed is what the plug-in registered: {"transports": [...], "hooks": [...]}.
Run it with python3 -B, so that the plug-in folder gets no __pycache__.
"""

import dataclasses
import importlib.util
import json
import sys
import time
from pathlib import Path


@dataclasses.dataclass(frozen=True)
class ApprovalDecision:
    request_id: str
    request_digest: str
    choice: str


@dataclasses.dataclass(frozen=True)
class ApprovalRequest:
    """What Hermes hands an approval transport: no session, no folder, no tool."""

    request_id: str = "req-1"
    digest: str = "digest-1"
    command: str = ""
    description: str = ""
    pattern_key: str = ""
    pattern_keys: tuple = ()
    surface: str = "cli"
    timeout_seconds: int = 150
    allowed_choices: tuple = ("once", "deny")
    schema_version: int = 1

    def respond(self, choice):
        # Hermes denies a choice it did not offer.
        if choice not in self.allowed_choices:
            raise ValueError(f"choice {choice!r} was not offered")
        return ApprovalDecision(self.request_id, self.digest, choice)


class Context:
    """The part of Hermes' PluginContext that the plug-in may use."""

    def __init__(self):
        self.transports = {}
        self.hooks = {}

    def register_approval_transport(self, name, present):
        if name in self.transports or name == "builtin":
            raise ValueError(name)
        self.transports[name] = present

    def register_hook(self, name, callback):
        self.hooks.setdefault(name, []).append(callback)

    def fire(self, name, **kwargs):
        # Hermes passes keyword arguments only, and adds its own.
        kwargs.setdefault("telemetry_schema_version", 1)
        results = [callback(**kwargs) for callback in self.hooks.get(name, [])]
        return results[0] if results else None


def load(folder):
    folder = Path(folder)
    spec = importlib.util.spec_from_file_location(
        "hermes_plugins.velmo_dassik", folder / "__init__.py", submodule_search_locations=[str(folder)]
    )
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module
    spec.loader.exec_module(module)
    return module


def main():
    plugin = load(sys.argv[1])
    context = Context()
    plugin.register(context)
    print(json.dumps({"transports": sorted(context.transports), "hooks": sorted(context.hooks)}), flush=True)
    for line in sys.stdin:
        if not line.strip():
            continue
        step = json.loads(line)
        if "hook" in step:
            returned = context.fire(step["hook"], **step.get("kwargs", {}))
            out = {"hook": step["hook"], "returned": returned}
        elif "approval" in step:
            fields = dict(step["approval"])
            for name in ("pattern_keys", "allowed_choices"):
                if name in fields:
                    fields[name] = tuple(fields[name])
            request = ApprovalRequest(**fields)
            context.fire(
                "pre_approval_request",
                request_id=request.request_id,
                command=request.command,
                description=request.description,
                pattern_key=request.pattern_key,
                surface=f"transport:{plugin.NAME}",
                **step.get("kwargs", {}),
            )
            try:
                decision = context.transports[plugin.NAME](request)
                out = {"choice": decision.choice, "request_id": decision.request_id}
            except Exception as error:
                out = {"error": type(error).__name__}
        elif step.get("drain"):
            plugin._poster.join()
            out = {"drained": True}
        elif "pause" in step:
            time.sleep(step["pause"])
            out = {"paused": step["pause"]}
        else:
            out = {"unknown": step}
        print(json.dumps(out), flush=True)


if __name__ == "__main__":
    main()
