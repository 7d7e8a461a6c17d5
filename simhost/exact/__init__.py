"""Exact odds: the module's offline model and the live strategy as finite
absorbing Markov chains, solved rather than sampled."""
from .amounts import OutOfRange
from .results import OUTCOMES, LiveOdds, OfflineOdds, live_odds, offline_odds

__all__ = ["OUTCOMES", "LiveOdds", "OfflineOdds", "OutOfRange", "live_odds", "offline_odds"]
