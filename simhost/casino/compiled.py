"""The compiled table (simhost._table): the round in play, its chips, books and
waits, the virtual clock, the plan book and the host's per-spin operations.

An installed simulated host always has it (`make install`, then run with
`python -P` so that the installed package is the one imported); bare
sources never built do not, and say so here.
"""
try:
    from .._table import Books, Host, PlanBook, Table, VirtualClock  # noqa: F401
except ModuleNotFoundError as missing:
    if missing.name != "simhost._table":
        raise
    raise ModuleNotFoundError(
        "the simulated table is compiled (simhost._table), and this copy of simhost was never built: "
        "install the package (make install) and run the installed one (python -P -m simhost)",
        name=missing.name) from None
