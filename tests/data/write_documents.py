"""Writes documents the way a separate program would, from the archive keys of each class, and
checks what the program saved from them.

    write_documents.py current <path> <input port> <target port>
    write_documents.py legacy <path> <input port> <target port>
    write_documents.py same <written> <saved>              the saved document holds what was written
    write_documents.py converted <legacy> <converted>      a converted legacy document kept its settings

"current" is a document of the current format: the manager with its targets, routes, presets,
contexts, actions, sub-managers, eight Wii remote slots and variables, the notes and the window's
parameters, with outputs and objects of classes the program does not have yet (MIDI outputs, MIDI
endpoints and templates, a TUIO calibration) beside preset and snapshot outputs. It routes "/fader" (one
number, 0 to 1) scaled to 0..100 as "/mixer/volume" to 127.0.0.1 at the target port, and
"/synth/note" to a MIDI note output.

"legacy" is shaped as the older format: the manager under its former class name with the contexts
in a dictionary, targets of the former class, and the Wii remote settings of the first version at
the archive's top level as a set.
"""

import struct
import sys

import archives

MANAGER = ["QRBManager", "NSObject"]
TARGET = ["QRBTarget", "NSObject"]
ROUTE = ["QRBRouteEventSource", "QRBEventSource", "NSObject"]
CONTEXT = ["QRBContext", "QRBAction", "NSObject"]
CONCRETE = ["QRBConcreteAction", "QRBAction", "NSObject"]
DUP = ["QRBDupAction", "QRBConcreteAction", "QRBAction", "NSObject"]
ARG = ["QRBArg", "NSObject"]
MESSAGE = ["QRBOSCMessage", "QRBMessage", "NSObject"]
WII = ["QRBWiiRemote", "NSObject"]
NULL_CALIBRATION = ["QRBWKTUIONullCalibrationData", "QRBWKTUIOCalibrationData", "NSObject"]

# The settings of the eight slots: (slot, enabled, battery, XYZ, PRY, IR, IR TUIO, raw IR, raw motion,
# smoothing acc, smoothing IR, smoothing MotionPlus, MotionPlus mode, use MotionPlus, IR sensitivity,
# LEDs show the preset). Slot 2 comes first: the order of the slots is kept, whatever it is.
WII_SLOTS = [
    (2, True, False, False, True, False, False, False, False, 10.0, 10.0, 50.0, 0, False, 0, False),
    (1, True, True, True, False, True, True, False, True, 25.5, 3.0, 80.0, 2, True, 4, True),
    (3, False, False, True, True, False, False, True, False, 0.0, 100.0, 12.5, 1, False, 2, False),
    (4, True, False, False, True, False, False, False, False, 10.0, 10.0, 50.0, 0, False, 0, False),
    (5, True, False, False, True, False, False, False, False, 99.0, 1.0, 50.0, 0, True, 5, True),
    (6, True, False, False, True, False, False, False, False, 10.0, 10.0, 50.0, 0, False, 0, False),
    (7, True, False, False, True, False, False, False, False, 10.0, 10.0, 50.0, 0, False, 0, False),
    (8, False, True, True, True, True, True, True, True, 42.0, 7.0, 60.0, 3, True, 1, False),
]


def arg(a, letter, data=b""):
    return a.obj(ARG, type=ord(letter), bytes=data)


def f32(value):
    return struct.pack("=f", value)


def i32(value):
    return struct.pack("=i", value)


def wii_remote(a, settings, calibration):
    (slot, enabled, battery, xyz, pry, ir, ir_tuio, raw_ir, raw_motion, smooth_acc, smooth_ir,
     smooth_motion, motion_mode, use_motion_plus, ir_sensitivity, sync_leds) = settings
    keys = {
        "Version": 2,
        "slot": slot,
        "QRBWiiSettingsEnabled": enabled,
        "outputBatteryLevel": battery,
        "QRBWiiSettingsOutXYZ": xyz,
        "QRBWiiSettingsOutPRY": pry,
        "QRBWiiSettingsOutIR": ir,
        "outputIRTUIO": ir_tuio,
        "QRBWiiSettingsOutRawIR": raw_ir,
        "QRBWiiSettingsOutRawMotion": raw_motion,
        "QRBWiiSettingsSmoothAcc": smooth_acc,
        "QRBWiiSettingsSmoothIR": smooth_ir,
        "QRBWiiSettingsSmoothMotion": smooth_motion,
        "QRBWiiSettingsMotionMode": motion_mode,
        "useMotionPlus": use_motion_plus,
        "irSensitivity": ir_sensitivity,
        "TUIOCalibrationData": calibration,
        "QRBWiiSettingsSyncLEDsWithPreset": sync_leds,
    }
    return a.obj(WII, **keys)


