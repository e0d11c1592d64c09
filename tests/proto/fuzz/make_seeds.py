#!/usr/bin/env python3
"""Writes the seed corpora of the protocol fuzzers: replies as the tunnel service encodes them
(reply_decoder) and server frames of whole calls (frame_reader). Run after changing a seed;
the files are committed.

    tests/proto/fuzz/make_seeds.py
"""
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


# --- Protocol Buffers ---------------------------------------------------------------------

def varint(n):
    n &= (1 << 64) - 1
    out = bytearray()
    while True:
        byte = n & 0x7F
        n >>= 7
        if n:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def field_varint(number, value):
    return varint(number << 3) + varint(value)


def field_bytes(number, value):
    if isinstance(value, str):
        value = value.encode()
    return varint(number << 3 | 2) + varint(len(value)) + value


def response(status=True, message=None, heartbeat=False, kill_switch=None):
    out = field_varint(1, int(status)) if status else b""
    if message is not None:
        out += field_bytes(2, message)
    if heartbeat:
        out += field_varint(3, 1)
    if kill_switch is not None:
        out += field_varint(4, int(kill_switch))
    return out


def tunnel_stats():
    return (field_varint(1, 1) + field_varint(2, 42) + field_varint(3, 1) + field_varint(4, 1 << 40) +
            field_varint(5, 123456) + field_bytes(6, "198.51.100.7:51820") +
            field_bytes(7, "x2z7kV8yM0hQ5mB9fA4cD1eG6jL3nP8rT0uW2yZ5aBc="))


def initial_state(auto_restart):
    return field_varint(1, 1) + (field_varint(2, int(auto_restart)) if auto_restart is not None else b"")


def configuration_response():
    inner = (field_bytes(1, "x2z7kV8yM0hQ5mB9fA4cD1eG6jL3nP8rT0uW2yZ5aBc=") + field_bytes(2, "10.64.0.1") +
             field_bytes(2, "fd00::1") + field_varint(3, 51820) + field_varint(4, 25) + field_varint(5, 1420) +
             field_varint(6, 51820) + field_varint(7, 1))
    return field_bytes(1, inner)


REPLIES = {
    "response_ok": response(),
    "response_message": response(status=False, message="tunnel service is not running"),
    "response_heartbeat": response(heartbeat=True, kill_switch=True),
    "response_unknown_field": response() + field_varint(9, 7) + field_bytes(10, "skip me"),
    "tunnel_stats": tunnel_stats(),
    "initial_state": initial_state(False),
    "initial_state_no_restart": initial_state(None),
    "configuration": configuration_response(),
    "configuration_negative_port": field_bytes(1, field_varint(3, -1)),
    "empty": b"",
}


# --- HTTP/2 and gRPC framing ---------------------------------------------------------------

def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


DATA, HEADERS, RST_STREAM, SETTINGS, PING, GOAWAY, WINDOW_UPDATE = 0, 1, 3, 4, 6, 7, 8
END_STREAM, END_HEADERS = 0x1, 0x4


def hpack(headers):
    """Literal fields without indexing and without Huffman coding; names and values < 127 bytes."""
    out = bytearray()
    for name, value in headers:
        out += b"\x00" + bytes([len(name)]) + name.encode() + bytes([len(value)]) + value.encode()
    return bytes(out)


def grpc_message(body, compressed=False):
    return bytes([1 if compressed else 0]) + struct.pack(">I", len(body)) + body


def head(status="200", extra=()):
    return frame(HEADERS, END_HEADERS, 1, hpack([(":status", status), ("content-type", "application/grpc")] + list(extra)))


def trailers(code="0", message=None):
    fields = [("grpc-status", code)] + ([("grpc-message", message)] if message is not None else [])
    return frame(HEADERS, END_HEADERS | END_STREAM, 1, hpack(fields))


def data(payload, end=False):
    return frame(DATA, END_STREAM if end else 0, 1, payload)


SERVER_SETTINGS = frame(SETTINGS, 0, 0, struct.pack(">HI", 4, 65535)) + frame(SETTINGS, 1, 0)
REPLY = grpc_message(response(kill_switch=False))

CALLS = {
    "unary_ok": SERVER_SETTINGS + head() + data(REPLY) + trailers(),
    "two_messages": head() + data(REPLY + grpc_message(response(heartbeat=True))) + trailers(),
    "message_split_over_frames": head() + data(REPLY[:3]) + data(REPLY[3:]) + trailers(),
    "trailers_only_unavailable": frame(HEADERS, END_HEADERS | END_STREAM, 1, hpack(
        [(":status", "200"), ("content-type", "application/grpc"), ("grpc-status", "14"),
         ("grpc-message", "connect%20failed%3A%20no%20route")])),
    "status_error_message": head() + trailers("3", "invalid%20config"),
    "http_503": frame(HEADERS, END_HEADERS | END_STREAM, 1, hpack([(":status", "503")])),
    "http_200_not_grpc": frame(HEADERS, END_HEADERS, 1, hpack([(":status", "200"), ("content-type", "text/html")]))
                         + data(b"<html></html>", end=True),
    "compressed_flag": head(extra=[("grpc-encoding", "gzip")]) + data(grpc_message(b"\x1f\x8b\x08\x00", True))
                       + trailers(),
    "compressed_flag_no_encoding": head() + data(grpc_message(response(), True)) + trailers(),
    "data_end_without_trailers": head() + data(REPLY, end=True),
    "goaway_no_error": frame(GOAWAY, 0, 0, struct.pack(">II", 1, 0)) + head() + data(REPLY) + trailers(),
    "goaway_before_stream": frame(GOAWAY, 0, 0, struct.pack(">II", 0, 0) + b"shutting down"),
    "rst_stream_cancel": head() + frame(RST_STREAM, 0, 1, struct.pack(">I", 8)),
    "rst_stream_refused": frame(RST_STREAM, 0, 1, struct.pack(">I", 7)),
    "ping_and_window_update": frame(PING, 0, 0, b"12345678") + frame(WINDOW_UPDATE, 0, 0, struct.pack(">I", 1 << 16))
                              + head() + data(REPLY) + trailers(),
    "oversized_length_prefix": head() + data(b"\x00\xff\xff\xff\xff") + trailers(),
}


def write(folder, items):
    path = os.path.join(HERE, "corpus", folder)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    for name, payload in items.items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(payload)


def main():
    write("reply_decoder", REPLIES)
    # The frame fuzzer's first byte chooses where the message reader's input is split.
    frames = {name: bytes([len(body) // 2 % 256]) + body for name, body in CALLS.items()}
    frames.update({"grpc_messages_only": b"\x03" + REPLY + grpc_message(response(message="ok"))})
    write("frame_reader", frames)


if __name__ == "__main__":
    main()
