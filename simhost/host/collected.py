"""What a session leaves with the host, gathered as the strategy hands it over.

The host's save_balance, save_data and send_email and the statistics
window's run() put what they are given here, and nothing else is done with
it during the session; the session's result is built from it afterwards and
written to the database, the outbox and the picture from there.
"""
from dataclasses import dataclass, field

from ..records.mail import ReportRequest
from ..records.storage import Record


@dataclass
class Collected:
    series: list = field(default_factory=list)   # each save_balance call's values, in order
    record: Record = None
    report: ReportRequest = None
    window: object = None                         # the statistics window, once run() was called
    opened: object = None                         # the statistics window, once the strategy opened it

    def save_balance(self, values):
        self.series.append(list(values))

    def save_data(self, values):
        self.record = Record.from_host(values)

    def send_email(self, *args, **kwargs):
        self.report = ReportRequest(*args, **kwargs)

    def window_run(self, window):
        self.window = window

    def window_open(self, window):
        self.opened = window

    @property
    def spins(self):
        """The graph's x values: the first series handed over."""
        return self.series[0] if self.series else None

    @property
    def balances(self):
        return self.series[1] if len(self.series) > 1 else None
