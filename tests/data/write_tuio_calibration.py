"""Archives of IR camera calibrations written the way a separate program would, from the classes'
archive keys; a check of the keys and point strings a saved archive holds; and damaged archives.

    write_tuio_calibration.py write <path>           under "$top"/"root" a list of: a calibration of
                                                     four zones (ZONES below), and a null
                                                     calibration whose record holds stray keys
    write_tuio_calibration.py check <path>           the saved list holds exactly the classes' keys,
                                                     and its point strings, in the form "{x, y}",
                                                     read back as exactly the values written
    write_tuio_calibration.py damaged <path> <case>  a calibration damaged as CASES says

Point strings are written with every digit a double needs (repr), so nothing is lost on the way.
"""

import re
import sys

import archives

ZONE = ["QRBWKTUIOCalibrationZone", "NSObject"]
DATA = ["QRBWKTUIOCalibrationData", "NSObject"]
NULL = ["QRBWKTUIONullCalibrationData", "QRBWKTUIOCalibrationData", "NSObject"]

KEYS = {
    "QRBWKTUIOCalibrationZone": {"state", "location", "positionOfTarget", "acquiredPoint", "acquiredPointSize"},
    "QRBWKTUIOCalibrationData": {"calibrationDate", "zones"},
    "QRBWKTUIONullCalibrationData": set(),
}

DATE = 720000000.25
# Per zone: state, location, target, acquired point, size. Values that need all 17 digits.
ZONES = [
    (2, 0, (0.1 + 0.2, 0.9), (1 / 3, 0.2 + 1e-17 * 3), 3),
    (2, 1, (0.1, 0.1), (0.25000000000000006, 0.8123456789012345), 4),
    (2, 2, (0.9, 2 / 3), (0.7, 0.19999999999999998), 5),
    (1, 3, (0.9, 0.1), (0.8, 1e-05), 2),
]

# Damaged calibrations: what stands in the place of the good value.
CASES = {
    "point-separator": lambda a: data(a, zones(a, target="{0.5; 0.5}")),
    "point-word": lambda a: data(a, zones(a, target="middle")),
    "point-nan": lambda a: data(a, zones(a, acquired="{nan, 0.5}")),
    "point-trailing": lambda a: data(a, zones(a, acquired="{0.5, 0.5} and more")),
    "state": lambda a: data(a, zones(a, state=7)),
    "location": lambda a: data(a, zones(a, location=-1)),
    "zones-not-list": lambda a: data(a, "zones"),
    "zone-not-zone": lambda a: data(a, a.array(["{0, 0}"])),
    "date-not-date": lambda a: a.obj(DATA, calibrationDate="yesterday", zones=a.array([])),
}


def point(p):
    return "{%r, %r}" % p


def zone(a, state, location, target, acquired, size):
    return a.obj(ZONE, state=state, location=location, positionOfTarget=target, acquiredPoint=acquired,
                 acquiredPointSize=size)


def zones(a, state=2, location=0, target="{0.5, 0.5}", acquired="{0.5, 0.5}"):
    return a.array([zone(a, state, location, target, acquired, 1)])


def data(a, zone_list):
    return a.obj(DATA, calibrationDate=a.date(DATE), zones=zone_list)


def write(path):
    a = archives.Archive()
    good = data(a, a.array([zone(a, s, l, point(t), point(p), n) for s, l, t, p, n in ZONES]))
    null = a.obj(NULL, zones=a.array([]), calibrationDate=a.date(DATE), extra=12)
    a.save(path, {"root": a.array([good, null])})


def check(path):
    archives.check_keys(path, KEYS)
    archive = archives.load(path)
    objects = archive["$objects"]
    found = []
    for entry in objects:
        if isinstance(entry, dict) and "$class" in entry and objects[entry["$class"].data]["$classname"] == ZONE[0]:
            found.append(entry)
    failures = []
    if len(found) != len(ZONES):
        failures.append("%d zones, expected %d" % (len(found), len(ZONES)))
    for entry, (state, location, target, acquired, size) in zip(sorted(found, key=lambda z: z["location"]), ZONES):
        for key, expected in (("positionOfTarget", target), ("acquiredPoint", acquired)):
            text = objects[entry[key].data]
            match = re.fullmatch(r"\{(\S+), (\S+)\}", text)
            if not match or (float(match.group(1)), float(match.group(2))) != expected:
                failures.append("zone %d %s: %r, expected %s" % (location, key, text, point(expected)))
        for key, expected in (("state", state), ("location", location), ("acquiredPointSize", size)):
            if entry[key] != expected:
                failures.append("zone %d %s: %r, expected %r" % (location, key, entry[key], expected))
    if failures:
        print("\n".join(failures))
        sys.exit(1)


def damaged(path, case):
    a = archives.Archive()
    a.save(path, {"root": CASES[case](a)})


if __name__ == "__main__":
    archives.run({"write": write, "check": check, "damaged": damaged})
