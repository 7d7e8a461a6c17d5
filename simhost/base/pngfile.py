"""Writing a figure as a PNG that is never seen half written."""
import io
import os

from .atomicfile import write_new, written_whole

PREFIX = ".picture-"


def save(fig, path):
    with written_whole(path, prefix=PREFIX, suffix=".png") as stream:
        fig.savefig(stream, format="png")
    return os.path.abspath(os.fspath(path))


def save_new(fig, folder, name):
    """Under a name no other file has: `name(n)` for the first free n."""
    data = io.BytesIO()
    fig.savefig(data, format="png")
    return write_new(folder, name, data.getvalue(), prefix=PREFIX, suffix=".png")
