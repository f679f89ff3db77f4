"""Key combinations exchange files (".qkeys") written the way a separate program would, from the
key combination output's archive keys, and a check of a file the program exported.

    write_qkeys.py write <path>    two combinations under "$top"/"root", in this order:
                                    0  Control-Shift-T (key code 17) with the memo "new tab",
                                       for "Terminal", named "new tab"
                                    1  Super-Tab (code 48, flags 0x100000), no memo, no
                                       application, saved without a name
    write_qkeys.py check <path>    the root is an array of key combinations, each holding exactly
                                    the output's keys
    write_qkeys.py set <path> <code>:<flags>:<memo> ...
                                   a file of the combinations given (a ready-made set)
"""


import archives

COMBO = ["QRBKeyComboEventSource", "QRBEventSource", "NSObject"]
KEYS = {
    "QRBKeyComboEventSource": {
        "QRBEventSourceName",
        "alternateName",
        "QRBKeyComboEventSourceKeycode",
        "QRBKeyComboEventSourceFlags",
        "QRBKeyComboEventSourceReminder",
        "QRBKeyComboEventSourceTargetApp",
    },
}


def combo(a, name, code, flags, memo, app):
    return archives.source(a, COMBO, name, QRBKeyComboEventSourceKeycode=code, QRBKeyComboEventSourceFlags=flags,
                           QRBKeyComboEventSourceReminder=memo, QRBKeyComboEventSourceTargetApp=app)


def write(path):
    a = archives.Archive()
    tab = combo(a, "new tab", 17, 0x40000 | 0x20000, "new tab", "Terminal")
    switcher = combo(a, None, 48, 0x100000, None, None)
    a.save(path, {"root": a.array([tab, switcher])})


def write_set(path, specs):
    a = archives.Archive()
    combos = []
    for spec in specs:
        code, flags, memo = spec.split(":", 2)
        # No name: the program makes it from the keys, in the reader's own keyboard layout.
        combos.append(combo(a, None, int(code), int(flags, 0), memo or None, None))
    a.save(path, {"root": a.array(combos)})


def check(path):
    archives.check_root_array(path, "QRBKeyComboEventSource", KEYS)


if __name__ == "__main__":
    archives.run({"write": write, "check": check, "set": lambda path, *specs: write_set(path, specs)})
