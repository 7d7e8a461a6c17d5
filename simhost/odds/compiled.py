"""The compiled chains (simhost._chains), when they are built.

An installed simulated host always has them (`make test` and `make demo`
run the installed package); bare sources never built do not. Without them
every chain takes the NumPy/SciPy path, which gives the same figures more
slowly.
"""
try:
    from .. import _chains
except ImportError:        # pragma: no cover - a checkout that was never built
    _chains = None

available = _chains is not None


def offline(base_unit, balance, goal, max_loss, max_states):
    """(solved, states, yes, no, none, spins), or None for the sparse path."""
    if _chains is None:
        return None
    return _chains.offline(base_unit, balance, goal, max_loss, max_states)


def live(*description):
    """(reachable, never, final, bets, staked, watch_primed, watch_fresh,
    sweeps, unresolved), or None when not solved within the work allowed
    (the description's last item)."""
    if _chains is None:
        return None
    return _chains.live(*description)
