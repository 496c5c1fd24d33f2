"""Velmo Dassik for Hermes.

When Hermes needs your approval, the approval transport "velmo-dassik" asks your iPhone or
iPad through the Velmo Dassik hub on this computer; each turn's prompt and reply go to the hub
too, so the phone shows the conversation.

Written by Velmo Dassik's Connect, which replaces this folder on every update. Standard
library only, for Python 3.11 and later. Nothing here may slow Hermes down or break it: with
the hub stopped, its port held by another user's program, or without an answer, the transport
fails at once or when the hub gives up, and Hermes asks you itself (Connect sets the transport's fallback to Hermes' own prompt); the
turn hooks only queue their posts for a thread of their own.
"""

from __future__ import annotations

import collections
import http.client
import json
import logging
import os
import queue
import re
import socket
import sys
import threading
import time
from collections.abc import Mapping

NAME = "velmo-dassik"
AGENT = "hermes"

HOST = "127.0.0.1"
DEFAULT_PORT = 4750
# The hub holds a request for at most this long, and 120 s when Hermes names no timeout.
MAX_WAIT = 600
DEFAULT_WAIT = 120
# The hub gives up this much before Hermes does, so that Hermes still asks you itself.
WAIT_MARGIN = 5
# Beyond the wait, for the hub to answer once it has given up.
ANSWER_GRACE = 15
# A turn's post: the hub answers at once or not at all.
POST_TIMEOUT = 3
# Posts waiting for the hub; more are dropped, so a hub that hangs costs no memory.
MAX_QUEUED_POSTS = 256
# Approvals whose Hermes context is kept until the transport is called.
MAX_PENDING = 64
MAX_REPLY_BYTES = 1 << 20

_TOKEN = re.compile(r"[0-9a-f]{64}")
_PORT = re.compile(r"[+-]?[0-9]+")

log = logging.getLogger(__name__)


class HubUnavailable(ConnectionError):
    """The hub is not running here, or cannot be reached."""


class NoDecision(RuntimeError):
    """The hub answered, but nobody decided in time."""


# Where the hub is: as `velmo` finds it.


def _home() -> str:
    given = os.environ.get("VELMO_HOME")
    if given:
        return given
    return os.path.join(os.path.expanduser("~"), ".velmo")


def _port() -> int:
    text = os.environ.get("VELMO_PORT", "")
    if _PORT.fullmatch(text):
        value = int(text)
        if 1 <= value <= 65535:
            return value
    return DEFAULT_PORT


def _token() -> str | None:
    path = os.path.join(_home(), "token")
    try:
        if os.path.islink(path) or not os.path.isfile(path):
            return None
        with open(path, "rb") as file:
            text = file.read(256).decode("ascii").strip()
    except (OSError, UnicodeDecodeError):
        return None
    return text if _TOKEN.fullmatch(text) else None


# Whose program accepted our connection. While the hub is down, any user of this computer can
# listen on its port; the token and the command go only to a socket of our own, as velmo's do.
# The kernel's tables name the owner of the socket that accepted the connection, the one whose
# addresses mirror ours: it stays its listener's owner's even once that listener has handed the
# port to another.

# Looks at a connection that is not settled yet (half open, say), a millisecond apart.
SETTLE_LOOKS = 20
_TABLES = ("/proc/net/tcp", "/proc/net/tcp6")
_ESTABLISHED = "01"
_CLOSING = {"04", "05", "07", "08", "09", "0B"}
_LISTEN = "0A"


def _table_address(packed: bytes) -> str:
    """An address as the kernel's tables write it: each 32-bit word in the machine's order."""
    if sys.byteorder == "little":
        packed = b"".join(packed[i : i + 4][::-1] for i in range(0, len(packed), 4))
    return packed.hex().upper()


def _table_forms(address: str) -> tuple[str, str]:
    """An IPv4 address as /proc/net/tcp writes it, and mapped, as /proc/net/tcp6 does."""
    packed = socket.inet_aton(address)
    return _table_address(packed), _table_address(bytes(10) + b"\xff\xff" + packed)


def _table_endpoints(address: str, port: int) -> tuple[str, str]:
    return tuple(f"{form}:{port:04X}" for form in _table_forms(address))


