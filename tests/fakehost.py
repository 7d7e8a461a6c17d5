"""A scripted stand-in for the host modules, recording every call in order.

One shared `log` holds host operations, window calls and clock calls, so a
test can compare a whole session's conversation with the host at once.
Answers are scripted per operation: a plain value, an iterator (one item per
call), or a callable given the call's arguments.
"""
import collections.abc
import types

OPERATIONS = (
    "is_light", "mute", "speak_message", "adjust_length_section", "can_I_bet",
    "bet_time_closed", "result_check", "get_base_units", "max_bets",
    "optimize_bet_placement", "find_best_combination", "click_at_base_unit",
    "click_on_the_wheel", "click_at_double", "click_on_black", "click_at_undo",
    "format_time", "save_balance", "save_data", "send_email",
)


class FakeHost:
    def __init__(self, log=None, **answers):
        self.log = [] if log is None else log
        self.answers = dict(answers)
        self.module = types.ModuleType("Rotamo")
        for name in OPERATIONS:
            setattr(self.module, name, self._operation(name))

    def _operation(self, name):
        def operation(*args, **kwargs):
            self.log.append((name, args, kwargs) if kwargs else (name, args))
            return answer(self.answers.get(name), args, kwargs)
        operation.__name__ = name
        return operation


def answer(scripted, args, kwargs):
    if isinstance(scripted, collections.abc.Iterator):
        scripted = next(scripted)
        return scripted(*args, **kwargs) if callable(scripted) else scripted
    if callable(scripted):
        return scripted(*args, **kwargs)
    return scripted


class FakeWindow:
    """What Live_Graph.LiveGraph returns: records its method calls."""

    def __init__(self, log, *args):
        self.log = log
        self.log.append(("LiveGraph", args))

    def update_graph(self, *args):
        # Copies: the engine keeps appending to the lists it passes.
        self.log.append(("update_graph", tuple(list(a) if isinstance(a, list) else a for a in args)))

    def keep_alive(self):
        self.log.append(("keep_alive", ()))

    def run(self):
        self.log.append(("run", ()))


def fake_live_graph(log):
    module = types.ModuleType("Live_Graph")
    module.LiveGraph = lambda *args: FakeWindow(log, *args)
    return module


class FakeClock:
    """A `time` module whose clock only moves when slept on."""

    def __init__(self, log, start=1_000_000.0):
        self.log = log
        self.now = start

    def time(self):
        return self.now

    def sleep(self, seconds):
        self.log.append(("sleep", (seconds,)))
        self.now += seconds

    def as_module(self):
        module = types.ModuleType("time")
        module.time = self.time
        module.sleep = self.sleep
        return module
