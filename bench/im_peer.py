"""A lean IM gateway for the latency benchmark, run as a process of its own:
every push is encoded before the clock starts and written as ready bytes, and
the client's frames are read straight off blocking sockets, so what is timed
is the client, not a peer building MessagePack in the same interpreter.

It speaks just enough of the protocol: the upgrade, the registration, the
sync request and the heartbeat answered with code 200 (as `fakes.im_server`
answers them), pings for the transport's own round trip. Tokens come from the
fake gateway (`fakes.market`), which it starts too.

Run as `python im_peer.py <tests/py folder>`: prints the client settings as
one JSON line, then takes one command a line on stdin and answers each with
one JSON line:
  wait N              until N connections have registered and synced
  latency N           on the first connection, N times: a ping and its pong,
                      then a chat push and the client's reply frame, one at a
                      time; spans in seconds from the last byte written to the
                      whole frame read
  burst N K           on the first K connections at once: N pushes each,
                      written back to back; per connection the first write,
                      the last reply read and the replies counted
The spans are stamped by the thread that reads the socket, the moment the
frame is complete, so handing the event on costs the figures nothing.
"""
import base64
import hashlib
import json
import os
import socket
import struct
import sys
import threading
import time

_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
IM_HOST = "wss-goofish.dingtalk.com"
SEND_MARK = b"/r/MessageSend/sendByReceiverScope"
clock = time.perf_counter


