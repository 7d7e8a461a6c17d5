"""A simulated roulette host for the Orvanta strategy, and its command line."""
from importlib import metadata

try:
    __version__ = metadata.version("orvanta")   # the project's one version, from its metadata
except metadata.PackageNotFoundError:           # run from a source tree that was never installed
    __version__ = "unknown"
