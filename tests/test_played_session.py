"""A session's one result: what the host collected, and how it is written out."""
import email
import email.policy

import pytest

import playing
from simhost.cli import summary
from simhost.records.mail import ReportRequest
from simhost.records.storage import RECORD_FIELDS, Record, Store


def play(tmp_path, **kw):
    kw.setdefault("seed", 3)
    kw.setdefault("goal", 2.0)
    return playing.run(data_dir=str(tmp_path), **kw)


def test_the_result_holds_what_the_strategy_handed_over_and_what_was_written_from_it(tmp_path):
    result, written = play(tmp_path, to_addr="me@example.com")
    assert result.error is None and written.problems == ()
    rec = result.record
    assert isinstance(rec, Record) and rec._fields == RECORD_FIELDS
    assert (rec.casino, rec.strategy, rec.base_unit, rec.initial_balance) == ("Simulated", "Orvanta", 0.1, 100.0)
    assert result.strategy_balance == rec.balance == result.balances[-1]
    assert result.spins[-1] == result.table.spins and len(result.spins) == len(result.balances)
    assert result.settings == ([1], [1.0], 0)
    # The report request is the strategy's own, and the delivered message is built from it.
    assert isinstance(result.report, ReportRequest)
    assert (result.report.to_addr, result.report.outcome, result.report.balance) == ("me@example.com", rec.outcome, rec.balance)
    with open(written.delivery.where, "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    assert msg["To"] == "me@example.com" and rec.outcome in msg["Subject"]
    # The database holds exactly what the result holds.
    store = Store(written.db_path)
    (row,) = store.sessions()
    assert row["id"] == written.session_id and tuple(row[k] for k in RECORD_FIELDS) == tuple(rec)
    assert store.series(written.session_id) == (result.spins, result.balances)
    assert len(store.rounds(written.session_id)) == result.table.spins
    assert written.png_path == str(tmp_path / "graphs" / f"session-{written.session_id}.png")
    assert result.window.balances == result.balances


def test_a_damaged_database_loses_the_record_only(tmp_path):
    (tmp_path / "orvanta.db").write_text("not a database\n")
    result, written = play(tmp_path)
    assert result.record is not None and written.session_id is None
    assert len(written.problems) == 1 and "the record could not be saved" in written.problems[0]
    assert written.delivery is not None and written.delivery.where.endswith(".eml")
    with open(written.png_path, "rb") as f:
        assert f.read(4) == b"\x89PNG"
    text = summary.describe(result, written)
    assert "Not written:      the record could not be saved" in text and "Record:" not in text


def test_a_session_the_table_closes_is_recorded_as_stopped_with_everything_played(tmp_path):
    result, written = play(tmp_path, goal=500.0, max_loss=99.0, max_spins=40, sectors=[1, 4], wait=1,
                  progression=[1.0, 2.0])
    assert type(result.error).__name__ == "TableClosed" and written.problems == ()
    rec = result.record
    assert rec.outcome == "Table closed" and result.report.outcome == "Table closed"
    store = Store(written.db_path)
    (row,) = store.sessions()
    assert (row["id"], row["status"], row["outcome"], row["balance"]) == \
        (written.session_id, "stopped", "Table closed", rec.balance)
    # Every spin the table dealt, the last one too: the strategy's balance
    # follows the table's books (none of these spins landed on an outer pocket).
    assert not result.edge_hits() and rec.balance == result.table_balance != 100.0
    assert len(store.rounds(written.session_id)) == 40
    assert store.series(written.session_id) == (list(range(41)), result.balances) and result.balances[-1] == rec.balance
    assert written.png_path == str(tmp_path / "graphs" / f"session-{written.session_id}.png")
    assert result.window.balances == result.balances
    msg = email.message_from_bytes(open(written.delivery.where, "rb").read(), policy=email.policy.default)
    assert "Table closed" in msg["Subject"]
    assert "Record:" in summary.describe(result, written)


def test_the_reports_the_host_makes_have_the_strategys_own_sender(tmp_path):
    finished = play(tmp_path / "finished")
    closed = play(tmp_path / "closed", goal=500.0, max_loss=99.0, max_spins=4)
    assert finished.result.report.from_addr       # handed over by the strategy itself
    senders = []
    for _, written in (finished, closed):
        msg = email.message_from_bytes(open(written.delivery.where, "rb").read(), policy=email.policy.default)
        senders.append(msg["From"])
    assert senders == [finished.result.report.from_addr] * 2


@pytest.mark.parametrize("values", [["05/03/2025"] * 8, ["05/03/2025"] * 10])
def test_a_record_of_the_wrong_length_ends_the_session_before_the_report(tmp_path, monkeypatch, values):
    from simhost.host import collected
    real = collected.Collected.save_data
    monkeypatch.setattr(collected.Collected, "save_data", lambda self, record: real(self, values))
    result, written = play(tmp_path)
    assert isinstance(result.error, ValueError) and "a session record has 9 values" in str(result.error)
    assert result.report is None and written.delivery is None and not (tmp_path / "orvanta.db").exists()
