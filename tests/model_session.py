"""The live session written out in plain Python, rule by rule.

`orvanta_strategy(ns, ...)` plays one session the way the engine must,
reaching every name (Rotamo, Live_Graph, time, datetime, os, open,
read_data_from_file, process_orvanta_data, min) through `ns` at the moment
of use, falling back to the built-ins. The differential tests run it and the
extension against the same scripted host and compare the conversations.
"""
import builtins

SENDER = "support@example.com"


def _name(ns, name):
    try:
        return getattr(ns, name)
    except AttributeError:
        return getattr(builtins, name)


def orvanta_strategy(ns, casino, table, currency, base_unit, initial_balance, goal, max_loss,
                     number, to_addr, version, liveStats, sender=SENDER):
    def R():
        return _name(ns, "Rotamo")

    def sleep(seconds):
        _name(ns, "time").sleep(seconds)

    # Settings from the saved form data.
    if number == 0:
        os = _name(ns, "os")
        user_data_path = os.path.join(os.getenv("APPDATA"), "Dallvik_Roulette")
        os.makedirs(user_data_path, exist_ok=True)
        file_path = os.path.join(user_data_path, "form_data.txt")
        data = _name(ns, "read_data_from_file")(file_path)
        _name(ns, "open")(file_path, "w").close()
        while data is None:
            data = _name(ns, "read_data_from_file")(file_path)
        sectors_ui, prog_ui, wait_ui = _name(ns, "process_orvanta_data")(data)
        number = [sectors_ui, prog_ui, wait_ui]

    try:
        first = number[0]
        seq = first if isinstance(first, (list, tuple)) else [int(first)]
    except Exception:
        seq = [1]
    sectors = [v for v in (int(x) for x in seq) if v in (1, 2, 3, 4, 5, 6)]
    if not sectors:
        sectors = [1]

    try:
        progression = [float(x) for x in number[1]]
        if not progression:
            progression = [1.0]
    except Exception:
        progression = [1.0]

    try:
        wait_losses = int(number[2])
        if wait_losses < 0:
            wait_losses = 0
    except Exception:
        wait_losses = 0

    SECTORS = {
        1: (24, 16, 33, 1, 20, 14, 31, 9, 22, 18, 29),
        2: (12, 35, 3, 26, 0, 32, 15, 19, 4, 21, 2),
        3: (34, 6, 27, 13, 36, 11, 30, 8, 23, 10, 5),
        4: (0, 32, 15, 19, 4, 21, 2, 25, 17, 34, 6),
        5: (36, 11, 30, 8, 23, 10, 5, 24, 16, 33, 1),
        6: (31, 9, 22, 18, 29, 7, 28, 12, 35, 3, 26),
    }
    CENTER = {sid: row[len(row) // 2] for sid, row in SECTORS.items()}
    N = 13

    def normalize_result(x):
        try:
            return int(x)
        except Exception:
            return -1

    def in_sector(res, sid):
        return res in SECTORS[sid]

    def per_number_limit_ok(per_number_amount):
        return round(per_number_amount, 2) <= R().max_bets(casino, table)[0]

    start_time = _name(ns, "time").time()
    label = "Orvanta (Multi-Sector)"

    mute_called = False
    message_told = False
    while R().is_light(casino, table):
        if not mute_called:
            R().mute(casino, table)
            mute_called = True
        if not message_told:
            R().speak_message()
            sleep(7)
            R().speak_message()
            message_told = True

    initial_balance = round(initial_balance, 2)
    balance = initial_balance
    max_loss = round(max_loss, 2)
    goal = round(goal, 2)

    spin = 1
    spins = []
    balances = []
    miss = {sid: 0 for sid in sectors}
    primed = {sid: False for sid in sectors}
    step_idx = 0
    active_sector = None
    betting_active = wait_losses == 0

    R().adjust_length_section(casino, table, 13)

    if liveStats:
        live_graph = _name(ns, "Live_Graph").LiveGraph("Live Stats", label, "assets/Rotamo_logo.ico", initial_balance)
        live_graph.update_graph(label, [0], [initial_balance], 0)
        live_graph.keep_alive()

    def place_bet(bet_amount):
        center_num = CENTER[active_sector]
        answer = R().optimize_bet_placement(casino, table, currency, N, round(bet_amount, 2), version)
        if answer == "Old way":
            unit_counts_dict = R().find_best_combination(casino, table, currency, round(bet_amount / 13.0, 2), version)
            for base_unit_1, count in unit_counts_dict.items():
                R().click_at_base_unit(casino, table, currency, base_unit_1, balance, initial_balance, version)
                for _ in range(count):
                    R().click_on_the_wheel(casino, table, center_num)
                    sleep(0.05)
        else:
            bets, doubles = R().optimize_bet_placement(casino, table, currency, N, round(bet_amount, 2), version)
            for i in range(len(bets)):
                chip = bets[i]
                if chip != 0:
                    R().click_at_base_unit(casino, table, currency, chip, balance, initial_balance, version)
                    R().click_on_the_wheel(casino, table, center_num)
                    sleep(0.05)
                presses = doubles[i]
                if presses != 0:
                    for _ in range(presses):
                        sleep(0.5 if casino == "Stake_us" else 0.2)
                        R().click_at_double(casino, table, initial_balance, version)

    def dummy_action():
        try:
            base_units_available = R().get_base_units(casino, table, currency)
            min_chip = _name(ns, "min")(base_units_available) if base_units_available else 0.01
            R().click_at_base_unit(casino, table, currency, min_chip, balance, initial_balance, version)
            R().click_on_black(casino, table)
            sleep(0.1)
            R().click_at_undo(casino, table, balance, initial_balance)
        except Exception:
            pass

    while True:
        if betting_active and active_sector is None and wait_losses == 0:
            active_sector = sectors[0]
        per_number_stake = round(base_unit * progression[step_idx], 2)
        bet_amount = round(per_number_stake * 13, 2)
        placed_bet = False

        if betting_active and active_sector is not None:
            if not per_number_limit_ok(per_number_stake):
                break
            if balance - bet_amount < initial_balance - max_loss:
                break
            if balance >= initial_balance + goal:
                break

        if R().can_I_bet(casino, table):
            spins.append(spin - 1)
            balances.append(balance)
            if liveStats:
                stake = bet_amount if betting_active and active_sector is not None else 0.0
                live_graph.update_graph(label, spins, balances, stake)
                live_graph.keep_alive()
            if betting_active and active_sector is not None:
                place_bet(bet_amount)
                balance = round(balance - bet_amount, 2)
                placed_bet = True
            elif not betting_active:
                dummy_action()

        if R().bet_time_closed(casino, table):
            sleep(0.2)
            if R().can_I_bet(casino, table):
                spin += 1
                r = normalize_result(R().result_check(casino, table, 1))
                for sid in sectors:
                    if in_sector(r, sid):
                        miss[sid] = 0
                    else:
                        miss[sid] = miss[sid] + 1
                if wait_losses > 0:
                    for sid in sectors:
                        if miss[sid] >= wait_losses:
                            primed[sid] = True
                if not betting_active and wait_losses > 0:
                    hit_primed = [sid for sid in sectors if primed[sid] and in_sector(r, sid)]
                    if hit_primed:
                        chosen = hit_primed[0]
                        active_sector = chosen
                        betting_active = True
                        step_idx = 0
                        primed[chosen] = False
                if placed_bet and active_sector is not None:
                    if in_sector(r, active_sector):
                        payout = 36 * per_number_stake
                        balance = round(balance + round(payout, 2), 2)
                        step_idx = 0
                        if wait_losses != 0:
                            betting_active = False
                            active_sector = None
                    else:
                        step_idx = min(step_idx + 1, len(progression) - 1)

        if balance < initial_balance - max_loss:
            break
        if balance >= initial_balance + goal:
            break

    spins.append(spin - 1)
    balances.append(balance)
    if liveStats:
        live_graph.update_graph(label, spins, balances, 0)
        live_graph.keep_alive()

    if balance >= initial_balance + goal:
        outcome = "Won"
    elif balance < initial_balance - max_loss:
        outcome = "Lost"
    elif balance == initial_balance:
        outcome = "Tied"
    else:
        outcome = "Table Limit"

    end_time = _name(ns, "time").time()
    total_time = R().format_time(int(end_time - start_time))
    formatted_date = _name(ns, "datetime").now().strftime("%d/%m/%Y")
    R().save_balance(spins)
    R().save_balance(balances)
    R().save_data([formatted_date, casino, "Orvanta", base_unit, initial_balance, goal, balance, outcome, total_time])
    R().send_email(casino, table, to_addr, outcome, currency, base_unit, initial_balance, balance, goal, total_time,
                   "Orvanta", from_addr=sender)
    if liveStats:
        live_graph.run()
    return None
