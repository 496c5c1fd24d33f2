#!/usr/bin/env python3
"""A stand-in for the cloud's web services, for tests: the private database of one container
over HTTPS on loopback, written from shared/cloud/web-services.md.

It keeps zones, records, change feeds and subscriptions in memory, takes each web auth token
for one round trip (an old token is refused) and gives the next one in the response field
X-Apple-CloudKit-Web-Auth-Token, answers AUTHENTICATION_REQUIRED with a sign-in page of its
own, serves pages of changes with opaque sync tokens, and answers a sync token it does not
know with BAD_REQUEST.

It is as strict about field types as the service may be: every field it answers with carries
its type; a field written without one gets the type its JSON shows (a string STRING, a whole
number INT64, another number DOUBLE), so base64 written bare is text and a date a number; the
schema of each record type's fields is learnt from the first write of the field (or declared
up front, as the phone app or the dashboard would have made it), and a later write of another
type, or a value that is not of its type, is that record's BAD_REQUEST.

Tests steer it under /_fake/ (no tokens there):

  POST /_fake/tokens        a new web auth token: {"token": ...}; with {"user": {...}} it is that
                            user's, which users/current then answers (else {"userRecordName": "_fakeuser"})
  POST /_fake/revoke        forgets every token, as a sign-out elsewhere would
  GET  /_fake/subscriptions the subscriptions as saved: {"subscriptions": [...]}, by id
  POST /_fake/fail          {"operation": "records/modify", "status": 429, "body": {...}, "count": 1}:
                            the next requests of that operation answer so
  POST /_fake/reset-zone    {"zone": "velmo"}: the zone deleted and made again, empty, as the
                            user or another device may do; its old sync tokens are refused
  POST /_fake/item-fail     {"name": "r1", "error": {...}}: the next result for that record
                            or subscription is that error
  GET  /_fake/signin        the sign-in page: sends the browser to the callback with a new token
  GET  /_fake/stats         {"refused": requests with a spent token, "issued": tokens made,
                            "early": requests sent inside a wait it asked for,
                            "throttled": [{"operation": ..., "at": seconds since it started}, ...],
                            "requests": [{"operation": ..., "operations": n}, ...]}
  GET  /_fake/zone          {"records": {name: {"type": ..., "fields": {key: {"value", "type"}}}},
                            "schema": {"Type.key": type}}: the zone "velmo" as stored

It prints "port N" on its first line once it listens.
"""

import argparse
import base64
import json
import math
import secrets
import ssl
import sys
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import quote, unquote_plus, urlsplit

# The schema of our record types, as the phone app or the dashboard declares it.
DECLARED = {
    ("VelmoAlert", "agent"): "STRING",
    ("VelmoAlert", "kind"): "STRING",
    ("VelmoAlert", "label"): "STRING",
    ("VelmoAlert", "createdAt"): "TIMESTAMP",
    ("VelmoAlert", "sealed"): "BYTES",
    ("VelmoReply", "keyID"): "STRING",
    ("VelmoReply", "sealed"): "BYTES",
}
UNLISTED_KEYS = ("titleLocalizationKey", "titleLocalizationArgs", "shouldSendMutableContent")
TYPES = ("STRING", "BYTES", "TIMESTAMP", "INT64", "DOUBLE")


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def inferred_type(value):
    """The type of a value written without one, as its JSON shows it."""
    if isinstance(value, str):
        return "STRING"
    if isinstance(value, int) and not isinstance(value, bool):
        return "INT64"
    if is_number(value):
        return "DOUBLE"
    return None


def holds(kind, value):
    if kind == "STRING":
        return isinstance(value, str)
    if kind == "BYTES":
        if not isinstance(value, str) or len(value) % 4:
            return False
        try:
            base64.b64decode(value, validate=True)
        except ValueError:
            return False
        return True
    if kind in ("TIMESTAMP", "INT64"):
        return isinstance(value, int) and not isinstance(value, bool)
    return is_number(value)


class Failure(Exception):
    def __init__(self, status, code, reason, **extra):
        super().__init__(reason)
        self.status, self.body = status, dict(uuid=str(uuid.uuid4()), serverErrorCode=code, reason=reason, **extra)


def error_entry(code, reason, **keys):
    return dict(keys, serverErrorCode=code, reason=reason, uuid=str(uuid.uuid4()))


class Zone:
    def __init__(self, generation):
        self.generation, self.last, self.records = generation, 0, {}


