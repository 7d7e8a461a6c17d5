"""Writing a figure as a PNG that is never seen half written."""
import os

from .atomicfile import written_whole

PREFIX = ".picture-"


def save(fig, path):
    with written_whole(path, prefix=PREFIX, suffix=".png") as stream:
        fig.savefig(stream, format="png")
    return os.path.abspath(os.fspath(path))
