#!/usr/bin/env python3
"""Records what instrument-sim answers to a number of polls, as a capture.

    record.py INSTRUMENT-SIM hmp243|ptb220 POLLS OUT [sim options...]

Starts the simulator on a TCP port of 127.0.0.1, sends "SEND", a line feed
and a carriage return POLLS times, waiting for each answer's line feed (or
a short while when the knobs drop it), and writes every byte received to
OUT. The expected samples beside it are written by hand, from the stream.
"""
import socket
import subprocess
import sys
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    sim, instrument, polls, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    port = free_port()
    child = subprocess.Popen([sim, instrument, "--tcp", str(port)] + sys.argv[5:])
    try:
        deadline = time.time() + 10
        while True:
            try:
                conn = socket.create_connection(("127.0.0.1", port), timeout=1)
                break
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.05)
        received = b""
        conn.settimeout(0.5)
        for _ in range(polls):
            conn.sendall(b"SEND\n\r")
            answer = b""
            while not answer.endswith(b"\n"):
                try:
                    piece = conn.recv(4096)
                except socket.timeout:
                    break
                if not piece:
                    break
                answer += piece
            received += answer
        conn.close()
        with open(out, "wb") as f:
            f.write(received)
    finally:
        child.terminate()
        child.wait(5)


if __name__ == "__main__":
    main()