def unmask(data: bytes, mask: bytes) -> bytes:
    n = len(data)
    key = int.from_bytes((mask * (n // 4 + 1))[:n], "little")
    return (int.from_bytes(data, "little") ^ key).to_bytes(n, "little")


def server_frame(text: str, opcode: int = 0x1) -> bytes:
    payload = text.encode()
    n = len(payload)
    if n < 126:
        head = bytes([0x80 | opcode, n])
    elif n < 0x10000:
        head = bytes([0x80 | opcode, 126]) + struct.pack(">H", n)
    else:
        head = bytes([0x80 | opcode, 127]) + struct.pack(">Q", n)
    return head + payload


class Conn:
    """One client connection: its reader thread answers the protocol and
    stamps pongs and reply frames."""

    def __init__(self, peer, sock: socket.socket):
        self.peer, self.sock = peer, sock
        self.cv = threading.Condition()
        self.registered = False
        self.synced = False
        self.replies = 0
        self.last_reply = 0.0
        self.reply_times = []    # filled only while `stamping`
        self.pong_times = []
        self.stamping = False
        self.write_lock = threading.Lock()
        self.closed = False

    def write(self, data: bytes):
        with self.write_lock:
            self.sock.sendall(data)

    def handshake(self) -> bool:
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                return False
            head += chunk
        key = ""
        for line in head.decode("latin-1").split("\r\n")[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "sec-websocket-key":
                key = value.strip()
        accept = base64.b64encode(hashlib.sha1((key + _GUID).encode()).digest()).decode()
        self.write(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    f"Sec-WebSocket-Accept: {accept}\r\n\r\n").encode())
        return True

    def run(self):
        try:
            if self.handshake():
                self.read_loop()
        except OSError:
            pass
        finally:
            with self.cv:
                self.closed = True
                self.cv.notify_all()

    def read_loop(self):
        buf = bytearray()
        pos = 0
        recv = self.sock.recv
        while True:
            chunk = recv(1 << 18)
            if not chunk:
                return
            now = clock()
            buf += chunk
            while True:
                have = len(buf) - pos
                if have < 2:
                    break
                b0, b1 = buf[pos], buf[pos + 1]
                n, at = b1 & 0x7F, pos + 2
                if n == 126:
                    if have < 4:
                        break
                    n, at = struct.unpack_from(">H", buf, pos + 2)[0], pos + 4
                elif n == 127:
                    if have < 10:
                        break
                    n, at = struct.unpack_from(">Q", buf, pos + 2)[0], pos + 10
                if len(buf) < at + 4 + n:
                    break
                mask = bytes(buf[at:at + 4])
                start = at + 4
                pos = start + n
                self.frame(b0 & 0x0F, buf, start, n, mask, now)
            if pos:
                del buf[:pos]
                pos = 0

    def frame(self, opcode, buf, start, n, mask, now):
        if opcode == 0xA:  # pong
            with self.cv:
                self.pong_times.append(now)
                self.cv.notify_all()
            return
        if opcode == 0x8:
            raise OSError("closed by the client")
        if opcode != 0x1:
            return
        # The first bytes tell a reply from an acknowledgement; only the
        # protocol's own requests are read whole.
        head = unmask(bytes(buf[start:start + min(n, 48)]), mask)
        if SEND_MARK in head:
            with self.cv:
                self.replies += 1
                self.last_reply = now
                if self.stamping:
                    self.reply_times.append(now)
                self.cv.notify_all()
            return
        if head.startswith(b'{"code"'):
            return
        try:
            doc = json.loads(unmask(bytes(buf[start:start + n]), mask))
        except ValueError:
            return
        if not isinstance(doc, dict):
            return
        lwp, mid = doc.get("lwp"), (doc.get("headers") or {}).get("mid", "")
        if lwp == "/reg":
            self.write(server_frame(json.dumps({"headers": {"mid": mid, "sid": "peer-sid"}, "code": 200,
                                                "body": {"unitName": "peer-unit", "cookie": "peer"}})))
            with self.cv:
                self.registered = True
                self.cv.notify_all()
        elif lwp == "/r/SyncStatus/ackDiff":
            self.write(server_frame(json.dumps({"headers": {"mid": mid, "sid": "peer-sid"}, "code": 200,
                                                "body": {"hasMore": 0}})))
            with self.cv:
                self.synced = True
                self.cv.notify_all()
        elif lwp == "/!":
            self.write(server_frame(json.dumps({"headers": {"mid": mid, "sid": "peer-sid"}, "code": 200})))

    def wait(self, pred, timeout):
        with self.cv:
            if not self.cv.wait_for(pred, timeout):
                raise RuntimeError("the client did not answer in time")


class Peer:
    def __init__(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(128)
        self.port = self.listener.getsockname()[1]
        self.conns = []
        self.cv = threading.Condition()
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def accept_loop(self):
        while True:
            sock, _ = self.listener.accept()
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            conn = Conn(self, sock)
            with self.cv:
                self.conns.append(conn)
                self.cv.notify_all()
            threading.Thread(target=conn.run, daemon=True).start()

    def ready(self, n, timeout=60):
        deadline = time.monotonic() + timeout
        with self.cv:
            while len([c for c in self.conns if c.synced and not c.closed]) < n:
                left = deadline - time.monotonic()
                if left <= 0 or not self.cv.wait(min(left, 0.05)):
                    if time.monotonic() >= deadline:
                        raise RuntimeError(f"only {len(self.conns)} of {n} clients connected")
            return [c for c in self.conns if c.synced and not c.closed][:n]


# ---------------------------------------------------------------- pushes --

def push_frames(tag, count, fakes):
    """`count` ready frames: one buyer's message in each, every one of its
    own conversation and sender, in the service's encoding."""
    out = []
    for i in range(count):
        value = fakes.chat_message(f"{tag}b{i}", "几天发货", cid=f"{tag}c{i}")
        frame = {"headers": {"mid": f"{tag}{i}{int(time.time() * 1000)} 0", "sid": "peer-sid",
                             "app-key": "peer-app-key", "ua": "peer-ua", "dt": "j"},
                 "lwp": "/s/para",
                 "body": {"syncPushPackage": {"data": [fakes.msgpack_item(value)], "hasMore": 0}}}
        out.append(server_frame(json.dumps(frame, ensure_ascii=False)))
    return out


def latency(conn, n, fakes):
    frames = push_frames("lat", n, fakes)
    ping = server_frame("", 0x9)
    pings, replies = [], []
    for i in range(n):
        with conn.cv:
            seen = len(conn.pong_times)
        conn.write(ping)
        t0 = clock()
        conn.wait(lambda: len(conn.pong_times) > seen, 10)
        pings.append(conn.pong_times[seen] - t0)
        with conn.cv:
            conn.stamping = True
            seen = len(conn.reply_times)
        conn.write(frames[i])
        t0 = clock()
        conn.wait(lambda: len(conn.reply_times) > seen, 10)
        replies.append(conn.reply_times[seen] - t0)
        with conn.cv:
            conn.stamping = False
    return {"ping": pings, "reply": replies}


BURSTS = iter(range(1, 1 << 30))


def burst(conns, n, fakes):
    # Conversations of their own in every burst: the client skips a question
    # it has just answered in the same conversation.
    run = next(BURSTS)
    blobs = [b"".join(push_frames(f"r{run}k{j}x", n, fakes)) for j in range(len(conns))]
    before = [c.replies for c in conns]
    starts = [0.0] * len(conns)
    go = threading.Barrier(len(conns))

    def send(j):
        go.wait()
        starts[j] = clock()
        conns[j].write(blobs[j])

    cpu0 = time.process_time()
    writers = [threading.Thread(target=send, args=(j,)) for j in range(len(conns))]
    for w in writers:
        w.start()
    for w in writers:
        w.join()
    for j, c in enumerate(conns):
        try:
            c.wait(lambda: c.replies - before[j] >= n or c.closed, 120)
        except RuntimeError:
            got = [x.replies - b for x, b in zip(conns, before)]
            raise RuntimeError(f"replies so far {got} of {n} each") from None
    cpu = time.process_time() - cpu0
    return {"per": [{"start": starts[j], "last": c.last_reply, "replies": c.replies - before[j]}
                    for j, c in enumerate(conns)],
            "peer_cpu": cpu}


def main():
    tests_py = sys.argv[1]
    sys.path[:0] = [tests_py, os.path.join(tests_py, "host")]
    from fakes import im_server as fakes
    from fakes.market import FakeMarket

    from fakes.gateway import success

    market = FakeMarket().start()
    market.gateway.handle(fakes.TOKEN_API, lambda _rec: success({"accessToken": "peer-token"}))
    peer = Peer()
    env = dict(market.client_env())
    entry = f"{IM_HOST}:{peer.port}:127.0.0.1"
    env["STALLHAND_RESOLVE"] = ",".join(x for x in (env.get("STALLHAND_RESOLVE", ""), entry) if x)
    env["STALLHAND_WS_URL"] = f"ws://{IM_HOST}:{peer.port}/"
    print(json.dumps(env), flush=True)

    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            if words[0] == "wait":
                peer.ready(int(words[1]))
                answer = {"ok": True}
            elif words[0] == "latency":
                answer = latency(peer.ready(1)[0], int(words[1]), fakes)
            elif words[0] == "burst":
                answer = burst(peer.ready(int(words[2])), int(words[1]), fakes)
            else:
                answer = {"error": f"unknown command {words[0]}"}
        except Exception as e:  # reported to the benchmark, which stops
            answer = {"error": f"{type(e).__name__}: {e}"}
        print(json.dumps(answer), flush=True)


if __name__ == "__main__":
    main()
