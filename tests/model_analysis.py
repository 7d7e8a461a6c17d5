"""The offline model and the analysis in plain Python, written straight from
the rules, as the reference the module is compared with on the same seed.

Like the module, it reaches `random`, `Rotamo`, `print`, `max` and its own
callables through its globals at the moment of use, so a test can swap any of
them (model.random = random.Random(5), model.Rotamo = fake host module, ...).
"""
import random

Rotamo = None  # set by the caller to the host module (get_base_units)


def Orvanta_Simulator(base_unit, initial_balance, goal, max_loss):
    winning_numbers = [8, 11, 17, 20, 27, 30, 31, 34]
    prog = [1, 1, 1, 1, 2, 2, 3, 4, 5, 6, 8, 10, 13, 17,
            22, 29, 37, 48, 62, 80, 104, 134, 173, 224, 290, 375, 485]

    initial_balance = round(initial_balance, 2)
    balance = initial_balance
    max_loss = round(max_loss, 2)
    goal = round(goal, 2)
    index = 0
    bet_amount = round(8 * base_unit * prog[index], 2)

    while True:
        if not balance - bet_amount >= initial_balance - max_loss:
            break
        if not balance < initial_balance + goal:
            break
        balance = round(balance - round(bet_amount, 2), 2)
        result = random.randint(0, 36)
        if result in winning_numbers:
            balance = round(balance + 36 * base_unit * prog[index], 2)
            index = 0
        else:
            index = index + 1
            if index >= len(prog):
                break
        bet_amount = round(8 * base_unit * prog[index], 2)

    if balance >= initial_balance + goal:
        return "yes"
    elif balance - bet_amount < initial_balance - max_loss:
        return "no"
    else:
        return None


def Orvanta_Percentage(base_unit, initial_balance, goal, max_loss, username, already_checked=False):
    if not already_checked:
        print("Please wait while calculating the probability ...")
    result = 0
    repetition = 10000
    for _ in range(repetition):
        if Orvanta_Simulator(base_unit, initial_balance, goal, max_loss) == "yes":
            result += 1
        else:
            result += 0
    return (result * 100) / repetition


def Orvanta_Optimal_Base_Unit(casino, table, currency, initial_balance, goal, max_loss, username):
    print("Please wait while calculating the optimal base unit ...")
    percentages = []
    base_units = Rotamo.get_base_units(casino, table, currency)
    for base_unit in base_units:
        if base_unit <= goal and base_unit <= initial_balance and base_unit <= max_loss:
            percentages.append(Orvanta_Percentage(base_unit, initial_balance, goal, max_loss, username, True))
        else:
            percentages.append(0.0)
    max_percentage = max(percentages)
    index = percentages.index(max_percentage)
    return (base_units[index], max_percentage)