def _rows():
    """The rows of both tables, split into fields."""
    for name in _TABLES:
        try:
            with open(name, encoding="ascii") as table:
                next(table, None)
                for line in table:
                    fields = line.split()
                    if len(fields) >= 10:
                        yield fields
        except (OSError, UnicodeDecodeError):
            continue


def _accepted_end(local, peer):
    """(state, uid, inode) of the socket at `peer` whose own peer is `local`; None without one."""
    mirrors = set(zip(_table_endpoints(*peer), _table_endpoints(*local)))
    for fields in _rows():
        if (fields[1], fields[2]) in mirrors:
            try:
                return fields[3], int(fields[7]), int(fields[9])
            except ValueError:
                return None
    return None


def _listeners_ours(peer) -> bool:
    """Whether every listener that a connection to `peer` can reach is ours, and there is one."""
    # Its own address and every address, plain or mapped; and a socket on ::, which may take
    # IPv6 only, but the tables do not say.
    reach = {*_table_endpoints(*peer), *_table_endpoints("0.0.0.0", peer[1]), f"{'0' * 32}:{peer[1]:04X}"}
    found = False
    for fields in _rows():
        if fields[3] != _LISTEN or fields[1] not in reach:
            continue
        try:
            if int(fields[7]) != os.geteuid():
                return False
        except ValueError:
            return False
        found = True
    return found


def _reading(end) -> str:
    """What a row of the accepted end tells: its "owner"; nothing "not yet" (look again); or
    only its "listener" can tell."""
    if end is None:
        return "not yet"
    state, uid, inode = end
    if state == _ESTABLISHED:
        # An older kernel names no owner until a program accepts the connection: uid 0 and no
        # inode, as for a root's. Its listener is still there then, and tells.
        return "owner" if uid or inode else "listener"
    if state in _CLOSING:
        return "owner" if uid or inode else "not yet"
    # Half open, time-wait: no owner to read yet.
    return "not yet"


def _accepted_by_us(connection: socket.socket) -> bool:
    """Whether the socket that accepted the connection is ours; False when it cannot be told."""
    try:
        local = connection.getsockname()[:2]
        peer = connection.getpeername()[:2]
    except OSError:
        return False
    for attempt in range(SETTLE_LOOKS):
        if attempt:
            time.sleep(0.001)
        end = _accepted_end(local, peer)
        reading = _reading(end)
        if reading == "owner":
            return end[1] == os.geteuid()
        if reading == "listener":
            ours = _listeners_ours(peer)
            # Still waiting to be accepted: the listeners were looked at while it waited.
            again = _accepted_end(local, peer)
            if _reading(again) == "owner":
                return again[1] == os.geteuid()
            if _reading(again) == "listener":
                return ours
    return False


class _HubConnection(http.client.HTTPConnection):
    """A connection to the hub's port that is dropped before a byte goes out when the socket that
    accepted it is not ours. Never through a proxy: the hub is on this computer."""

    def connect(self) -> None:
        super().connect()
        if not _accepted_by_us(self.sock):
            self.sock.close()
            self.sock = None
            raise HubUnavailable(f"what listens on {HOST}:{self.port} is not your hub")


def _post(path: str, body: Mapping, timeout: float) -> tuple[int, bytes]:
    """POSTs the JSON body to the hub; raises HubUnavailable when it cannot be reached, or when
    what answers on its port is not known to be ours."""
    token = _token()
    if token is None:
        raise HubUnavailable("Velmo Dassik is not set up here")
    data = json.dumps(body, ensure_ascii=False).encode("utf-8")
    headers = {"Authorization": f"Bearer {token}", "Content-Type": "application/json"}
    connection = _HubConnection(HOST, _port(), timeout=timeout)
    try:
        connection.request("POST", path, body=data, headers=headers)
        response = connection.getresponse()
        return response.status, response.read(MAX_REPLY_BYTES)
    except HubUnavailable:
        raise
    except (OSError, ValueError, http.client.HTTPException) as error:
        raise HubUnavailable(str(error)) from error
    finally:
        connection.close()


# Hermes' session, where a hook or the transport does not say.


