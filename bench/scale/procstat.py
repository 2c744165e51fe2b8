"""What /proc tells of a running process, and a reader that follows a growing file."""
import os
import shutil
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
# Fields of /proc/PID/stat after the command's closing parenthesis, counted from 0.
UTIME_FIELD = 11
STIME_FIELD = 12


def cpu_seconds(pid):
    """User plus system CPU time of the process so far, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        text = f.read()
    # The command may hold blanks and parentheses; the fields follow the last ')'.
    fields = text[text.rindex(")") + 2:].split()
    return (int(fields[UTIME_FIELD]) + int(fields[STIME_FIELD])) / CLOCK_TICKS


def run_seconds(pid):
    """CPU time of the live threads of the process, in seconds, from the
    scheduler: all of them, and the main thread alone.

    Finer than cpu_seconds, which counts clock ticks; a thread that ended is
    missing from it."""
    total = main = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                ns = int(f.read().split()[0])
        except FileNotFoundError:
            continue  # the thread ended meanwhile
        total += ns
        if int(task) == pid:
            main = ns
    return total / 1e9, main / 1e9


def memory_kb(pid):
    """VmRSS, VmHWM and RssAnon (heaps, stacks, no file pages) of the process in KiB."""
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            name, _, rest = line.partition(":")
            if name in ("VmRSS", "VmHWM", "RssAnon"):
                values[name] = int(rest.split()[0])
    return values.get("VmRSS", 0), values.get("VmHWM", 0), values.get("RssAnon", 0)


def mapping_kb(pid):
    """Resident KiB per mapped file of the process, from /proc/PID/smaps; the
    file's base name, or the kernel's name ([heap], [stack]), or "[anon]"."""
    resident = {}
    name = None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            fields = line.split()
            if fields and "-" in fields[0] and not fields[0].endswith(":"):
                name = os.path.basename(fields[5]) if len(fields) > 5 else "[anon]"
            elif fields and fields[0] == "Rss:":
                resident[name] = resident.get(name, 0) + int(fields[1])
    return resident


def snapshot(pid):
    rss, hwm, anon = memory_kb(pid)
    run, main = run_seconds(pid)
    return {"wall": time.time(), "cpu": cpu_seconds(pid), "run": run, "run_main": main, "rss_kb": rss,
            "hwm_kb": hwm, "anon_kb": anon}


class LineTail:
    """Whole lines appended to a file since the last read; the file may not exist yet."""

    CHUNK = 1 << 22

    def __init__(self, path):
        self.path = path
        self.file = None
        self.rest = b""

    def read(self):
        if self.file is None:
            try:
                self.file = open(self.path, "rb")
            except FileNotFoundError:
                return []
        data = self.rest
        while True:
            chunk = self.file.read(self.CHUNK)
            if not chunk:
                break
            data += chunk
        lines = data.split(b"\n")
        self.rest = lines.pop()
        return lines

    def close(self):
        if self.file:
            self.file.close()
            self.file = None


def remove_folder(folder):
    shutil.rmtree(folder, ignore_errors=True)
