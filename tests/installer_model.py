"""Plain-Python statement of the installer's five editing operations.

Written from the operations' description with the interpreter's own text-mode
files, so that the extension module can be compared with it case by case.
"""


def add_code(where, file_path, code_to_add, target_line):
    try:
        with open(file_path, "r") as file:
            lines = file.readlines()
        new_lines = []
        found = False
        for i, line in enumerate(lines):
            new_lines.append(line)
            if not found and target_line in line:
                if where == "line":
                    if line.endswith("\n"):
                        new_lines[-1] = line.rstrip("\n")
                elif where == "two":
                    if i + 1 < len(lines):
                        new_lines.append(lines[i + 1])
                elif i + 3 < len(lines):
                    new_lines.extend(lines[i + 1:i + 4])
                new_lines.append(code_to_add)
                found = True
        if not found:
            print("Target line '" + str(target_line) + "' not found in file. Code not added.")
            return
        with open(file_path, "w") as file:
            file.writelines(new_lines)
    except Exception as e:
        print("An error occurred: " + str(e))


def delete_blocks(opening, closing, file_path, start_markers):
    with open(file_path, "r") as file:
        lines = file.readlines()
    new_lines = []
    in_block = False
    depth = 0
    for line in lines:
        if any(marker in line for marker in start_markers):
            in_block = True
            depth = 0
        if in_block:
            depth += line.count(opening) - line.count(closing)
            if depth <= 0:
                in_block = False
        else:
            new_lines.append(line)
    with open(file_path, "w") as file:
        file.writelines(new_lines)


INSERTIONS = {
    "add_code_after_line": "line",
    "add_code_after_two_lines": "two",
    "add_code_after_three_lines": "three",
}
REMOVALS = {
    "delete_blocks_from_html_file": ("<div", "</div>"),
    "delete_blocks_from_js_file": ("{", "}"),
}


def model(name):
    """The model of the operation called name, with the module's parameters."""
    if name in INSERTIONS:
        return lambda file_path, code_to_add, target_line: add_code(
            INSERTIONS[name], file_path, code_to_add, target_line)
    opening, closing = REMOVALS[name]
    return lambda file_path, start_markers: delete_blocks(opening, closing, file_path, start_markers)
