"""Runs the tool with standard input on a pseudo-terminal, so it sees an interactive console.

Standard output and standard error stay pipes, so they are captured apart and exactly; what
is typed goes through the terminal's line discipline like keyboard input.
"""
import os
import pty
import select
import subprocess
import termios
import time
from dataclasses import dataclass

from conftest import vemo_command

EOF_KEY = b"\x04"  # Ctrl-D at the start of a line: end of input on a terminal


@dataclass
class PtyResult:
    returncode: int
    stdout: bytes
    stderr: bytes


class PtySession:
    def __init__(self, args, cwd=None, line_editing=True):
        """Without `line_editing` the terminal passes each byte on as it comes (`stty -icanon`),
        so a line may be longer than the terminal's own line buffer."""
        self.master, slave = pty.openpty()
        attrs = termios.tcgetattr(slave)
        attrs[3] &= ~termios.ECHO  # keep typed text out of the terminal's own output
        if not line_editing:
            attrs[3] &= ~termios.ICANON
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        self.proc = subprocess.Popen(
            vemo_command() + [str(a) for a in args],
            stdin=slave,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            cwd=cwd,
        )
        os.close(slave)
        self.stdout = b""
        self.stderr = b""
        self._seen = 0

    def _pump(self, timeout):
        streams = [s for s in (self.proc.stdout, self.proc.stderr) if not s.closed]
        readable, _, _ = select.select(streams + [self.master], [], [], timeout)
        for stream in readable:
            if stream == self.master:
                try:
                    os.read(self.master, 4096)
                except OSError:
                    pass
                continue
            chunk = os.read(stream.fileno(), 65536)
            if not chunk:
                stream.close()
            elif stream is self.proc.stdout:
                self.stdout += chunk
            else:
                self.stderr += chunk

    def expect(self, text, timeout=60):
        """Waits until `text` appears on standard output after what was already expected."""
        needle = text.encode("utf-8") if isinstance(text, str) else text
        deadline = time.monotonic() + timeout
        while True:
            at = self.stdout.find(needle, self._seen)
            if at >= 0:
                self._seen = at + len(needle)
                return
            if time.monotonic() > deadline or (
                self.proc.stdout.closed and self.proc.stderr.closed
            ):
                raise AssertionError(
                    "did not see %r; stdout=%r stderr=%r" % (needle, self.stdout, self.stderr)
                )
            self._pump(0.1)

    def _drain(self):
        while True:
            streams = [s for s in (self.proc.stdout, self.proc.stderr) if not s.closed]
            if not streams or not select.select(streams, [], [], 0)[0]:
                return
            self._pump(0)

    def still_waiting(self, seconds=0.5):
        """True when the process is alive and has written nothing more for a while."""
        # What was written before the call may still sit in a pipe that the last pump did not
        # read (its read caught up with later output on the other stream): take it in first.
        self._drain()
        before = (len(self.stdout), len(self.stderr))
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self._pump(0.05)
        return self.proc.poll() is None and (len(self.stdout), len(self.stderr)) == before

    def type(self, data):
        data = data.encode("utf-8") if isinstance(data, str) else data
        # A long text goes in pieces while what the program writes is read, so that neither side
        # waits on the other.
        while data:
            if select.select([], [self.master], [], 0.1)[1]:
                data = data[os.write(self.master, data[:4096]):]
            self._pump(0)

    def finish(self, timeout=120):
        deadline = time.monotonic() + timeout
        while not (self.proc.stdout.closed and self.proc.stderr.closed):
            if time.monotonic() > deadline:
                self.proc.kill()
                raise AssertionError("still running; stdout=%r" % self.stdout)
            self._pump(0.1)
        code = self.proc.wait(timeout=timeout)
        os.close(self.master)
        return PtyResult(code, self.stdout, self.stderr)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        try:
            os.close(self.master)
        except OSError:
            pass
