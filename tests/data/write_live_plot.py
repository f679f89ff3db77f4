"""An action's live plot as a separate program would archive it, from the class's keys; and a check
of the keys a saved plot holds.

    write_live_plot.py write <path>   under "$top"/"root": a plot with its window's saved frame (FRAME)
    write_live_plot.py check <path>   the saved plot holds exactly its keys
"""

import archives

PLOT = ["QRBLivePlotController", "NSObject"]
KEYS = {"QRBLivePlotController": {"QRBLivePlotFrame"}}
FRAME = "40 50 300 140 0 0 1280 800"


def write(path):
    a = archives.Archive()
    a.save(path, {"root": a.obj(PLOT, QRBLivePlotFrame=FRAME)})


def check(path):
    archives.check_keys(path, KEYS)


archives.run({"write": write, "check": check})
