"""A session's settings and wiring as frozen values: what the player chose,
with every default in one place, and where the output goes. Light on
purpose: the command line reads the defaults before anything is played."""
from dataclasses import dataclass

from ..base import rules


@dataclass(frozen=True)
class Settings:
    """What the player chose for one session. Every default of `play`, `demo`
    and the saved form's stand-ins is the one written here."""
    sectors: tuple = (1,)
    progression: tuple = (1.0,)
    wait: int = 0
    base_unit: float = 0.1
    balance: float = 100.0
    goal: float = 20.0
    max_loss: float = 50.0
    table: str = "classic"
    casino: str = "Simulated"
    currency: str = "EUR"
    to_addr: str = "player@example.com"
    seed: int = None
    max_spins: int = 100000        # the table closes after this many spins; None: no limit
    realtime: bool = False         # a real clock, to watch
    live_stats: bool = False       # the statistics window on screen
    graph: bool = True             # the strategy runs its statistics window (and a picture is drawn)
    # The table's pace: "realtime" (short windows, to watch) or "table". None
    # follows `realtime`; a replay plays a realtime session's pace on the
    # virtual clock.
    pace: str = None

    def __post_init__(self):
        # Lists given are kept as tuples: nothing changes a setting once built.
        object.__setattr__(self, "sectors", tuple(self.sectors))
        object.__setattr__(self, "progression", tuple(self.progression))

    @property
    def played_pace(self):
        return self.pace or ("realtime" if self.realtime else "table")

    @property
    def triple(self):
        """(sectors, progression, wait) as the strategy takes them: lists."""
        return list(self.sectors), list(self.progression), self.wait

    @property
    def money(self):
        return rules.Money.of(self.balance, self.goal, self.max_loss)


DEFAULTS = Settings()


@dataclass(frozen=True)
class Wiring:
    """Where a session's output goes and what watches it: none of it changes
    what is played."""
    data_dir: str = "."
    smtp: object = None            # mail.SmtpSettings, or None: the report stays in the outbox
    say: object = None             # where the host's voice and events go
    view: object = None            # the live view of a realtime session: gets the table's events
    # Start the session as the host does from its form: with `number` 0, so the
    # strategy reads (and empties) form_data.txt under this APPDATA folder.
    # The settings' sectors, progression and wait are then what the strategy's
    # own parser makes of the form found there.
    form_appdata: str = None
