"""A simulated roulette host for the Orvanta strategy, and its command line."""
__version__ = "0.1.0"
