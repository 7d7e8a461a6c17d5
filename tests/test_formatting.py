"""Tables as the commands print them: the plain renderer against rich's
table with the same layout, on any cells."""
import io

from hypothesis import assume, given, settings, strategies as st

from simhost.base.formatting import cell_width, columns_that_fit, render_table


def rich_table(headers, rows, align, indent="", compact=False):
    """The same table laid out by rich: columns padded, a rule of dashes
    under the header, no edges, blank lines dropped, lines right-stripped."""
    from rich import box
    from rich.console import Console
    from rich.table import Table
    ruled = box.Box("    \n    \n -- \n    \n    \n    \n    \n    \n", ascii=True)
    table = Table(box=ruled, show_edge=False, pad_edge=False, padding=(0, 1, 0, 0) if compact else (0, 1))
    for h, a in zip(headers, align):
        table.add_column(h, justify="right" if a == ">" else "left", no_wrap=True)
    for r in rows:
        table.add_row(*r)
    buf = io.StringIO()
    Console(file=buf, width=1000, color_system=None, force_terminal=False, emoji=False,
            highlight=False, markup=False).print(table)
    return "\n".join(indent + line.rstrip() for line in buf.getvalue().splitlines() if line.strip())


TEXT = st.text(alphabet=st.sampled_from("ab Z09.,-%±×—→€é漢\u0301"), max_size=12)


@st.composite
def tables(draw):
    n = draw(st.integers(1, 6))
    headers = draw(st.lists(TEXT, min_size=n, max_size=n))
    rows = draw(st.lists(st.lists(TEXT, min_size=n, max_size=n), max_size=5))
    align = draw(st.lists(st.sampled_from("<>"), min_size=n, max_size=n))
    return headers, rows, align


@settings(max_examples=300, deadline=None)
@given(tables(), st.booleans(), st.sampled_from(["", "  "]))
def test_a_table_is_laid_out_as_rich_lays_it_out(table, compact, indent):
    headers, rows, align = table
    # rich sizes a column with nothing in it by rules of its own: no table of ours has one
    assume(all(max(cell_width(t) for t in [h, *(r[i] for r in rows)]) for i, h in enumerate(headers)))
    assert render_table(headers, rows, align, indent, compact) == rich_table(headers, rows, align, indent, compact)


def test_the_columns_that_fit_are_taken_by_importance_and_kept_in_order():
    headers = ["Id", "When", "Outcome", "Table"]
    rows = [["1", "2026-12-24 04:55", "Won", "121.60"]]
    # widths 2, 16, 7, 6: with two-space gaps, Id + Table + Outcome take 2 + 2 + 6 + 2 + 7 = 19
    assert columns_that_fit(headers, rows, 19, [0, 3, 2, 1]) == [0, 2, 3]
    assert columns_that_fit(headers, rows, 18, [0, 3, 2, 1]) == [0, 3]
    assert columns_that_fit(headers, rows, 1, [1, 0]) == [1]
