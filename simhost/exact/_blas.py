"""NumPy and SciPy for the check path only: imported on first use, with the
BLAS libraries held to one thread (a solve here is sparse and short, and a
thread spinning on every core would only take them from the others)."""
import os
import sys

_CAPS = ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS", "BLIS_NUM_THREADS")


def numpy():
    if "numpy" not in sys.modules:
        for name in _CAPS:
            os.environ.setdefault(name, "1")
    else:
        _cap_loaded()
    import numpy as np
    return np


def _cap_loaded():
    """NumPy was imported first by something else (a picture): its BLAS is
    capped now where threadpoolctl is at hand."""
    try:
        from threadpoolctl import threadpool_limits
    except ImportError:
        return
    threadpool_limits(1)
