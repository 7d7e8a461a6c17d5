"""The European single-zero wheel: pocket order, neighbours and colours."""
import functools

WHEEL_ORDER = (
    0, 32, 15, 19, 4, 21, 2, 25, 17, 34, 6, 27, 13, 36, 11, 30, 8, 23, 10,
    5, 24, 16, 33, 1, 20, 14, 31, 9, 22, 18, 29, 7, 28, 12, 35, 3, 26,
)
RED = frozenset((1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36))
BLACK = frozenset(n for n in range(1, 37) if n not in RED)
_POSITION = {n: i for i, n in enumerate(WHEEL_ORDER)}


@functools.lru_cache(maxsize=None)     # a session asks for the same few sections every spin
def neighbours(number, length):
    """The `length` pockets centred on `number`, in wheel order.

    An even length has one pocket more on the clockwise side, as a table's
    neighbour-bet control counts them.
    """
    if number not in _POSITION:
        raise ValueError(f"{number!r} is not a pocket of the wheel (0 to 36)")
    if not 1 <= length <= len(WHEEL_ORDER):
        raise ValueError(f"section length must be 1 to 37, not {length!r}")
    left = (length - 1) // 2
    start = _POSITION[number] - left
    return tuple(WHEEL_ORDER[(start + i) % len(WHEEL_ORDER)] for i in range(length))


def colour(number):
    if number == 0:
        return "green"
    return "red" if number in RED else "black"