class Service:
    def __init__(self, options):
        self.options = options
        self.lock = threading.Lock()
        self.tokens, self.spent = set(), set()
        self.users, self.caller = {}, None  # whose each token is; the user of the request under way
        self.zones, self.subscriptions = {}, {}
        self.generations = 0
        self.failures, self.item_failures = [], {}
        self.refused, self.issued, self.early, self.requests = 0, 0, 0, []
        self.port = 0
        # (record type, field) -> type, learnt from first writes unless declared.
        self.schema = dict(DECLARED) if options.declared_schema else {}
        self.schema.update(options.schema)
        self.calls = 0
        self.wait_until = 0.0
        self.started, self.throttled = time.monotonic(), []
        if options.load:
            self.load(options.load)

    def load(self, path):
        """Zones, records and the schema as an earlier build left them."""
        with open(path) as source:
            state = json.load(source)
        for key, kind in state.get("schema", {}).items():
            record_type, field = key.split(".", 1)
            self.schema[(record_type, field)] = kind
        for zone_name, zone_state in state.get("zones", {}).items():
            self.generations += 1
            zone = self.zones[zone_name] = Zone(self.generations)
            for record_name, record in zone_state.get("records", {}).items():
                zone.last += 1
                zone.records[record_name] = {"type": record["type"], "fields": record["fields"],
                                             "change": zone.last, "deleted": False}

    # --- tokens

    def new_token(self, user=None):
        self.issued += 1
        # Base64-like, with the characters a query must escape.
        token = "T+/" + base64.b64encode(secrets.token_bytes(25)).decode()
        self.tokens.add(token)
        self.users[token] = user or {"userRecordName": "_fakeuser"}
        return token

    def redirect(self):
        return f"https://localhost:{self.port}/_fake/signin"

    def spend(self, token):
        """The token of a request that needs the user; the next one, or None to keep it."""
        if token is None or token not in self.tokens:
            if token in self.spent:
                self.refused += 1
            raise Failure(421, "AUTHENTICATION_REQUIRED", "sign in", redirectURL=self.redirect())
        self.caller = self.users[token]
        if self.options.rotation == "none":
            return None
        self.tokens.discard(token)
        self.spent.add(token)
        return self.new_token(self.caller)

    def throttle(self):
        """The wait this request is told to keep, if any: every throttle_every-th request asks
        for retry_after seconds, and one sent before such a wait has passed for what is left."""
        now = time.monotonic()
        if now < self.wait_until:
            self.early += 1
            return max(1, math.ceil(self.wait_until - now))
        self.calls += 1
        every = self.options.throttle_every
        if every and self.calls % every == 0:
            self.wait_until = now + self.options.retry_after
            return self.options.retry_after
        return None

    # --- sync tokens

    @staticmethod
    def sync_token(zone_name, zone, change):
        text = json.dumps({"z": zone_name, "g": zone.generation, "c": change}, sort_keys=True)
        return base64.b64encode(text.encode()).decode()

    def position(self, zone_name, zone, token):
        if token is None:
            return 0
        try:
            read = json.loads(base64.b64decode(token, validate=True))
            if read["z"] == zone_name and read["g"] == zone.generation and 0 <= read["c"] <= zone.last:
                return read["c"]
        except (ValueError, KeyError, TypeError):
            pass
        raise Failure(400, "BAD_REQUEST", "unknown sync token")

    # --- records

    def record_dict(self, name, stored, desired=None):
        fields = {}
        for key, field in stored["fields"].items():
            if desired is not None and key not in desired:
                continue
            fields[key] = {"value": field["value"]} if self.options.omit_types else dict(field)
        return {"recordName": name, "recordType": stored["type"], "recordChangeTag": "c%d" % stored["change"],
                "fields": fields}

    def typed_fields(self, record_type, fields):
        """The fields as stored, each with its type; else the reason for the record's BAD_REQUEST.
        The schema learns a field's type only once the whole record is taken."""
        out, learnt = {}, {}
        for key, field in fields.items():
            value, given = field["value"], field.get("type")
            if given is not None and given not in TYPES:
                return None, "unknown type %r of field %s" % (given, key)
            kind = given or inferred_type(value)
            expected = self.schema.get((record_type, key))
            if expected and kind != expected:
                return None, "Invalid value for field %s, expected type %s" % (key, expected)
            if kind is None or not holds(kind, value):
                return None, "Invalid value for field %s, expected type %s" % (key, kind)
            out[key] = {"value": value, "type": kind}
            learnt[(record_type, key)] = kind
        self.schema.update(learnt)
        return out, None

    def take_item_failure(self, name):
        queue = self.item_failures.get(name)
        return queue.pop(0) if queue else None

    def zone_of(self, body):
        zone_id = body.get("zoneID")
        if not isinstance(zone_id, dict) or not isinstance(zone_id.get("zoneName"), str):
            raise Failure(400, "BAD_REQUEST", "no zoneID")
        return zone_id["zoneName"]

    # --- operations

    def zones_modify(self, body):
        operations = body.get("operations")
        if not isinstance(operations, list):
            raise Failure(400, "BAD_REQUEST", "no operations")
        names = [op.get("zone", {}).get("zoneID", {}).get("zoneName") for op in operations]
        if len(set(names)) != len(names):
            raise Failure(400, "BAD_REQUEST", "one operation per zone")
        out = []
        for op, name in zip(operations, names):
            kind = op.get("operationType")
            if kind == "create":
                if name in self.zones:
                    out.append(error_entry("EXISTS", "zone exists", zoneID={"zoneName": name}))
                    continue
                self.generations += 1
                self.zones[name] = Zone(self.generations)
            elif kind == "delete":
                if name not in self.zones:
                    out.append(error_entry("ZONE_NOT_FOUND", "zone not found", zoneID={"zoneName": name}))
                    continue
                del self.zones[name]
                for sid in [s for s, sub in self.subscriptions.items() if sub["zoneID"]["zoneName"] == name]:
                    del self.subscriptions[sid]
            else:
                raise Failure(400, "BAD_REQUEST", "operationType")
            out.append({"zoneID": {"zoneName": name, "ownerRecordName": "_fakeuser"}, "atomic": True,
                        "syncToken": "Z%d" % self.generations})
        return {"zones": out}

    def records_modify(self, body):
        name = self.zone_of(body)
        if body.get("atomic") is not False:
            raise Failure(400, "BAD_REQUEST", "atomic must be false here")
        operations = body.get("operations")
        if not isinstance(operations, list) or len(operations) > 200:
            raise Failure(400, "BAD_REQUEST", "at most 200 operations")
        names = [op.get("record", {}).get("recordName") for op in operations]
        if len(set(names)) != len(names):
            raise Failure(400, "BAD_REQUEST", "one operation per record")
        zone = self.zones.get(name)
        if zone is None and self.options.missing_zone_request:
            raise Failure(404, "ZONE_NOT_FOUND", "zone not found")
        out = []
        for op, record_name in zip(operations, names):
            failure = self.take_item_failure(record_name)
            if failure:
                out.append(dict(failure, recordName=record_name))
                continue
            if zone is None:
                out.append(error_entry("ZONE_NOT_FOUND", "zone not found", recordName=record_name))
                continue
            record = op.get("record", {})
            kind = op.get("operationType")
            if kind == "forceReplace":
                fields = record.get("fields", {})
                if not isinstance(record.get("recordType"), str) or not isinstance(fields, dict):
                    raise Failure(400, "BAD_REQUEST", "record")
                if any(not isinstance(f, dict) or "value" not in f for f in fields.values()):
                    raise Failure(400, "BAD_REQUEST", "field without a value")
                typed, problem = self.typed_fields(record["recordType"], fields)
                if problem:
                    out.append(error_entry("BAD_REQUEST", problem, recordName=record_name))
                    continue
                zone.last += 1
                stored = {"type": record["recordType"], "fields": typed, "change": zone.last, "deleted": False}
                zone.records[record_name] = stored
                out.append(self.record_dict(record_name, stored))
            elif kind == "forceDelete":
                stored = zone.records.get(record_name)
                if stored is None or stored["deleted"]:
                    out.append(error_entry("NOT_FOUND", "record not found", recordName=record_name))
                    continue
                zone.last += 1
                stored.update(fields={}, change=zone.last, deleted=True)
                out.append({"recordName": record_name, "deleted": True})
            else:
                raise Failure(400, "BAD_REQUEST", "only forced operations here")
        return {"records": out}

    def page(self, name, request):
        zone = self.zones.get(name)
        if zone is None:
            raise Failure(404, "ZONE_NOT_FOUND", "zone not found")
        after = self.position(name, zone, request.get("syncToken"))
        limit = min(int(request.get("resultsLimit") or 200), 200, self.options.page_size)
        desired = request.get("desiredKeys")
        newer = sorted(((r["change"], n, r) for n, r in zone.records.items() if r["change"] > after),
                       key=lambda item: item[0])
        more = len(newer) > limit
        newer = newer[:limit]
        last = newer[-1][0] if more else zone.last
        records = []
        for _, record_name, stored in newer:
            failure = self.take_item_failure(record_name)
            if failure:
                records.append(dict(failure, recordName=record_name))
            elif stored["deleted"]:
                records.append({"recordName": record_name, "recordType": stored["type"], "deleted": True})
            else:
                records.append(self.record_dict(record_name, stored, desired))
        page = {"records": records, "syncToken": self.sync_token(name, zone, last), "moreComing": more}
        if self.options.reverse:
            page["records"].reverse()
            page["reverse"] = True
        return page

    def records_changes(self, body):
        if self.options.no_records_changes:
            raise Failure(404, "NOT_FOUND", "no such endpoint")
        return self.page(self.zone_of(body), body)

    def changes_zone(self, body):
        out = []
        for request in body.get("zones", []):
            name = self.zone_of(request)
            try:
                out.append(dict(self.page(name, request), zoneID={"zoneName": name}))
            except Failure as failure:
                out.append(dict(failure.body, zoneID={"zoneName": name}))
        return {"zones": out}

    def subscriptions_modify(self, body):
        out = []
        for op in body.get("operations", []):
            subscription = op.get("subscription", {})
            sid = subscription.get("subscriptionID")
            failure = self.take_item_failure(sid)
            if failure:
                out.append(dict(failure, subscriptionID=sid))
                continue
            zone = subscription.get("zoneID", {}).get("zoneName")
            kind = op.get("operationType")
            info = subscription.get("notificationInfo", {})
            if self.options.refuse_unlisted_keys and any(key in info for key in UNLISTED_KEYS):
                out.append(error_entry("BAD_REQUEST", "unknown notification key", subscriptionID=sid))
            elif zone not in self.zones:
                out.append(error_entry("ZONE_NOT_FOUND", "zone not found", subscriptionID=sid))
            elif kind == "create" and sid in self.subscriptions:
                out.append(error_entry("EXISTS", "subscription exists", subscriptionID=sid))
            elif kind == "update" and sid not in self.subscriptions:
                out.append(error_entry("NOT_FOUND", "no such subscription", subscriptionID=sid))
            elif kind in ("create", "update"):
                self.subscriptions[sid] = subscription
                out.append(subscription)
            else:
                raise Failure(400, "BAD_REQUEST", "operationType")
        return {"subscriptions": out}


