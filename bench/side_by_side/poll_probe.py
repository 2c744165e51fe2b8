#!/usr/bin/python3
"""Polls a humidity probe on a serial port and prints one CSV row per interval.

The plain script a station operator would keep by hand: open the port, send
SEND, read the answer line, pick the numbers out with a regular expression.
Needs pyserial (Debian: python3-serial).

    poll_probe.py /dev/ttyUSB0 --interval 10 > samples.csv
"""
import argparse
import datetime
import re
import signal
import sys
import time

import serial

POLL = b"SEND\r\n"
ANSWER_WAIT_S = 2.0
LINES_PER_ANSWER = 3   # an echoed command and a prompt may come before the reading
# RH= 45.2 %RH T= 22.1 'C ; the fields are right-aligned, so blanks vary.
READING = re.compile(rb"RH=\s*(-?\d+(?:\.\d+)?)\s*%RH\s+T=\s*(-?\d+(?:\.\d+)?)\s*'C")


def read_reading(port):
    """(humidity, temperature) of the next answer, or None when none came."""
    for _ in range(LINES_PER_ANSWER):
        line = port.readline()
        if not line:
            return None
        match = READING.search(line)
        if match:
            return float(match.group(1)), float(match.group(2))
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("port", help="serial port, e.g. /dev/ttyUSB0")
    parser.add_argument("--interval", type=int, default=10, help="seconds between polls (default 10)")
    parser.add_argument("--baud", type=int, default=4800,
                        help="baud rate (default 4800; 7 data bits, even parity, 1 stop bit)")
    args = parser.parse_args()
    if args.interval < 1:
        parser.error("--interval must be at least 1")

    # SIGTERM ends the loop like Ctrl-C does, so the port is closed.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        port = serial.Serial(args.port, args.baud, bytesize=serial.SEVENBITS, parity=serial.PARITY_EVEN,
                             stopbits=serial.STOPBITS_ONE, timeout=ANSWER_WAIT_S)
    except serial.SerialException as error:
        print("poll_probe: %s" % error, file=sys.stderr)
        return 1
    print("utc,humidity_percent,temperature_c", flush=True)
    with port:
        try:
            while True:
                # Poll on the interval's boundary of the wall clock.
                time.sleep(args.interval - time.time() % args.interval)
                polled = datetime.datetime.now(datetime.timezone.utc)
                port.reset_input_buffer()
                port.write(POLL)
                reading = read_reading(port)
                if reading is None:
                    print("poll_probe: no answer at %s" % polled.isoformat(), file=sys.stderr, flush=True)
                    continue
                print("%s,%.1f,%.1f" % (polled.strftime("%Y-%m-%dT%H:%M:%S.%fZ"), reading[0], reading[1]),
                      flush=True)
        except KeyboardInterrupt:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
