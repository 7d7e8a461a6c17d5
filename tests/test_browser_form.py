"""The installed page in a real browser, and the form's way into a live session.

The sample host page is patched by the real installer module, served by the
simulated host's form server and driven in Debian's Chromium through
Playwright. Chromium is taken from ORVANTA_CHROMIUM or found on PATH; it is
never downloaded. Without it these tests skip locally, but fail under CI
(the CI script installs it).
"""
import json
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

from simhost import formserver
from simhost.cli.main import main
from simhost.records.storage import Store
from simhost.base.wheel import neighbours
from serving import serving

REPO = pathlib.Path(__file__).resolve().parent.parent
HOSTPAGE = REPO / "simhost" / "hostpage"
SCREENSHOTS = pathlib.Path(os.environ.get("ORVANTA_SCREENSHOTS", REPO / "out" / "screenshots"))
INPUTS = ("#orvanta_sector", "#orvanta_progression")
CONTAINERS = ("#orvanta_sector_container", "#orvanta_progression_container")


def unavailable(reason):
    if os.environ.get("CI", "").lower() not in ("", "0", "false"):
        pytest.fail(f"{reason}; CI must run the browser tests", pytrace=False)
    pytest.skip(reason)


def find_chromium():
    configured = os.environ.get("ORVANTA_CHROMIUM")
    if configured:
        return configured if os.access(configured, os.X_OK) else None
    return shutil.which("chromium") or shutil.which("chromium-browser")


@pytest.fixture(scope="session")
def browser():
    try:
        from playwright.sync_api import sync_playwright
    except ImportError:
        unavailable("playwright is not installed (it is a test extra: pip install '.[test]')")
    executable = find_chromium()
    if executable is None:
        configured = os.environ.get("ORVANTA_CHROMIUM")
        unavailable(f"ORVANTA_CHROMIUM={configured} is not an executable" if configured else
                    "Chromium not found on PATH: apt-get install chromium, or set ORVANTA_CHROMIUM to its path")
    with sync_playwright() as playwright:
        # Small containers give /dev/shm little room; Chromium then crashes on big pages.
        chromium = playwright.chromium.launch(executable_path=executable, args=["--disable-dev-shm-usage"])
        yield chromium
        chromium.close()