def query_of(url):
    out = {}
    for pair in urlsplit(url).query.split("&"):
        if "=" in pair:
            key, value = pair.split("=", 1)
            # As a form decodes it: a "+" that the client did not escape turns into a space.
            out[unquote_plus(key)] = unquote_plus(value)
    return out


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    service = None

    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=()):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        data = self.rfile.read(length) if length else b""
        if not data:
            return {}
        try:
            parsed = json.loads(data)
        except ValueError:
            raise Failure(400, "BAD_REQUEST", "not JSON")
        if not isinstance(parsed, dict):
            raise Failure(400, "BAD_REQUEST", "not an object")
        return parsed

    def do_GET(self):
        self.handle_request("GET")

    def do_POST(self):
        self.handle_request("POST")

    def handle_request(self, method):
        service = self.service
        path = urlsplit(self.path).path
        try:
            with service.lock:
                if path.startswith("/_fake/"):
                    return self.steer(method, path[len("/_fake/"):])
                self.serve(method, path)
        except Failure as failure:
            self.answer(failure.status, failure.body)
        except Exception as error:  # a fault of the fake: the service's own internal error
            self.answer(500, {"serverErrorCode": "INTERNAL_ERROR", "reason": repr(error)})

    def serve(self, method, path):
        service, options = self.service, self.service.options
        parts = path.split("/")
        if len(parts) < 7 or parts[1] != "database" or parts[2] != "1":
            raise Failure(404, "NOT_FOUND", "no such path")
        container, environment, database = parts[3], parts[4], parts[5]
        operation = "/".join(parts[6:])
        if container != options.container or environment != options.environment:
            raise Failure(400, "BAD_REQUEST", "unknown container or environment")
        query = query_of(self.path)
        if query.get("ckAPIToken") != options.api_token:
            raise Failure(401, "AUTHENTICATION_FAILED", "bad API token")
        body = self.body() if method == "POST" else {}
        next_token = service.spend(query.get("ckWebAuthToken"))
        headers = []
        if next_token and options.rotation == "header":
            headers.append(("X-Apple-CloudKit-Web-Auth-Token", next_token))
        service.requests.append({"operation": operation, "operations": len(body.get("operations", []))})
        try:
            wait = service.throttle() if database == "private" else None
            if wait:
                service.throttled.append({"operation": operation, "at": round(time.monotonic() - service.started, 3)})
                raise Failure(429, "THROTTLED", "throttled", retryAfter=wait)
            for failure in service.failures:
                if failure["operation"] == operation and failure["count"] > 0:
                    failure["count"] -= 1
                    status, answer = failure["status"], failure["body"]
                    break
            else:
                status, answer = 200, self.operate(method, database, operation, body)
        except Failure as failure:
            status, answer = failure.status, failure.body
        if next_token and options.rotation == "body":
            answer = dict(answer, ckWebAuthToken=next_token)
        self.answer(status, answer, headers)

    def operate(self, method, database, operation, body):
        service = self.service
        if (method, database, operation) == ("GET", "public", "users/current"):
            return dict(service.caller)
        routes = {
            "zones/modify": service.zones_modify,
            "records/modify": service.records_modify,
            "records/changes": service.records_changes,
            "changes/zone": service.changes_zone,
            "subscriptions/modify": service.subscriptions_modify,
        }
        if method != "POST" or database != "private" or operation not in routes:
            raise Failure(404, "NOT_FOUND", "no such operation")
        return routes[operation](body)

    def steer(self, method, what):
        service = self.service
        if what == "tokens" and method == "POST":
            return self.answer(200, {"token": service.new_token(self.body().get("user"))})
        if what == "revoke" and method == "POST":
            service.spent |= service.tokens
            service.tokens.clear()
            return self.answer(200, {})
        if what == "subscriptions":
            return self.answer(200, {"subscriptions": [service.subscriptions[s] for s in sorted(service.subscriptions)]})
        if what == "fail" and method == "POST":
            body = self.body()
            service.failures.append({"operation": body["operation"], "status": body["status"],
                                     "body": body.get("body", {}), "count": body.get("count", 1)})
            return self.answer(200, {})
        if what == "reset-zone" and method == "POST":
            name = self.body().get("zone", "velmo")
            service.generations += 1
            service.zones[name] = Zone(service.generations)
            return self.answer(200, {})
        if what == "item-fail" and method == "POST":
            body = self.body()
            service.item_failures.setdefault(body["name"], []).append(body["error"])
            return self.answer(200, {})
        if what.startswith("signin"):
            token = quote(service.new_token(), safe="")
            self.send_response(302)
            self.send_header("Location", f"{service.options.callback}?ckWebAuthToken={token}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return None
        if what == "stats":
            return self.answer(200, {"refused": service.refused, "issued": service.issued, "early": service.early,
                                     "throttled": service.throttled, "requests": service.requests})
        if what == "zone":
            zone = service.zones.get("velmo")
            records = {} if zone is None else {name: {"type": r["type"], "fields": r["fields"]}
                                                for name, r in zone.records.items() if not r["deleted"]}
            return self.answer(200, {"records": records,
                                     "schema": {"%s.%s" % key: kind for key, kind in sorted(service.schema.items())}})
        raise Failure(404, "NOT_FOUND", "no such steering")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--container", default="iCloud.dev.velmo.local")
    parser.add_argument("--environment", default="development")
    parser.add_argument("--api-token", default="fake-api-token")
    parser.add_argument("--page-size", type=int, default=200)
    parser.add_argument("--callback", default="http://127.0.0.1:4752/ckauth")
    parser.add_argument("--rotation", choices=("header", "body", "none"), default="header",
                        help="where the next token goes, or none: tokens are not spent")
    parser.add_argument("--reverse", action="store_true", help="pages newest first, saying so")
    parser.add_argument("--omit-types", action="store_true", help="fields without their type")
    parser.add_argument("--no-records-changes", action="store_true", help="only changes/zone serves changes")
    parser.add_argument("--missing-zone-request", action="store_true",
                        help="records/modify of a missing zone fails as a whole")
    parser.add_argument("--refuse-unlisted-keys", action="store_true",
                        help="subscriptions with the title's keys or mutable content are refused")
    parser.add_argument("--declared-schema", action="store_true",
                        help="our record types' fields declared before any write, as the phone app makes them")
    parser.add_argument("--field", action="append", default=[], metavar="TYPE.KEY=KIND",
                        help="a field declared before any write")
    parser.add_argument("--load", metavar="FILE", help="zones, records and schema to start with (JSON)")
    parser.add_argument("--throttle-every", type=int, default=0, metavar="N",
                        help="every N-th request answers THROTTLED")
    parser.add_argument("--retry-after", type=int, default=1, metavar="S", help="the wait THROTTLED asks for")
    options = parser.parse_args()
    options.schema = {}
    for entry in options.field:
        key, kind = entry.split("=", 1)
        record_type, field = key.split(".", 1)
        options.schema[(record_type, field)] = kind

    service = Service(options)
    Handler.service = service
    server = ThreadingHTTPServer(("127.0.0.1", options.port), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    context.set_alpn_protocols(["http/1.1"])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    service.port = server.server_address[1]
    print(f"port {service.port}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
