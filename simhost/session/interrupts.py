"""Signals that stop a session as Ctrl+C does.

A session ended by `timeout`, a shutdown or a closed terminal (SIGTERM,
SIGHUP; on Windows the console's close, log-off and shut-down events) is
recorded as interrupted, with its record, picture and report, and the
process then exits with 128 + the signal's number, as a process the signal
had ended would. Once the session is over and its files are being written,
a signal (Ctrl+C included) is only remembered, so that it cannot cut the
writing short; a second one ends the process at once.
"""
import signal
import sys
import threading

POSIX = tuple(getattr(signal, name) for name in ("SIGTERM", "SIGHUP") if hasattr(signal, name))
CLOSE_WAIT = 4.5        # Windows ends the process about 5 s after a console close event


class Stopped(KeyboardInterrupt):
    """A signal other than Ctrl+C stopped the session."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum

    @property
    def name(self):
        return signal_name(self.signum)

    def __str__(self):
        return f"stopped by {self.name}"


def signal_name(signum):
    try:
        return signal.Signals(signum).name
    except ValueError:
        return f"signal {signum}"


def exit_code(signum):
    return 128 + signum


class Guard:
    """While held (on the main thread), SIGTERM and SIGHUP raise `Stopped`
    where the session is; inside `deferred()` every signal is only kept in
    `pending` (the first one; a second one raises)."""

    def __init__(self):
        self.pending = None
        self._deferring = False
        self._previous = {}
        self._done = threading.Event()
        self._console = None

    def __enter__(self):
        if threading.current_thread() is not threading.main_thread():
            return self      # signals reach the main thread only
        wanted = POSIX + ((signal.SIGBREAK,) if sys.platform == "win32" else ())
        for signum in wanted:
            if signal.getsignal(signum) is signal.SIG_IGN:
                continue     # ignored on purpose (nohup): it stays ignored
            self._previous[signum] = signal.signal(signum, self._on_signal)
        if sys.platform == "win32":
            self._console = _ConsoleClose(self)
        return self

    def __exit__(self, *exc):
        self._done.set()
        if self._console is not None:
            self._console.remove()
        for signum, handler in self._previous.items():
            signal.signal(signum, handler)
        self._previous.clear()
        return False

    def _on_signal(self, signum, frame):
        if self._deferring and self.pending is None:
            self.pending = signum
            return
        self.pending = signum
        raise Stopped(signum)

    def _on_interrupt(self, signum, frame):
        # Ctrl+C while the session's files are written: kept for the exit code.
        if self._deferring and self.pending is None:
            self.pending = signum
            return
        raise KeyboardInterrupt

    def deferred(self):
        return _Deferred(self)

    def exit_code(self, default):
        """128 + the signal that stopped the session or came during its
        writing; `default` when none came."""
        if self.pending is None:
            return default
        return exit_code(self.pending)


class _Deferred:
    def __init__(self, guard):
        self.guard = guard
        self._interrupt = None

    def __enter__(self):
        g = self.guard
        g._deferring = True
        if threading.current_thread() is threading.main_thread():
            self._interrupt = signal.signal(signal.SIGINT, g._on_interrupt)
        return g

    def __exit__(self, *exc):
        self.guard._deferring = False
        if self._interrupt is not None:
            signal.signal(signal.SIGINT, self._interrupt)
        return False


class _ConsoleClose:
    """Windows: the console's close event gives the process a few seconds
    before it is ended. The session is stopped as by a signal, and the event's
    handler waits (a little under that time) for the session to be written."""

    EVENTS = (2, 5, 6)      # CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT

    def __init__(self, guard):
        import _thread
        import ctypes
        from ctypes import wintypes
        self._kernel = ctypes.WinDLL("kernel32", use_last_error=True)
        routine = ctypes.WINFUNCTYPE(wintypes.BOOL, wintypes.DWORD)

        def on_event(kind):
            if kind not in self.EVENTS:
                return False     # Ctrl+C and Ctrl+Break: the usual handlers
            _thread.interrupt_main(signal.SIGBREAK)
            guard._done.wait(CLOSE_WAIT)
            return True
        self._routine = routine(on_event)    # kept alive while registered
        self._kernel.SetConsoleCtrlHandler(self._routine, True)

    def remove(self):
        self._kernel.SetConsoleCtrlHandler(self._routine, False)
