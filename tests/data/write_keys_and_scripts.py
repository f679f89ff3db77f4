"""Archives of the key combination and script outputs and of the two per-document lists that
keep them, written the way a separate program would, from each class's archive keys; and a check
of the keys a saved archive holds.

    write_keys_and_scripts.py write <path>    the archive, with three entries under "$top"
    write_keys_and_scripts.py check <path>    each object of a saved archive holds its class's keys

"$top":
 "outputs"           a list:
                      0  Control-Shift-T (key code 17) with the memo "new tab", for "Terminal"
                      1  Super-Tab (code 48, flags 0x100000), saved without a name
                      2  a combination with no key chosen (code 1024), no memo, no application
                      3  a script "New Script" whose text is "echo hi"
                      4  a script named "Empty" without text
 "keyEventManager"   combinations 0 and 1 of the list (the same objects), ordered by "name"
                     descending, default application "Live"
 "scriptManager"     scripts 3 and 4 of the list (the same objects)
"""

import archives
from write_qkeys import combo

BASE = ["QRBEventSource", "NSObject"]
BASE_KEYS = {"QRBEventSourceName", "alternateName"}
COMBO_KEYS = BASE_KEYS | {
    "QRBKeyComboEventSourceKeycode",
    "QRBKeyComboEventSourceFlags",
    "QRBKeyComboEventSourceReminder",
    "QRBKeyComboEventSourceTargetApp",
}
KEYS = {
    "QRBKeyComboEventSource": COMBO_KEYS,
    "QRBScriptEventSource": BASE_KEYS | {"QRBScriptEventSourceScriptSource"},
    "QRBKeyEventManager": {"keyCombos", "keyCombosSortDescriptors", "targetAppName"},
    "QRBScriptManager": {"appleScripts"},
    "NSSortDescriptor": {"NSKey", "NSAscending", "NSSelector"},
}


def script(a, name, text):
    return archives.source(a, ["QRBScriptEventSource"] + BASE, name, QRBScriptEventSourceScriptSource=text)


def write(path):
    a = archives.Archive()
    outputs = [
        combo(a, "new tab", 17, 0x40000 | 0x20000, "new tab", "Terminal"),
        combo(a, None, 48, 0x100000, None, None),
        combo(a, "nothing", 1024, 0, None, None),
        script(a, "New Script", "echo hi"),
        script(a, "Empty", None),
    ]
    order = a.obj(["NSSortDescriptor", "NSObject"], NSKey="name", NSAscending=False, NSSelector="compare:")
    keys = a.obj(["QRBKeyEventManager", "NSObject"], keyCombos=a.array(outputs[0:2]),
                 keyCombosSortDescriptors=a.array([order]), targetAppName="Live")
    scripts = a.obj(["QRBScriptManager", "NSObject"], appleScripts=a.array(outputs[3:5]))
    a.save(path, {"outputs": a.array(outputs), "keyEventManager": keys, "scriptManager": scripts})


def check(path):
    archives.check_keys(path, KEYS)


if __name__ == "__main__":
    archives.run({"write": write, "check": check})
