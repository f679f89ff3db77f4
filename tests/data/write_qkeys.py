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

import sys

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
    return a.obj(COMBO, QRBEventSourceName=name, alternateName=None, QRBKeyComboEventSourceKeycode=code,
                 QRBKeyComboEventSourceFlags=flags, QRBKeyComboEventSourceReminder=memo,
                 QRBKeyComboEventSourceTargetApp=app)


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
    archive = archives.load(path)
    objects = archive["$objects"]
    root = objects[archive["$top"]["root"].data]
    names = objects[root["$class"].data]["$classes"]
    if "NSArray" not in names:
        sys.exit("the root is a %s, not an array" % names[0])
    for ref in root["NS.objects"]:
        entry = objects[ref.data]
        name = objects[entry["$class"].data]["$classname"]
        if name != "QRBKeyComboEventSource":
            sys.exit("the root holds a %s" % name)
    archives.check_keys(path, KEYS)


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "write":
        write(sys.argv[2])
    elif command == "check":
        check(sys.argv[2])
    elif command == "set":
        write_set(sys.argv[2], sys.argv[3:])
    else:
        sys.exit("unknown command " + command)
