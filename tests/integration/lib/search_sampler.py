#!/usr/bin/env python3
# Samples, until it is ended (SIGTERM), the processes running EXE (the search CGI) and
# how many of them hold a file or folder inside TREE open: those are searching it, since
# a search waiting for a slot opens nothing of the site, and one that has begun holds
# its start folder open until it exits. A scan of /proc is not one instant: a search
# seen early in it may end before another one seen later begins. So each sample checks
# the processes found searching a second time, after the first pass: a search holds the
# tree over one unbroken stretch of its life, so those found in both passes were all
# searching at once, at the moment between the passes. Prints one last line:
#   samples S most-searching M most-processes P
import os
import signal
import sys

exe, tree = os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2])
inside = tree + "/"
samples = most_searching = most_processes = 0
running = True


def stop(*_):
    global running
    running = False


signal.signal(signal.SIGTERM, stop)


def holds_tree(pid):
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if target == tree or target.startswith(inside):
                return True
    except OSError:
        pass
    return False


def runs_exe(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe") == exe
    except OSError:
        return False


while running:
    found = [name for name in os.listdir("/proc") if name.isdigit() and runs_exe(name)]
    processes = len(found)
    first = [pid for pid in found if holds_tree(pid)]
    searching = sum(1 for pid in first if runs_exe(pid) and holds_tree(pid))
    samples += 1
    most_searching = max(most_searching, searching)
    most_processes = max(most_processes, processes)

print(f"samples {samples} most-searching {most_searching} most-processes {most_processes}", flush=True)
