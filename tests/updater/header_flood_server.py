#!/usr/bin/env python3
"""A hostile update host for the updater's tests: its answers' headers never end.

    header_flood_server.py CERT KEY

Listens with TLS on 127.0.0.1 on a free port and prints the port on its first
line. It offers HTTP/2 and HTTP/1.1 by ALPN and floods whichever the client
picks, until the client leaves:
    HTTP/2    a SETTINGS frame, then a HEADERS frame for the client's first
              stream without END_HEADERS, then CONTINUATION frames without
              end, each near 16 KiB of header block
    HTTP/1.1  a status line, then header lines without end
For every connection it appends the protocol the client chose ("h2", or
"http/1.1" also when the client offered none) to connections.log in CERT's
folder. It ends itself after five minutes.
"""

import os
import socket
import ssl
import struct
import sys
import threading

CERT, KEY = sys.argv[1], sys.argv[2]
LOG = os.path.join(os.path.dirname(CERT), "connections.log")
LIFETIME_SECONDS = 300
CLIENT_PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
FRAME_HEADERS, FRAME_SETTINGS, FRAME_CONTINUATION = 0x1, 0x4, 0x9
FLAG_ACK = 0x1


def frame(kind, flags, stream, payload):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


def hpack_integer(value):
    """An HPACK integer with a 7-bit prefix and no Huffman flag."""
    if value < 127:
        return bytes([value])
    encoded, value = [127], value - 127
    while value >= 128:
        encoded.append(value % 128 + 128)
        value //= 128
    return bytes(encoded + [value])


def read_exactly(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            raise ConnectionError("client left")
        data += chunk
    return data


def first_request_stream(connection):
    """Reads the client's preface and frames up to its first HEADERS frame; returns its stream."""
    if read_exactly(connection, len(CLIENT_PREFACE)) != CLIENT_PREFACE:
        raise ConnectionError("not an HTTP/2 client")
    while True:
        header = read_exactly(connection, 9)
        length = int.from_bytes(header[0:3], "big")
        kind = header[3]
        stream = struct.unpack(">I", header[5:9])[0] & 0x7FFFFFFF
        read_exactly(connection, length)
        if kind == FRAME_HEADERS:
            return stream


def flood_http2(connection):
    connection.sendall(frame(FRAME_SETTINGS, 0, 0, b""))
    stream = first_request_stream(connection)
    connection.sendall(frame(FRAME_SETTINGS, FLAG_ACK, 0, b""))
    # ":status: 200" from the static table, then literal headers that never end,
    # each frame within the default largest frame of 16 KiB.
    value = b"v" * 16_000
    literal = b"\x00\x07x-flood" + hpack_integer(len(value)) + value
    connection.sendall(frame(FRAME_HEADERS, 0, stream, b"\x88" + literal))
    continuation = frame(FRAME_CONTINUATION, 0, stream, literal)
    while True:
        connection.sendall(continuation)


def flood_http1(connection):
    read_request_head(connection)
    connection.sendall(b"HTTP/1.1 200 OK\r\n")
    line = b"X-Flood: " + b"v" * 1000 + b"\r\n"
    while True:
        connection.sendall(line)


def read_request_head(connection):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = connection.recv(4096)
        if not chunk:
            raise ConnectionError("client left")
        data += chunk


def serve(connection):
    protocol = connection.selected_alpn_protocol() or "http/1.1"
    with open(LOG, "a") as log:
        log.write(protocol + "\n")
    try:
        if protocol == "h2":
            flood_http2(connection)
        else:
            flood_http1(connection)
    except (OSError, ConnectionError):
        pass
    finally:
        connection.close()


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(CERT, KEY)
    context.set_alpn_protocols(["h2", "http/1.1"])
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()
    print(listener.getsockname()[1], flush=True)
    threading.Timer(LIFETIME_SECONDS, lambda: os._exit(0)).start()
    while True:
        client, _ = listener.accept()
        try:
            connection = context.wrap_socket(client, server_side=True)
        except (OSError, ssl.SSLError):
            client.close()
            continue
        threading.Thread(target=serve, args=(connection,), daemon=True).start()


if __name__ == "__main__":
    main()
