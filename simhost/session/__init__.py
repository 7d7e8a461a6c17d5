"""A session at the simulated table and its reading: playing it, following the strategy's state, why it ended, and the checks before it starts."""