def _plugin_session():
    try:
        from hermes_cli import plugin_session  # type: ignore[import-not-found]
    except Exception:
        return None
    return plugin_session


def _session_value(name: str) -> str | None:
    session = _plugin_session()
    try:
        value = getattr(session, name)() if session is not None else None
    except Exception:
        return None
    if isinstance(value, os.PathLike):
        value = os.fspath(value)
    return value if isinstance(value, str) and value else None


def _text(value) -> str | None:
    """A message as text: a string, or the text parts of a list of parts."""
    if isinstance(value, str):
        return value
    if isinstance(value, (list, tuple)):
        parts = []
        for part in value:
            if isinstance(part, str):
                parts.append(part)
            elif isinstance(part, Mapping) and isinstance(part.get("text"), str):
                parts.append(part["text"])
        return "\n".join(parts) if parts else None
    return None


def _string(value) -> str | None:
    return value if isinstance(value, str) and value else None


# The approval transport.


class _Pending:
    """What `pre_approval_request` knows of an approval and its request lacks, by request id."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._items: collections.OrderedDict[str, dict] = collections.OrderedDict()

    def put(self, request_id: str, context: dict) -> None:
        with self._lock:
            self._items[request_id] = context
            self._items.move_to_end(request_id)
            while len(self._items) > MAX_PENDING:
                self._items.popitem(last=False)

    def take(self, request_id) -> dict:
        with self._lock:
            return self._items.pop(request_id, {}) if isinstance(request_id, str) else {}


_pending = _Pending()


def _field(request, name: str):
    if isinstance(request, Mapping):
        return request.get(name)
    return getattr(request, name, None)


def _wait(timeout) -> int:
    """The hub's wait for Hermes' timeout in seconds."""
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)) or timeout != timeout:
        return DEFAULT_WAIT
    return int(max(1, min(MAX_WAIT, timeout - WAIT_MARGIN)))


def permission_hook(request, context: Mapping | None = None) -> dict:
    """The hub's hook JSON for an approval request: a permission request of Hermes' terminal."""
    context = context or {}
    command = _string(_field(request, "command")) or ""
    description = _string(_field(request, "description"))
    pattern_key = _string(_field(request, "pattern_key"))
    tool = "execute_code" if pattern_key == "execute_code" else "terminal"
    tool_input = {"command": command}
    if description:
        tool_input["description"] = description
    hook = {"hook_event_name": "PermissionRequest", "tool_name": tool, "tool_input": tool_input}
    session = _string(context.get("session_id")) or _session_value("session_key")
    if session:
        hook["session_id"] = session
    cwd = _string(context.get("cwd"))
    if cwd:
        hook["cwd"] = cwd
    allowed = _field(request, "allowed_choices") or ()
    if "always" in allowed and tool == "terminal":
        # What "always" adds to Hermes' allowlist: the patterns the command matched.
        keys = [key for key in (_field(request, "pattern_keys") or ()) if _string(key)] or (
            [pattern_key] if pattern_key else []
        )
        if keys:
            hook["permission_suggestions"] = [
                {
                    "type": "addRules",
                    "behavior": "allow",
                    "destination": "userSettings",
                    "rules": [{"toolName": "terminal", "ruleContent": key} for key in keys],
                }
            ]
    return hook


def choice_for(reply: bytes, allowed) -> str:
    """The offered choice that the hub's reply stands for; NoDecision when it decides nothing."""
    try:
        answer = json.loads(reply.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        raise NoDecision("unreadable answer") from None
    output = answer.get("hookSpecificOutput") if isinstance(answer, dict) else None
    decision = output.get("decision") if isinstance(output, dict) else None
    behavior = decision.get("behavior") if isinstance(decision, dict) else None
    allowed = tuple(allowed or ())
    if behavior == "deny" and "deny" in allowed:
        return "deny"
    if behavior == "allow":
        if decision.get("updatedPermissions") and "always" in allowed:
            return "always"
        if "once" in allowed:
            return "once"
    raise NoDecision("no decision")


def present(request):
    """Hermes' approval transport: asks the phone and answers with the choice made there."""
    context = _pending.take(_field(request, "request_id"))
    hook = permission_hook(request, context)
    wait = _wait(_field(request, "timeout_seconds"))
    status, reply = _post(f"/v1/hooks/{AGENT}?wait={wait}", hook, wait + ANSWER_GRACE)
    if status != 200:
        raise NoDecision(f"the hub answered {status}")
    choice = choice_for(reply, _field(request, "allowed_choices") or ("once", "deny"))
    respond = getattr(request, "respond", None)
    return respond(choice) if callable(respond) else choice


def remember_approval(**kwargs) -> None:
    """pre_approval_request: keeps the approval's session and folder for the transport."""
    request_id = _string(kwargs.get("request_id"))
    if request_id is None:
        return
    session = _string(kwargs.get("session_id")) or _string(kwargs.get("session_key")) or _session_value("session_key")
    context = {"session_id": session, "cwd": _session_value("session_cwd")}
    _pending.put(request_id, context)


# The turn hooks: each queues one post and returns.


class _Poster:
    """Sends the turns' posts one after the other, in the order of the turns, on its own thread."""

    def __init__(self) -> None:
        self._queue: queue.Queue[tuple[str, dict]] = queue.Queue(MAX_QUEUED_POSTS)
        self._lock = threading.Lock()
        self._thread: threading.Thread | None = None

    def post(self, path: str, body: dict) -> None:
        try:
            self._queue.put_nowait((path, body))
        except queue.Full:
            return
        with self._lock:
            if self._thread is None:
                self._thread = threading.Thread(target=self._run, name=f"{NAME} posts", daemon=True)
                self._thread.start()

    def _run(self) -> None:
        while True:
            path, body = self._queue.get()
            try:
                _post(path, body, POST_TIMEOUT)
            except Exception:
                pass
            finally:
                self._queue.task_done()

    def join(self) -> None:
        """Waits until every queued post has been tried."""
        self._queue.join()


_poster = _Poster()


def _turn(kwargs: Mapping) -> dict | None:
    session = _string(kwargs.get("session_id"))
    if session is None:
        return None
    record = {"agent": AGENT, "sessionID": session}
    turn = _string(kwargs.get("turn_id"))
    if turn:
        record["turnID"] = turn
    return record


def on_pre_llm_call(**kwargs) -> None:
    """A turn begins: its prompt, which also shows the session working."""
    record = _turn(kwargs)
    user = _text(kwargs.get("user_message"))
    if record is None or user is None:
        return None
    record["user"] = user
    _poster.post("/v1/messages", record)
    return None


def on_post_llm_call(**kwargs) -> None:
    """A turn ended with a reply: the reply, with the prompt again in case its post was lost."""
    record = _turn(kwargs)
    reply = _text(kwargs.get("assistant_response"))
    if record is None or reply is None:
        return None
    user = _text(kwargs.get("user_message"))
    if user is not None:
        record["user"] = user
    record["text"] = reply
    cwd = _session_value("session_cwd")
    if cwd:
        record["cwd"] = cwd
    _poster.post("/v1/messages", record)
    return None


def on_session_end(**kwargs) -> None:
    """Any turn ended: how, when it was cut short; else the session is done."""
    record = _turn(kwargs)
    if record is None:
        return None
    outcome = "interrupted" if kwargs.get("interrupted") is True else "failed" if kwargs.get("failed") is True else None
    if outcome:
        record["outcome"] = outcome
        _poster.post("/v1/messages", record)
    else:
        _poster.post("/v1/activity", {"agent": AGENT, "sessionID": record["sessionID"], "state": "done"})
    return None


HOOKS = {
    "pre_approval_request": remember_approval,
    "pre_llm_call": on_pre_llm_call,
    "post_llm_call": on_post_llm_call,
    "on_session_end": on_session_end,
}


def register(ctx) -> None:
    """Hermes' entry point. Each part that this Hermes lacks is left out."""
    if hasattr(ctx, "register_approval_transport"):
        try:
            ctx.register_approval_transport(NAME, present)
        except Exception:
            log.warning("%s: the approval transport could not be registered", NAME, exc_info=True)
    if hasattr(ctx, "register_hook"):
        for name, callback in HOOKS.items():
            try:
                ctx.register_hook(name, callback)
            except Exception:
                log.warning("%s: the hook %s could not be registered", NAME, name, exc_info=True)
