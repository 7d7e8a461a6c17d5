"""The absorbing Markov chain: expected visits to every state from the start.

States are 0..n-1; `inner` edges (src, dst, p) stay among them, `exits`
(src, p) leave for good (the caller knows where to). One sparse solve of
x (I - Q) = e_start gives the expected number of visits x of every state;
each exit then carries x[src] * p of probability. States from which no exit
can be reached form sessions that never end: their share is reported, and
they are kept out of the solve so that the system is never singular.
"""
import math
from dataclasses import dataclass

from ._blas import numpy

np = numpy()
from scipy.sparse import csr_matrix, identity  # noqa: E402  (after the BLAS cap)
from scipy.sparse.csgraph import breadth_first_order  # noqa: E402
from scipy.sparse.linalg import splu  # noqa: E402

# Below this many states a dense solve is quicker than the sparse LU.
DENSE = 300


@dataclass
class Visits:
    visits: object          # expected visits per state (0 outside the solved part)
    never: float            # probability of entering a state that can never end
    reachable: int          # states reachable from the start


def solve(n, start, src, dst, p, exit_src):
    src = np.asarray(src, dtype=np.int64)
    dst = np.asarray(dst, dtype=np.int64)
    p = np.asarray(p, dtype=float)
    graph = csr_matrix((np.ones(len(src)), (src, dst)), shape=(n, n))
    reach = breadth_first_order(graph, start, directed=True, return_predecessors=False)
    in_reach = np.zeros(n, dtype=bool)
    in_reach[reach] = True

    # Which reachable states can still end: walk the edges backwards from
    # every state that has an exit (node n stands for "the end").
    has_exit = np.zeros(n, dtype=bool)
    has_exit[np.asarray(exit_src, dtype=np.int64)] = True
    ends = np.flatnonzero(has_exit & in_reach)
    keep = in_reach[src] & in_reach[dst]
    back = csr_matrix((np.ones(keep.sum() + len(ends)),
                       (np.concatenate([dst[keep], np.full(len(ends), n)]),
                        np.concatenate([src[keep], ends]))), shape=(n + 1, n + 1))
    can_end = np.zeros(n + 1, dtype=bool)
    can_end[breadth_first_order(back, n, directed=True, return_predecessors=False)] = True
    can_end = can_end[:n] & in_reach

    x = np.zeros(n)
    if not can_end[start]:
        return Visits(x, 1.0, len(reach))
    idx = np.flatnonzero(can_end)
    local = np.full(n, -1, dtype=np.int64)
    local[idx] = np.arange(len(idx))
    inner = can_end[src] & can_end[dst]
    m = len(idx)
    q = csr_matrix((p[inner], (local[src[inner]], local[dst[inner]])), shape=(m, m))
    a = (identity(m, format="csc") - q).T.tocsc()      # x (I - Q) = e  <=>  (I - Q)^T x = e
    e = np.zeros(m)
    e[local[start]] = 1.0
    if m <= DENSE:
        xs = np.linalg.solve(a.toarray(), e)
    else:
        # I - Q is a non-singular M-matrix once the never-ending states are out,
        # so its LU needs no pivoting; a symmetric ordering then keeps the fill low.
        xs = splu(a, permc_spec="MMD_AT_PLUS_A", diag_pivot_thresh=0.0,
                  options=dict(SymmetricMode=True)).solve(e)
    x[idx] = xs
    # Probability lost to states that can never end.
    lost = can_end[src] & ~can_end[dst]
    never = math.fsum(x[src[lost]] * p[lost])
    return Visits(x, never, len(reach))