@pytest.fixture(scope="session")
def patched_host(tmp_path_factory):
    """A copy of the sample host page, patched by importing the installer as the host would."""
    folder = tmp_path_factory.mktemp("host") / "app"
    shutil.copytree(HOSTPAGE, folder)
    run = subprocess.run(
        [sys.executable, "-c", "import sys; sys._MEIPASS = sys.argv[1]; import Add_strategy_Orvanta",
         str(folder)],
        capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "", "the installer reported a problem: " + run.stdout
    return folder


@pytest.fixture
def appdata(tmp_path):
    return tmp_path / "appdata"


@pytest.fixture
def site(patched_host, appdata):
    with serving(formserver.make_server(str(patched_host), appdata=str(appdata), port=0, quiet=True)) as srv:
        yield srv


def _odds_answer(url, status):
    return ("/odds?" in url or "/tune?" in url) and status in (None, 400, 503)


@pytest.fixture
def page(browser, site):
    """The host page, opened; any script error or failed load fails the test."""
    context = browser.new_context(viewport={"width": 900, "height": 700})
    tab = context.new_page()
    problems = []
    tab.on("pageerror", lambda error: problems.append(f"script error: {error}"))
    tab.on("console", lambda msg: problems.append(f"console {msg.type}: {msg.text}")
           if msg.type == "error" and not _odds_answer(msg.location.get("url", ""), None) else None)
    tab.on("requestfailed", lambda request: problems.append(f"request failed: {request.url}"))
    # A refused or deferred question of the odds is an answer the card shows, not a fault.
    tab.on("response", lambda response: problems.append(f"HTTP {response.status}: {response.url}")
           if response.status >= 400 and not _odds_answer(response.url, response.status) else None)
    tab.goto(site.url, wait_until="load")
    yield tab
    context.close()
    assert problems == [], "the page reported problems"


def form_file(appdata):
    return appdata / "Dallvik_Roulette" / "form_data.txt"


def hidden(tab, selector):
    return tab.locator(selector).evaluate("el => el.classList.contains('hidden')")


def other_strategies(tab):
    values = tab.locator("#option_menu_strategy option").evaluate_all(
        "options => options.filter(o => !o.disabled).map(o => o.value)")
    assert values.count("Orvanta") == 1
    return [value for value in values if value != "Orvanta"]


def choose_orvanta(tab, sectors=None, progressions=None):
    tab.select_option("#option_menu_strategy", "Orvanta")
    if sectors is not None:
        tab.fill("#orvanta_sector", sectors)
    if progressions is not None:
        tab.fill("#orvanta_progression", progressions)


# The host's own fields, filled as a user would: a table, the money limits.
HOST_FIELDS = {"#table": "European Roulette", "#base_unit": "1", "#initial_balance": "1000",
               "#goal": "40", "#max_loss": "500", "#to_addr": "player@example.com"}


def fill_host_fields(tab):
    tab.select_option("#casino", "Harbour_Lights")
    for selector, value in HOST_FIELDS.items():
        tab.fill(selector, value)


def submit(tab):
    tab.locator("#settings_form [type=submit]").click()


def submit_orvanta(tab, sectors, progressions):
    """Fill and send the form; returns the browser's request."""
    fill_host_fields(tab)
    choose_orvanta(tab, sectors, progressions)
    with tab.expect_request("**/submit") as sent:
        submit(tab)
    tab.wait_for_url("**/submit")
    assert "Settings saved" in tab.content()
    return sent.value


class TestOrvantaFields:
    def test_before_any_change_both_fields_stay_hidden(self, page):
        for container in CONTAINERS:
            assert hidden(page, container)
            assert not page.locator(container).is_visible()
        assert page.get_attribute("#orvanta_sector", "required") is None

    def test_choosing_orvanta_shows_both_fields_and_requires_only_sectors(self, page):
        fill_host_fields(page)
        choose_orvanta(page, "1,3,6", "2,4,6")
        for container in CONTAINERS:
            assert not hidden(page, container)
            assert page.locator(container).is_visible()
        assert page.get_attribute("#orvanta_sector", "required") == "required"
        assert page.get_attribute("#orvanta_progression", "required") is None
        SCREENSHOTS.mkdir(parents=True, exist_ok=True)
        page.screenshot(path=str(SCREENSHOTS / "orvanta_form.png"), full_page=True)

    def test_choosing_another_strategy_hides_and_empties_both_fields(self, page):
        others = other_strategies(page)
        assert others, "the sample page offers no other strategy"
        for other in others:
            choose_orvanta(page, "1,3,6", "2,4,6")
            page.select_option("#option_menu_strategy", other)
            for container in CONTAINERS:
                assert hidden(page, container), other
                assert not page.locator(container).is_visible(), other
            assert [page.input_value(field) for field in INPUTS] == ["", ""], other
            assert page.get_attribute("#orvanta_sector", "required") is None, other
            assert page.get_attribute("#orvanta_progression", "required") is None, other

    def test_orvanta_without_sectors_is_not_sent(self, page, appdata):
        fill_host_fields(page)
        choose_orvanta(page, progressions="2,4,6")
        submit(page)
        assert page.locator("#orvanta_sector").evaluate("el => el.validity.valueMissing")
        assert "/submit" not in page.url
        assert not form_file(appdata).exists()

    def test_orvanta_without_progressions_is_sent(self, page, appdata):
        fill_host_fields(page)
        choose_orvanta(page, sectors="2")
        submit(page)
        page.wait_for_url("**/submit")
        assert json.loads(form_file(appdata).read_text())["orvanta_progression"] == ""


class TestRoundTrip:
    def test_submitted_form_is_saved_where_the_strategy_reads_it(self, page, site, appdata, orv):
        strategy_field = page.get_attribute("#option_menu_strategy", "name")
        request = submit_orvanta(page, "1,3,6", "2,4,6")
        # The browser names the page it posts from, and the server takes its own.
        assert request.all_headers()["origin"] == site.url.rstrip("/")
        SCREENSHOTS.mkdir(parents=True, exist_ok=True)
        page.screenshot(path=str(SCREENSHOTS / "settings_saved.png"), full_page=True)
        with open(form_file(appdata)) as stream:
            document = json.load(stream)
        assert document[strategy_field] == "Orvanta"
        assert document["orvanta_sector"] == "1,3,6"
        assert document["orvanta_progression"] == "2,4,6"
        assert all(isinstance(value, str) for value in document.values())
        data = orv.read_data_from_file(str(form_file(appdata)))
        assert orv.process_orvanta_data(data) == ([1, 3, 6], [2.0, 4.0, 6.0], 0)

    def test_session_started_from_the_form_plays_its_settings(self, page, appdata, orv, host, log, monkeypatch):
        submit_orvanta(page, "1,3,6", "2,4,6")
        form = json.loads(form_file(appdata).read_text())
        monkeypatch.setenv("APPDATA", str(appdata))
        # Wait 0: bets start at once on the first sector. A miss, then a hit on 14.
        host.answers.update(
            can_I_bet=True, bet_time_closed=True, result_check=iter([5, 14]), max_bets=[100.0],
            optimize_bet_placement="Old way", find_best_combination=lambda *args: {args[3]: 1},
            format_time="00:00:01")
        # The host passes the form's money fields and reads the strategy's own from the file.
        orv.Orvanta_Strategy(form["casino"], form["table"], form["currency"], float(form["base_unit"]),
                             float(form["initial_balance"]), float(form["goal"]), float(form["max_loss"]),
                             0, form["to_addr"], "v1", False)
        calls = [entry[:2] for entry in log if entry[0] != "sleep"]
        table = ("Harbour_Lights", "European Roulette")
        # Progression steps 1 and 2 of 2,4,6 on a base unit of 1, on sector 1's centre.
        assert [args[3] for name, args in calls if name == "find_best_combination"] == [2.0, 4.0]
        assert [args for name, args in calls if name == "click_on_the_wheel"] == [(*table, 14)] * 2
        record = next(args[0] for name, args in calls if name == "save_data")
        assert record[6:8] == [1066.0, "Won"]
        # The session consumed the submission.
        assert form_file(appdata).stat().st_size == 0

    def test_play_from_form_plays_the_submitted_settings_at_the_simulated_table(
            self, page, appdata, tmp_path, capsys, monkeypatch):
        submit_orvanta(page, "1,3,6", "2,4,6")
        monkeypatch.delenv("APPDATA", raising=False)
        data = tmp_path / "data"
        # The form's table is the host's own name for it, not a simulated one: pick one.
        code = main(["play", "--from-form", "--appdata", str(appdata), "--table", "classic", "--seed", "1",
                     "--no-graph", "--data", str(data)])
        out = capsys.readouterr().out
        assert code == 0, out
        assert "Settings:         sectors [1, 3, 6], progression [2.0, 4.0, 6.0], wait 0, base unit 1.00" in out
        store = Store(data / "orvanta.db")
        (row,) = store.sessions()
        assert (row["casino"], row["table_name"], row["base_unit"]) == ("Harbour_Lights", "classic", 1.0)
        assert (row["initial_balance"], row["goal"]) == (1000.0, 40.0)
        rounds = store.rounds(row["id"])
        # Wait 0: every spin is a bet on sector 1, on the 13 pockets a click on its
        # centre covers, at 2, 4, then 6 x the base unit on each while it misses
        # (this wheel's first results miss it twice).
        assert all(covered == list(neighbours(14, 13)) for _, _, _, _, _, covered in rounds)
        assert [staked for _, _, staked, _, _, _ in rounds[:3]] == [26.0, 52.0, 78.0]
        assert {staked for _, _, staked, _, _, _ in rounds} <= {26.0, 52.0, 78.0}
        assert form_file(appdata).stat().st_size == 0
        assert "APPDATA" not in os.environ


class TestCrossSite:
    def test_a_page_of_another_site_cannot_post_the_form(self, browser, site, appdata, tmp_path):
        # Another local server's page (another origin) posting to this one as soon as it loads.
        elsewhere = tmp_path / "elsewhere"
        elsewhere.mkdir()
        (elsewhere / "index.html").write_text(
            f'<!DOCTYPE html><title>elsewhere</title><form id="f" action="{site.url}submit" method="post">'
            '<input name="orvanta_sector" value="6"></form>'
            '<script>document.getElementById("f").submit()</script>\n')
        other = formserver.make_server(str(elsewhere), appdata=str(tmp_path / "other"), port=0, quiet=True)
        with serving(other):
            context = browser.new_context()
            try:
                tab = context.new_page()
                with tab.expect_response(f"{site.url}submit") as answer:
                    tab.goto(other.url)
                assert answer.value.status == 403
                assert answer.value.request.all_headers()["origin"] == other.url.rstrip("/")
            finally:
                context.close()
        assert not form_file(appdata).exists()


class TestOddsBesideTheForm:
    def test_the_exact_odds_follow_the_settings_as_they_are_typed(self, page):
        from simhost.exact import live_odds, offline_odds
        fill_host_fields(page)
        choose_orvanta(page, "2", "1,2,4")
        want = live_odds(1, [1, 2, 4], 1000, 40, 500)
        page.wait_for_function("(text) => document.getElementById('odds_won').textContent === text",
                               arg=f"{want.outcomes['Won'] * 100:.2f} %")
        assert page.text_content("#odds_offline") == f"{offline_odds(1, 1000, 40, 500).yes * 100:.2f} %"
        assert " ± " in page.text_content("#odds_estimate")
        assert page.locator("#odds_table").is_visible()
        page.fill("#goal", "400")
        again = live_odds(1, [1, 2, 4], 1000, 400, 500)
        page.wait_for_function("(text) => document.getElementById('odds_won').textContent === text",
                               arg=f"{again.outcomes['Won'] * 100:.2f} %")
        assert page.text_content("#odds_bets") == f"{again.expected_bets:.1f}"
        assert page.text_content("#odds_spins") == f"{again.expected_spins:.1f}"
        assert page.text_content("#odds_status") == "Base unit 1: worked out exactly."
        SCREENSHOTS.mkdir(parents=True, exist_ok=True)
        page.screenshot(path=str(SCREENSHOTS / "orvanta_odds.png"), full_page=True)

    def test_the_real_money_and_table_limit_by_cause_appear_beside_the_booked_outcomes(self, page):
        from simhost.exact import live_odds
        from simhost.exact import money as real
        fill_host_fields(page)
        choose_orvanta(page, "2", "1,2,4")
        live = live_odds(1, [1, 2, 4], 1000, 40, 500)
        m = real.of_live(1, [1, 2, 4], 1000, 40, 500, None, live, interactive=True)
        assert m is not None and m.exact
        page.wait_for_function("(text) => document.getElementById('odds_money').textContent === text",
                               arg=f"{m.expected:+.2f}")
        assert page.text_content("#odds_ahead") == f"{m.ahead * 100:.2f} %"
        assert page.text_content("#odds_floor_words") == "Table Limit: stopped before the loss floor"
        assert page.text_content("#odds_table_max_words") == "Table Limit: stopped at the table's most per number"
        causes = [page.text_content(f"#odds_limit_{c}") for c in ("floor", "table_max")]
        assert causes == [f"{m.table_limit[c] * 100:.2f} %" for c in (real.rules.LOSS_FLOOR, real.rules.TABLE_MAXIMUM)]
        assert page.text_content("#odds_table_limit") == f"{live.outcomes['Table Limit'] * 100:.2f} %"

    def test_the_best_settings_for_the_money_are_offered_and_copied_into_the_form(self, page):
        from simhost.exact import live_odds
        fill_host_fields(page)
        for selector, value in {"#base_unit": "0.10", "#initial_balance": "100", "#goal": "20",
                                "#max_loss": "50"}.items():
            page.fill(selector, value)
        choose_orvanta(page, "1", "1")
        asked = []
        page.on("request", lambda r: asked.append(r.url) if "/tune?" in r.url else None)
        page.click("#tune_button")
        page.wait_for_selector("#tune_use_0", timeout=60_000)
        assert page.locator("#tune_table").is_visible()
        assert "The most any betting system can reach" in page.text_content("#tune_limit")
        unit, steps, won = page.locator("#tune_rows tr").first.locator("td").all_text_contents()[:3]
        # The best offered is at least as good as what the player had typed.
        assert float(won.rstrip(" %")) >= live_odds(0.1, [1], 100, 20, 50).outcomes["Won"] * 100
        page.click("#tune_use_0")
        assert (page.input_value("#base_unit"), page.input_value("#orvanta_progression")) == (unit, steps)
        # The card then works out the odds of the settings copied.
        copied = live_odds(float(unit), [float(x) for x in steps.split(",")], 100, 20, 50)
        page.wait_for_function("(text) => document.getElementById('odds_won').textContent === text",
                               arg=f"{copied.outcomes['Won'] * 100:.2f} %")
        assert won == f"{copied.outcomes['Won'] * 100:.2f} %"
        assert len(asked) == 1 and "balance=100" in asked[0]
        # Other money: the settings offered are marked as not for it.
        page.fill("#goal", "30")
        assert page.locator("#tune_table").evaluate("t => t.classList.contains('odds-stale')")
        assert "other money" in page.text_content("#tune_status")
        SCREENSHOTS.mkdir(parents=True, exist_ok=True)
        page.screenshot(path=str(SCREENSHOTS / "orvanta_tune.png"), full_page=True)

    def test_a_search_refused_while_the_solvers_are_busy_is_asked_again_by_itself(self, page, site):
        fill_host_fields(page)
        choose_orvanta(page, "1", "1")
        page.wait_for_function("() => document.getElementById('odds_status').textContent.includes('exactly')")
        asked = []
        page.on("response", lambda r: asked.append(r.status) if "/tune?" in r.url else None)
        held = [site.solvers._slots.acquire(blocking=False) for _ in range(formserver.odds_endpoint.SOLVERS)]
        assert all(held)
        try:
            page.click("#tune_button")
            page.wait_for_function("() => document.getElementById('tune_status').textContent"
                                   ".includes('asking again shortly')")
            assert page.locator("#tune_button").is_disabled()
        finally:
            for _ in held:
                site.solvers._slots.release()
        page.wait_for_selector("#tune_use_0", timeout=60_000)
        assert asked[0] == 503 and asked[-1] == 200
        assert page.locator("#tune_button").is_enabled()

    def test_incomplete_settings_ask_nothing(self, page):
        asked = []
        page.on("request", lambda r: asked.append(r.url) if "/odds" in r.url else None)
        page.fill("#initial_balance", "100")
        page.fill("#goal", "")
        page.wait_for_timeout(600)
        assert asked == []
        assert page.locator("#odds_table").is_hidden()

    @pytest.mark.parametrize("selector, value, says", [
        # As the strategy's intake reads the saved form: it would refuse this one.
        ("#orvanta_progression", "abc",
         "Progression: the strategy cannot read 'abc' as multipliers (could not convert string to float: 'abc')"),
        ("#orvanta_progression", "0,0", "Progression: give multipliers with at least one above 0"),
        ("#orvanta_sector", "7", "Sectors: sectors are numbers 1 to 6, not '7'"),
        # As the command line reads the money settings.
        ("#base_unit", "-5", "Base unit: the amount must be above 0"),
        ("#base_unit", "0.001", "Base unit 0.001: every stake rounds to 0.00"),
        ("#initial_balance", "0", "Balance: the amount must be above 0"),
        ("#goal", "-5", "Goal: the amount must be at least 0"),
        ("#max_loss", "1e308", "more than the table can hold"),
    ])
    def test_a_field_that_cannot_be_played_greys_out_the_figures_and_is_named(self, page, selector, value, says):
        from simhost.exact import live_odds
        fill_host_fields(page)
        choose_orvanta(page, "2", "1,2,4")
        good = f"{live_odds(1, [1, 2, 4], 1000, 40, 500).outcomes['Won'] * 100:.2f} %"
        page.wait_for_function("(text) => document.getElementById('odds_won').textContent === text", arg=good)
        before = page.input_value(selector)
        page.fill(selector, value)
        # At once, before any answer: the figures are marked as not these settings'.
        assert page.locator("#odds_table").evaluate("t => t.classList.contains('odds-stale')")
        page.wait_for_function("(text) => document.getElementById('odds_status').textContent.includes(text)",
                               arg=says)
        figures = page.locator("#odds_table td").all_text_contents()
        assert figures and all(text == "–" for text in figures)
        assert page.locator(selector).get_attribute("aria-invalid") == "true"
        page.fill(selector, before)
        page.wait_for_function("(text) => document.getElementById('odds_won').textContent === text", arg=good)
        assert not page.locator("#odds_table").evaluate("t => t.classList.contains('odds-stale')")
        assert page.locator(selector).get_attribute("aria-invalid") is None