def calibration(a):
    zones = [a.obj(["QRBWKTUIOCalibrationZone", "NSObject"], state=2, location=i,
                   positionOfTarget="{%d, %d}" % (i // 2, i % 2),
                   acquiredPoint="{%r, %r}" % (0.125 + 0.5 * (i // 2), 0.25 + 0.5 * (i % 2)), acquiredPointSize=3)
             for i in range(4)]
    return a.obj(["QRBWKTUIOCalibrationData", "NSObject"], calibrationDate=a.date(720000000.25), zones=a.array(zones))


def action_keys(a, name, source, enabled, channel, ranges, arg_value, input_arg_value, context):
    return {
        "QRBActionName": name,
        "QRBActionEventSource": source,
        "QRBActionLogger": None,
        "QRBActionEnabled": enabled,
        "QRBActionMidiChannel": channel,
        "QRBActionInputMin": ranges[0],
        "QRBActionInputMax": ranges[1],
        "QRBActionOutputMin": ranges[2],
        "QRBActionOutputMax": ranges[3],
        "QRBActionInputCap": False,
        "requireIntegralInputScalingsFormatting": False,
        "argValue": arg_value,
        "inputArgValue": input_arg_value,
        "QRBActionContext": context,
        "QRBActionUserInfo": a.dictionary({}),
    }


def context(a, manager, name, source, channel=1, ranges=(0.0, 1.0, 0.0, 1.0), actions=(), message_args=(),
            date=None, values=("N", b"", "N", b"")):
    uid, _ = a.new(CONTEXT)
    keys = action_keys(a, name, source, True, channel, ranges, arg(a, values[0], values[1]),
                       arg(a, values[2], values[3]), uid)
    keys.update({
        "QRBContextActions": a.array(actions),
        "QRBContextDemuxRank": -1,
        "lastReceivedMessage": a.obj(MESSAGE, path=name, arguments=a.array(list(message_args))),
        "lastReceivedDate": a.date(date) if date is not None else None,
        "QRBContextLibHandler": manager,
    })
    return a.fill(uid, **keys)


def concrete(a, classes, source, channel, owner, duplicates=(), master=None):
    uid, _ = a.new(classes)
    keys = action_keys(a, None, source, True, channel, (0.0, 1.0, 0.0, 1.0), arg(a, "N"), arg(a, "N"), owner)
    keys["QRBActionDupActions"] = a.array(list(duplicates))
    if master is not None:
        keys["QRBDupActionMaster"] = master
    return a.fill(uid, **keys)


def current(path, port, target_port):
    a = archives.Archive()
    manager, _ = a.new(MANAGER)

    # Targets: a UDP receiver, a TCP host over IPv6, a Bonjour service, then unconfigured slots.
    targets = [
        a.obj(TARGET, memo="Mixer", QRBHostInfoProto=1, protected=True, QRBHostInfoHost="127.0.0.1",
              QRBHostInfoPort=target_port),
        a.obj(TARGET, memo=None, QRBHostInfoProto=4, protected=False, QRBHostInfoHost="::1", QRBHostInfoPort=9001),
        a.obj(TARGET, memo="Lights", QRBHostInfoProto=1, protected=True, QRBHostInfoServiceName="Stage Lights",
              QRBHostInfoServiceDomain="local."),
    ]
    targets += [a.obj(TARGET, memo=None, QRBHostInfoProto=0, protected=False, QRBHostInfoHost=None, QRBHostInfoPort=0)
                for _ in range(13)]

    copy_token = a.obj(["QRBArgTokenCopy", "QRBArgToken", "NSObject"], QRBArgTokenType=ord("="))
    # A route's name is made from its target, address or memo, trigger mode and arguments.
    volume = a.obj(ROUTE, QRBEventSourceName="1 \u279b the main fader", alternateName=None, Version=5, targetIdentifier=0,
                   QRBRouteRewriteAddress="/mixer/volume", QRBRouteTokens=a.array([copy_token]), triggerMode=0,
                   memo="the main fader")
    static_token = a.obj(["QRBArgTokenStatic", "QRBArgToken", "NSObject"], QRBArgTokenType=ord("="), Version=2,
                         QRBArgTokenArg=arg(a, "i", i32(7)))
    lights = a.obj(ROUTE, QRBEventSourceName="2 \u279b /cue [trig up] : 7", alternateName="Cue", Version=5, targetIdentifier=1,
                   QRBRouteRewriteAddress="/cue", QRBRouteTokens=a.array([static_token]), triggerMode=1, memo=None)

    # MIDI: endpoints, and a template collection whose template refers back to it.
    # Ports of devices this machine does not have: the program keeps them as offline placeholders.
    synth = a.obj(["TarnMIDIRealDestination", "TarnMIDIRealEndpoint", "TarnMIDIEndpoint", "NSObject"], name="Synth",
                  displayName="Synth", uniqueID=-12345)
    keys_port = a.obj(["TarnMIDIRealSource", "TarnMIDIRealEndpoint", "TarnMIDIEndpoint", "NSObject"], name="Keys",
                      displayName="Keys", uniqueID=42)
    collection, _ = a.new(["QRBMIDICollection", "QRBMIDIElement", "QRBEventSource", "NSObject"])
    template = a.obj(["QRBMIDITemplate", "QRBMIDIElement", "QRBEventSource", "NSObject"],
                     QRBEventSourceName="CC 7", alternateName=None, parentCollection=collection,
                     templateBytes=b"\xb0\x07\x00", substitutions=a.array([]), triggerMode=0, dataMin=0, dataMax=127,
                     shouldTestInputMatching=False, OSCPathForInputMatching=None, toleratesRedundantOutputValues=True)
    a.fill(collection, QRBEventSourceName="Templates", alternateName=None, templates=a.array([template]),
           isExpanded=True)

    # Contexts of the first mapping.
    fader = context(a, manager, "/fader", volume, ranges=(0.0, 1.0, 0.0, 100.0),
                    message_args=[arg(a, "f", f32(0.5))], date=730000000.5,
                    values=("f", f32(50.0), "f", f32(0.5)))
    location = a.obj(["QRBActionLocation", "NSObject"], displayName="/fader", contextName="/fader",
                     pathComponents=a.array([]))
    note = a.obj(["QRBStepSequencerEventSource", "QRBEventSource", "NSObject"],
                 QRBEventSourceName="Note C3", alternateName="Middle C", velocityScale=0.75, sysex=b"\xf0\x7e\xf7",
                 endpoint=synth, manager=manager, sourceAction=fader, location=location,
                 options=a.dictionary({"mode": "legato", "steps": a.array([1, "two", 3.5])}),
                 **{"$$private": "a key that begins with a dollar"})
    synth_note = context(a, manager, "/synth/note", note, channel=3, ranges=(0.0, 127.0, 0.0, 1.0))
    by_index = a.obj(["QRBPresetChangeIndexedEventSource", "QRBPresetChangeEventSourceBase", "QRBEventSource",
                      "NSObject"], QRBEventSourceName="Mapping by index", alternateName=None)
    multi, _ = a.new(CONTEXT)
    first, _ = a.new(CONCRETE)
    duplicate = concrete(a, DUP, note, 2, multi, master=first)
    concrete_keys = action_keys(a, None, by_index, True, 1, (0.0, 1.0, 0.0, 1.0), arg(a, "N"), arg(a, "N"), multi)
    concrete_keys["QRBActionDupActions"] = a.array([duplicate])
    a.fill(first, **concrete_keys)
    second = concrete(a, CONCRETE, lights, 1, multi)
    multi_keys = action_keys(a, "/multi", None, True, 1, (0.0, 1.0, 0.0, 1.0), arg(a, "N"), arg(a, "N"), multi)
    multi_keys.update({
        "QRBContextActions": a.array([first, second]),
        "QRBContextDemuxRank": -1,
        "lastReceivedMessage": a.obj(MESSAGE, path="/multi",
                                     arguments=a.array([arg(a, "f", f32(0.25)), arg(a, "i", i32(2))])),
        "lastReceivedDate": None,
        "QRBContextLibHandler": manager,
    })
    a.fill(multi, **multi_keys)
    live_snapshot = a.obj(["QRBSnapshot", "NSObject"], name="\u2014")
    live = a.obj(["QRBPreset", "NSObject"], QRBPresetName="Live", QRBPresetObjects=a.array([fader, synth_note, multi]),
                 snapshots=a.array([live_snapshot]), lastRecalledSnapshot=live_snapshot)

    # The second mapping: an output of the snapshot features.
    take = a.obj(["QRBSnapshotTakeEventSource", "QRBSnapshotEventSourceBase", "QRBEventSource", "NSObject"],
                 QRBEventSourceName="Take", alternateName=None, shouldTakeNewSnapshot=False)
    other = context(a, manager, "/other", take)
    rehearsal_snapshot = a.obj(["QRBSnapshot", "NSObject"], name="\u2014")
    rehearsal = a.obj(["QRBPreset", "NSObject"], QRBPresetName="Rehearsal", QRBPresetObjects=a.array([other]),
                      snapshots=a.array([rehearsal_snapshot]), lastRecalledSnapshot=rehearsal_snapshot)
    presets = a.obj(["QRBPresetManager", "NSObject"], QRBPresetManagerPresets=a.array([live, rehearsal]),
                    QRBPresetManagerCurrentPreset=live, shouldSendPresetNameOnPresetRestore=False)

    sort = ["NSSortDescriptor", "NSObject"]
    wii = a.obj(["QRBWiiRemoteManager", "NSObject"], QRBWiiSettings=a.array(
        [wii_remote(a, slot, calibration(a) if slot[0] == 1 else a.obj(NULL_CALIBRATION)) for slot in WII_SLOTS]))
    variables = [arg(a, "N") for _ in range(128)]
    variables[5] = arg(a, "f", f32(0.25))
    variables[7] = arg(a, "i", i32(-3))

    a.fill(manager, **{
        "Version": 2,
        "LibloHandlerPort": port,
        "QRBInputLocked": False,
        "defaultTargetIndex": 1,
        "oscTargets": a.array(targets),
        "oscRoutes": a.array([volume, lights]),
        "oscRoutesSortDescriptors": a.array([a.obj(sort, NSKey="rewriteAddress", NSAscending=True,
                                                   NSSelector="compare:")]),
        "QRBPresetManager": presets,
        "contextFilterManager": a.obj(["QRBContextFilterManager", "NSObject"], filterAddresses=a.array(["/fader"])),
        "keyEventManager": a.obj(["QRBKeyEventManager", "NSObject"], keyCombos=a.array([]),
                                 keyCombosSortDescriptors=a.array([a.obj(sort, NSKey="keyComboString",
                                                                         NSAscending=True, NSSelector="compare:")]),
                                 targetAppName="Live"),
        "scriptManager": a.obj(["QRBScriptManager", "NSObject"], appleScripts=a.array([])),
        "midiManager": a.obj(["QRBMIDIManager", "NSObject"], Version=1, noteUpperPitch=100, noteLowerPitch=10,
                             shouldRepeatNotes=True, shouldBendNotes=False, noteOffBehavior=1, inputMode=2,
                             activeRealDestinations=a.array([synth]), activeRealSources=a.array([keys_port]),
                             isVirtualDestinationActive=True, isVirtualSourceActive=False,
                             templatesCollections=a.array([collection])),
        "tuioManager": a.obj(["QRBInterpretationManager", "NSObject"], oscManager=manager, inputMode=2),
        "wiiManager": wii,
        "timeEventsManager": a.obj(["QRBTimeEventsManager", "NSObject"], delays=a.array([])),
        "messageMonitor": a.obj(["QRBMessageMonitor", "NSObject"], direction=3),
        "variableValues": a.array(variables),
    })
    notes = a.obj(["QRBNotesInfos", "NSObject"], QRBNotesFrame="{{10, 20}, {300, 200}}",
                  QRBNotesRTFD=a.ref(b"{\\rtf1 notes}"), QRBNotesShow=False)
    parameters = a.dictionary({"Main": a.dictionary({"WindowFrame": "0 0 800 600",
                                                      "ColumnsWidths": a.array([120, 80])})})
    a.save(path, {"QRBLib": manager, "QRBNotes": notes, "userInterfaceParameters": parameters})


def legacy(path, port, target_port):
    a = archives.Archive()
    manager, _ = a.new(["LibloHandler", "NSObject"])
    host_info = ["QRBHostInfo", "NSObject"]
    targets = [a.obj(host_info, memo=None, QRBHostInfoProto=1, protected=False, QRBHostInfoHost="127.0.0.1",
                     QRBHostInfoPort=target_port)]
    targets += [a.obj(host_info, memo=None, QRBHostInfoProto=0, protected=False, QRBHostInfoHost=None,
                      QRBHostInfoPort=0) for _ in range(15)]
    cc = a.obj(["QRBMidiCCEventSource", "QRBCCEventSource", "QRBEventSource", "NSObject"],
               QRBEventSourceName="CC 7", alternateName="Volume", QRBCCEventSourceCCNumber=7)
    fader = context(a, manager, "/fader", cc, channel=5)
    a.fill(manager, Version=1, LibloHandlerPort=port, defaultTargetSlot=1, oscTargets=a.array(targets),
           LibloHandlerContexts=a.dictionary({"/fader": fader}))
    # The first version of the slots: the slot as a number object, no MotionPlus settings, no
    # calibration, kept in a set.
    remotes = []
    for (slot, enabled, battery, xyz, pry, ir, ir_tuio, raw_ir, raw_motion, smooth_acc, smooth_ir,
         _smooth_motion, _mode, _use, _sensitivity, sync_leds) in WII_SLOTS:
        remotes.append(a.obj(["QRBWiiSettings", "NSObject"], Version=1, QRBWiiSettingsSlot=a.ref(slot),
                             QRBWiiSettingsEnabled=enabled, outputBatteryLevel=battery, QRBWiiSettingsOutXYZ=xyz,
                             QRBWiiSettingsOutPRY=pry, QRBWiiSettingsOutIR=ir, outputIRTUIO=ir_tuio,
                             QRBWiiSettingsOutRawIR=raw_ir, QRBWiiSettingsOutRawMotion=raw_motion,
                             QRBWiiSettingsSmoothAcc=smooth_acc, QRBWiiSettingsSmoothIR=smooth_ir,
                             QRBWiiSettingsSyncLEDsWithPreset=sync_leds))
    wii = a.obj(["QRBWiiRemoteManager", "NSObject"], QRBWiiSettings=a.set(remotes))
    a.save(path, {"QRBLib": manager, "QRBWiiManager": wii})


def objects_of_class(archive, name):
    objects = archive["$objects"]
    return [(i, o) for i, o in enumerate(objects)
            if isinstance(o, dict) and "$class" in o and objects[o["$class"].data]["$classname"] == name]


def resolve(archive, value):
    if isinstance(value, archives.UID):
        return archive["$objects"][value.data] if value.data else None
    return value


def same(written, saved):
    difference = archives.first_difference(archives.canonical(written), archives.canonical(saved))
    assert difference is None, difference


def converted(legacy_path, converted_path):
    old = archives.load(legacy_path)
    new = archives.load(converted_path)
    manager = resolve(new, new["$top"]["QRBLib"])
    wii = resolve(new, manager["wiiManager"])
    slots = [resolve(new, uid) for uid in resolve(new, wii["QRBWiiSettings"])["NS.objects"]]
    old_slots = {resolve(old, o["QRBWiiSettingsSlot"]): o for _, o in objects_of_class(old, "QRBWiiSettings")}
    assert sorted(s["slot"] for s in slots) == sorted(old_slots), [s["slot"] for s in slots]
    carried = ["QRBWiiSettingsEnabled", "outputBatteryLevel", "QRBWiiSettingsOutXYZ", "QRBWiiSettingsOutPRY",
               "QRBWiiSettingsOutIR", "outputIRTUIO", "QRBWiiSettingsOutRawIR", "QRBWiiSettingsOutRawMotion",
               "QRBWiiSettingsSmoothAcc", "QRBWiiSettingsSmoothIR", "QRBWiiSettingsSyncLEDsWithPreset"]
    for remote in slots:
        old_remote = old_slots[remote["slot"]]
        cls = new["$objects"][remote["$class"].data]
        assert cls["$classname"] == "QRBWiiRemote", cls
        assert remote["Version"] == 2, remote
        for key in carried:
            assert remote[key] == old_remote[key] and type(remote[key]) == type(old_remote[key]), (key, remote)
        assert remote["QRBWiiSettingsSmoothMotion"] == 50.0, remote
        assert remote["QRBWiiSettingsMotionMode"] == 0, remote
        assert remote["useMotionPlus"] is False and remote["irSensitivity"] == 0, remote
        assert resolve(new, remote["TUIOCalibrationData"]) is None, remote
    # The control-change output keeps its class names and keys through a save.
    [(_, old_cc)] = objects_of_class(old, "QRBMidiCCEventSource")
    [(_, new_cc)] = objects_of_class(new, "QRBMidiCCEventSource")
    assert new["$objects"][new_cc["$class"].data]["$classes"] == old["$objects"][old_cc["$class"].data]["$classes"]
    assert sorted(new_cc) == sorted(old_cc), (sorted(new_cc), sorted(old_cc))
    for key in old_cc:
        if key != "$class":
            assert resolve(new, new_cc[key]) == resolve(old, old_cc[key]), key


if __name__ == "__main__":
    command = sys.argv[1]
    if command in ("current", "legacy"):
        globals()[command](sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif command == "same":
        same(sys.argv[2], sys.argv[3])
    elif command == "converted":
        converted(sys.argv[2], sys.argv[3])
    else:
        sys.exit("unknown command " + command)
    print("ok")
