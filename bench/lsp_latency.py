#!/usr/bin/env python3
"""Diagnostic latency of `qlt --lsp`: the time from a didChange written to
the server's standard input to the whole publishDiagnostics of that version
read from its standard output, as an editor sees it.

    bench/lsp_latency.py [--qlt PATH] [--corpus DIR] [--edits N] [--debounce MS]

For each text (the novel's first 100 KB and first 1 MB in UTF-8, each cut at
a line end, and the whole novel in UTF-8, 3 MB) it opens the document, waits for its first
diagnostics, then makes N edits one after the other, each waited for:
a word typed into a line in the middle of the text, then taken out again,
so that the text stays the same size. It prints the median, the 90th
percentile and the extremes of the latencies, with the debounce the server
was given (its default is 20 ms), and how many diagnostics a check gave.
Meanwhile a second thread sends a codeAction request every 5 ms, as an
editor asks when the cursor moves, and the times to their answers show
whether the checks and their publishing make the editor wait. Last, a
burst: 200 changes written as fast as the pipe takes them, and the time from
the last one to its diagnostics, with how many checks were published on the
way.
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PUBLISH = b'{"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"diagnostics":'
TAIL = re.compile(rb'"uri":("(?:[^"\\]|\\.)*"),"version":(\d+)\}\}$')


class Session:
    def __init__(self, qlt, debounce):
        self.proc = subprocess.Popen([qlt, "--lsp"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, bufsize=0)
        # A bytearray grows in place: a diagnostics message of megabytes
        # comes in many reads, each of which would copy an immutable buffer.
        self.buffer = bytearray()
        self.next_id = 1
        self.lock = threading.Lock()
        options = {} if debounce is None else {"qlt": {"debounceMs": debounce}}
        self.request("initialize", {
            "capabilities": {"general": {"positionEncodings": ["utf-8"]}},
            "initializationOptions": options})
        self.notify("initialized", {})

    def send(self, message):
        with self.lock:
            self.send_unlocked(message)

    def send_unlocked(self, message):
        body = json.dumps(message, ensure_ascii=False).encode()
        self.proc.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)

    def notify(self, method, params):
        self.send({"jsonrpc": "2.0", "method": method, "params": params})

    def request(self, method, params):
        with self.lock:
            ident = self.next_id
            self.next_id += 1
            self.send_unlocked({"jsonrpc": "2.0", "id": ident, "method": method, "params": params})
        while True:
            _, message = self.read()
            if message.get("id") == ident and "method" not in message:
                return message

    def _fill(self):
        chunk = os.read(self.proc.stdout.fileno(), 1 << 20)
        if not chunk:
            raise RuntimeError("the server ended")
        self.buffer += chunk

    def read(self):
        """The next message, and the moment its last byte was read."""
        while (end := self.buffer.find(b"\r\n\r\n")) < 0:
            self._fill()
        length = int(bytes(self.buffer[:end]).split(b":")[1])
        start = end + 4
        while len(self.buffer) < start + length:
            self._fill()
        arrived = time.perf_counter()
        body = bytes(self.buffer[start:start + length])
        del self.buffer[:start + length]
        # A large publishDiagnostics is only looked at, not parsed: the
        # reader must go on reading, so that a reply behind it is timed when
        # the server wrote it and not when this client had parsed a
        # megabyte. The server writes the keys in order, "version" last.
        if length > 65536 and body.startswith(PUBLISH):
            tail = TAIL.search(body[-512:])
            return arrived, {"method": "textDocument/publishDiagnostics",
                             "params": {"uri": json.loads(tail.group(1)),
                                        "version": int(tail.group(2)),
                                        "count": body.count(b'"severity":')}}
        return arrived, json.loads(body)

    def diagnostics(self, uri, version, answered=None):
        """The moment the diagnostics of `version` arrived, and how many; those
        of earlier versions are passed over. The moment each reply arrives
        goes into `answered`, by its id."""
        while True:
            arrived, message = self.read()
            if "id" in message and "method" not in message and answered is not None:
                with self.lock:
                    answered[message["id"]] = arrived
            if message.get("method") != "textDocument/publishDiagnostics":
                continue
            params = message["params"]
            if params["uri"] == uri and params.get("version") == version:
                return arrived, params.get("count", len(params.get("diagnostics", [])))

    def close(self):
        self.request("shutdown", None)
        self.notify("exit", None)
        self.proc.stdin.close()
        self.proc.wait()


def utf8_text(corpus, limit):
    raw = open(os.path.join(corpus, "tolstoy_anna_karenina.txt"), "rb").read()
    text = raw.decode("cp866").replace("\r\n", "\n")
    if limit is not None:
        encoded = text.encode()[:limit]
        text = encoded[:encoded.rfind(b"\n") + 1].decode()
    return text


def measure(qlt, debounce, name, text, edits):
    session = Session(qlt, debounce)
    uri = "file:///bench/" + name
    lines = text.split("\n")
    middle = len(lines) // 2
    started = time.perf_counter()
    session.notify("textDocument/didOpen", {"textDocument": {
        "uri": uri, "languageId": "plaintext", "version": 1, "text": text}})
    arrived, count = session.diagnostics(uri, 1)
    opened = arrived - started
    latencies = []
    version = 1
    # Requests all along, every 5 ms, as an editor asks for code actions
    # while the cursor moves: how long the editor waits for each answer
    # while the checks run and their diagnostics are published.
    asked, answered = {}, {}
    asking = threading.Event()

    def ask():
        while not asking.wait(0.005):
            with session.lock:
                ident = session.next_id
                session.next_id += 1
                asked[ident] = time.perf_counter()
                session.send_unlocked({
                    "jsonrpc": "2.0", "id": ident, "method": "textDocument/codeAction",
                    "params": {"textDocument": {"uri": uri},
                               "range": {"start": {"line": 0, "character": 0},
                                         "end": {"line": 0, "character": 0}},
                               "context": {"diagnostics": []}}})
    asker = threading.Thread(target=ask)
    asker.start()
    word = "слово "
    for i in range(edits):
        version += 1
        if i % 2 == 0:
            change = {"range": {"start": {"line": middle, "character": 0},
                                "end": {"line": middle, "character": 0}}, "text": word}
        else:
            change = {"range": {"start": {"line": middle, "character": 0},
                                "end": {"line": middle, "character": len(word.encode())}},
                      "text": ""}
        sent = time.perf_counter()
        session.notify("textDocument/didChange", {
            "textDocument": {"uri": uri, "version": version}, "contentChanges": [change]})
        arrived, count = session.diagnostics(uri, version, answered)
        latencies.append((arrived - sent) * 1000)
    asking.set()
    asker.join()
    with session.lock:
        replies = [(answered[i] - asked[i]) * 1000 for i in asked if i in answered]

    # A burst: every change a keystroke, written without waiting.
    burst = 200
    for i in range(burst):
        version += 1
        session.notify("textDocument/didChange", {
            "textDocument": {"uri": uri, "version": version},
            "contentChanges": [{"range": {"start": {"line": middle, "character": 0},
                                          "end": {"line": middle, "character": 0}},
                                "text": "ы"}]})
    last = time.perf_counter()
    published = 0
    while True:
        arrived, message = session.read()
        if message.get("method") != "textDocument/publishDiagnostics":
            continue
        published += 1
        if message["params"].get("version") == version:
            break
    session.close()

    latencies.sort()
    p90 = latencies[min(len(latencies) - 1, int(len(latencies) * 0.9))]
    print(f"{name}: {len(text.encode())} bytes, {count} diagnostics, first check "
          f"{opened * 1000:.1f} ms")
    print(f"  {edits} edits, debounce {'default' if debounce is None else str(debounce) + ' ms'}:"
          f" median {statistics.median(latencies):.1f} ms, p90 {p90:.1f} ms,"
          f" min {latencies[0]:.1f} ms, max {latencies[-1]:.1f} ms")
    replies.sort()
    print(f"  {len(replies)} requests during the edits answered in: median"
          f" {statistics.median(replies):.1f} ms, p99 {replies[int(len(replies) * 0.99)]:.1f} ms,"
          f" max {replies[-1]:.1f} ms")
    print(f"  burst of {burst} changes: last one's diagnostics {(arrived - last) * 1000:.1f} ms"
          f" after it was written; {published} publishes on the way")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--qlt", default=os.path.join(ROOT, "build", "bench", "src", "qlt"))
    parser.add_argument("--corpus", default=os.environ.get(
        "QLT_CORPUS_DIR", os.path.join(ROOT, "..", "shared", "corpus")))
    parser.add_argument("--edits", type=int, default=50)
    parser.add_argument("--debounce", type=int, default=None,
                        help="debounceMs for the server (default: the server's own)")
    args = parser.parse_args()
    if not os.path.isfile(os.path.join(args.corpus, "tolstoy_anna_karenina.txt")):
        sys.exit(f"lsp_latency: the novel is not in {args.corpus}")
    measure(args.qlt, args.debounce, "novel-100k.txt", utf8_text(args.corpus, 100_000),
            args.edits)
    measure(args.qlt, args.debounce, "novel-1m.txt", utf8_text(args.corpus, 1_000_000),
            args.edits)
    measure(args.qlt, args.debounce, "novel.txt", utf8_text(args.corpus, None), args.edits)


if __name__ == "__main__":
    main()
