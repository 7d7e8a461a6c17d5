"""A simulated roulette host for the Orvanta strategy, and its command line."""


def __getattr__(name):
    # Read from the metadata only when asked: importing importlib.metadata
    # costs more than a command's whole start-up.
    if name == "__version__":
        from importlib import metadata
        try:
            return metadata.version("orvanta")   # the project's one version, from its metadata
        except metadata.PackageNotFoundError:    # run from a source tree that was never installed
            return "unknown"
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
