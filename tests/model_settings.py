"""The settings parser's rules written as plain Python, to compare against."""
import ast


def pieces(text):
    return [p for p in text.replace(";", ",").split(",") if p.strip()]


def process_orvanta_data(data):
    raw = data.get("orvanta_sectors", data.get("orvanta_sector", [1]))
    try:
        if isinstance(raw, str):
            try:
                value = ast.literal_eval(raw)
            except Exception:
                value = pieces(raw)
        else:
            value = raw
        if not isinstance(value, (list, tuple)):
            value = [value]
        sectors = []
        for x in value:
            try:
                n = int(x)
            except Exception:
                continue
            if n in (1, 2, 3, 4, 5, 6) and n not in sectors:
                sectors.append(n)
        if not sectors:
            sectors = [1]
    except Exception:
        sectors = [1]

    prog_raw = data.get("orvanta_progression", [1])
    try:
        value = ast.literal_eval(prog_raw) if isinstance(prog_raw, str) else prog_raw
        if isinstance(value, (list, tuple)):
            progression = [float(x) for x in value]
        else:
            progression = [float(value)]
    except Exception:
        progression = [float(p) for p in pieces(str(prog_raw))]
    if not progression:
        progression = [1.0]

    try:
        wait_hits = int(data.get("wait", 0))
        if wait_hits < 0:
            wait_hits = 0
    except Exception:
        wait_hits = 0

    return (sectors, progression, wait_hits)
