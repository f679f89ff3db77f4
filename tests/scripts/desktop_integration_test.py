"""The desktop entry and the file types as the desktop reads them: the entry opens files with the
program and offers only types the type definitions define; the shared MIME database compiles the
definitions and maps each extension to its type."""
import configparser
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DESKTOP = os.path.join(SOURCE, "src", "app", "desktop", "quorbital.desktop")
MIME = os.path.join(SOURCE, "src", "app", "desktop", "quorbital-mime.xml")
NS = "{http://www.freedesktop.org/standards/shared-mime-info}"

EXPECTED_GLOBS = {
    "*.qrb3": "application/x-quorbital-document",
    "*.qmidi": "application/x-quorbital-midi-templates",
    "*.qroutes": "application/x-quorbital-routes",
    "*.qkeys": "application/x-quorbital-key-combos",
}


def main():
    failures = []
    entry = configparser.ConfigParser(interpolation=None, strict=True)
    entry.optionxform = str
    entry.read(DESKTOP, encoding="utf-8")
    section = entry["Desktop Entry"]
    for key, value in [("Type", "Application"), ("Name", "Quorbital"), ("Terminal", "false")]:
        if section.get(key) != value:
            failures.append(f"desktop entry: {key} is {section.get(key)!r}, not {value!r}")
    exec_line = section.get("Exec", "").split()
    if not exec_line or exec_line[0] != "quorbital" or exec_line[-1] not in ("%F", "%f"):
        failures.append(f"desktop entry: Exec {section.get('Exec')!r} does not open files with quorbital")
    offered = [t for t in section.get("MimeType", "").split(";") if t]

    defined = {}
    for mime_type in ET.parse(MIME).getroot().findall(NS + "mime-type"):
        defined[mime_type.get("type")] = [g.get("pattern") for g in mime_type.findall(NS + "glob")]
    for mime_type in offered:
        if mime_type not in defined:
            failures.append(f"desktop entry offers {mime_type}, which is not defined")
    if offered != ["application/x-quorbital-document"]:
        failures.append(f"desktop entry offers {offered}: only documents are opened from the desktop")

    tool = shutil.which("update-mime-database")
    if tool is None:
        print("update-mime-database is not installed: the compiled database is not checked")
    else:
        with tempfile.TemporaryDirectory() as mime_dir:
            os.makedirs(os.path.join(mime_dir, "packages"))
            shutil.copy(MIME, os.path.join(mime_dir, "packages", "quorbital.xml"))
            # The folder is named as a data folder, so that the tool only speaks of the definitions.
            environment = dict(os.environ, XDG_DATA_DIRS=os.path.dirname(mime_dir), XDG_DATA_HOME=os.path.dirname(mime_dir))
            run = subprocess.run([tool, mime_dir], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                 timeout=60, env=environment)
            if run.returncode != 0 or run.stdout.strip():
                failures.append(f"update-mime-database: status {run.returncode}\n{run.stdout}")
            globs = {}
            with open(os.path.join(mime_dir, "globs2"), encoding="utf-8") as compiled:
                for line in compiled:
                    if line.startswith("#"):
                        continue
                    _, mime_type, pattern = line.strip().split(":", 2)
                    globs[pattern] = mime_type
            for pattern, mime_type in EXPECTED_GLOBS.items():
                if globs.get(pattern) != mime_type:
                    failures.append(f"{pattern} is {globs.get(pattern)!r} in the database, not {mime_type}")

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
