#!/usr/bin/python3
# The Linux side of the Windows serial tests: a station on the master side of
# a pseudo-terminal whose slave the link given as argument points at (Wine's
# COM1). It does what each request frame asks: a frame with command 'S'
# carries op, delay in ms (16-bit LE), count (16-bit LE) and the bytes to
# send back after the delay. A request that does not arrive whole and sound
# is answered with station 0xEE and answer 0x15. Runs until killed.
import os
import select
import sys
import time
import tty

STX, EOT = 0x02, 0x04


def build(station, answer):
    frame = bytearray([STX, 8, 0, station, answer, 0, 0, EOT])
    total = sum(frame[1:4 + 1]) & 0xFFFF
    frame[5], frame[6] = total & 0xFF, total >> 8
    return bytes(frame)


def read_exactly(fd, count, limit):
    data = b""
    end = time.monotonic() + limit
    while len(data) < count:
        left = end - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        chunk = os.read(fd, count - len(data))
        if not chunk:
            break
        data += chunk
    return data


def open_port(link):
    master, slave = os.openpty()
    tty.setraw(slave)  # raw before Wine opens it; and kept open
    tmp = link + ".new"
    if os.path.lexists(tmp):
        os.unlink(tmp)
    os.symlink(os.ttyname(slave), tmp)
    os.replace(tmp, link)
    return master, slave


def serve(link):
    master, slave = open_port(link)
    print("ready", os.ttyname(slave), flush=True)
    while True:
        first = os.read(master, 1)
        if not first or first[0] != STX:
            continue
        head = read_exactly(master, 2, 2.0)
        if len(head) < 2:
            continue
        length = head[0] | head[1] << 8
        rest = read_exactly(master, length - 3, 2.0) if length >= 8 else b""
        frame = first + head + rest
        sound = (len(frame) == length and length >= 8 and frame[-1] == EOT and
                 (sum(frame[1:length - 3]) & 0xFFFF) == (frame[length - 3] | frame[length - 2] << 8))
        if not sound or frame[4] != ord("S") or length < 13:
            os.write(master, build(0xEE, 0x15))
            continue
        payload = frame[5:length - 3]
        delay = payload[1] | payload[2] << 8
        count = payload[3] | payload[4] << 8
        time.sleep(delay / 1000.0)
        os.write(master, payload[5:5 + count])


def main():
    serve(sys.argv[1])


if __name__ == "__main__":
    main()
