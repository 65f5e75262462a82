#!/usr/bin/env python3
# terminal.py CMD...: runs CMD as the session leader of a new pseudo-terminal, as a terminal
# window runs a shell, and keeps every process it starts within reach: this process is their
# subreaper, so each one's end is told the moment it happens (no poll), whoever started it.
#
# fd 1: what CMD writes to the terminal.  fd 3: one line an event:
#   "ended PID STATUS NAME"  a process below this one ended (STATUS: exit code, or -SIGNAL)
#   "all-ended"              CMD and everything it started have ended (then this exits)
#   "alive PID NAME ..."     the answer to "list"
# stdin, a command a line:
#   "close"      closes the terminal (its master side), as closing the window does
#   "type HEX"   types these bytes into the terminal ("03": Ctrl+C)
#   "list"       names the processes still running below this one
# At the end of stdin (the test is gone) everything below is killed.
import ctypes
import os
import pty
import select
import signal
import sys

PR_SET_CHILD_SUBREAPER = 36
ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

events = os.fdopen(3, 'w', buffering=1)


def name_of(pid):
    try:
        with open(f'/proc/{pid}/comm') as f:
            return f.read().strip()
    except OSError:
        return '?'


def below():
    """Every process whose parents lead to this one."""
    parents = {}
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                with open(f'/proc/{entry}/stat') as f:
                    stat = f.read()
                parents[int(entry)] = int(stat[stat.rindex(')') + 2:].split()[1])
            except (OSError, ValueError):
                pass
    found, frontier = [], {os.getpid()}
    while frontier:
        frontier = {p for p, pp in parents.items() if pp in frontier}
        found.extend(frontier)
    return found


# A pipe that SIGCHLD writes to wakes the loop below.
wake_r, wake_w = os.pipe()
os.set_blocking(wake_w, False)
signal.set_wakeup_fd(wake_w)
signal.signal(signal.SIGCHLD, lambda *_: None)

pid, master = pty.fork()
if pid == 0:
    os.execvp(sys.argv[1], sys.argv[1:])

out = sys.stdout.buffer
stdin = sys.stdin.buffer.raw
pending = b''


def reap():
    """Tells each ended process; True once none is left."""
    while True:
        try:
            info = os.waitid(os.P_ALL, 0, os.WEXITED | os.WNOHANG | os.WNOWAIT)
        except ChildProcessError:
            return True
        if info is None:
            return False
        name = name_of(info.si_pid)
        os.waitpid(info.si_pid, 0)
        status = info.si_status if info.si_code == os.CLD_EXITED else -info.si_status
        events.write(f'ended {info.si_pid} {status} {name}\n')


while True:
    fds = [wake_r] + ([master] if master is not None else []) + ([stdin] if stdin is not None else [])
    try:
        ready, _, _ = select.select(fds, [], [])
    except InterruptedError:
        continue
    if wake_r in ready:
        os.read(wake_r, 4096)
        if reap():
            break
    if master is not None and master in ready:
        try:
            data = os.read(master, 65536)
        except OSError:
            data = b''
        if data:
            out.write(data)
            out.flush()
        else:
            # Everyone closed the terminal's other side: it stays open here until "close".
            os.close(master)
            master = None
    if stdin is not None and stdin in ready:
        data = os.read(stdin.fileno(), 4096)
        if not data:
            for p in below():
                try:
                    os.kill(p, signal.SIGKILL)
                except OSError:
                    pass
            stdin = None
            continue
        pending += data
        while b'\n' in pending:
            line, pending = pending.split(b'\n', 1)
            word, _, arg = line.decode().partition(' ')
            if word == 'close' and master is not None:
                os.close(master)
                master = None
            elif word == 'type' and master is not None:
                os.write(master, bytes.fromhex(arg))
            elif word == 'list':
                events.write('alive ' + ' '.join(f'{p} {name_of(p)}' for p in below()) + '\n')
events.write('all-ended\n')
