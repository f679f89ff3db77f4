"""Routes exchange files (".qroutes") written the way a separate program would, from the route's
archive keys, and a check of a file the program exported.

    write_routes.py write <path>    three routes under "$top"/"root", in this order:
                                     0  slot 1 (identifier 0) to "/mixer/volume", a copy of the
                                        arguments, trigger mode 0, memo "the main fader"
                                     1  the local target (-2) to "/cue", the integer 7, trigger
                                        mode 1, no memo, the alternate name "Cue"
                                     2  the default target (-1), no address, no tokens, saved
                                        without a name
    write_routes.py check <path>    the root is an array of routes, each holding exactly the
                                     route's keys and its tokens theirs
"""

import struct

import archives

ROUTE = ["QRBRouteEventSource", "QRBEventSource", "NSObject"]
BASE_KEYS = {"QRBEventSourceName", "alternateName"}
ROUTE_KEYS = BASE_KEYS | {"Version", "targetIdentifier", "QRBRouteRewriteAddress", "QRBRouteTokens", "triggerMode", "memo"}
KEYS = {
    "QRBRouteEventSource": ROUTE_KEYS,
    "QRBArgTokenCopy": {"QRBArgTokenType"},
}


def write(path):
    a = archives.Archive()
    copy_token = a.obj(["QRBArgTokenCopy", "QRBArgToken", "NSObject"], QRBArgTokenType=ord("="))
    seven = a.obj(["QRBArg", "NSObject"], type=ord("i"), bytes=struct.pack("=i", 7))
    static_token = a.obj(["QRBArgTokenStatic", "QRBArgToken", "NSObject"], QRBArgTokenType=ord("="), Version=2,
                         QRBArgTokenArg=seven)
    volume = a.obj(ROUTE, QRBEventSourceName="1 \u279b the main fader", alternateName=None, Version=5,
                   targetIdentifier=0, QRBRouteRewriteAddress="/mixer/volume", QRBRouteTokens=a.array([copy_token]),
                   triggerMode=0, memo="the main fader")
    cue = a.obj(ROUTE, QRBEventSourceName="L \u279b /cue [trig up] : 7", alternateName="Cue", Version=5,
                targetIdentifier=-2, QRBRouteRewriteAddress="/cue", QRBRouteTokens=a.array([static_token]),
                triggerMode=1, memo=None)
    plain = a.obj(ROUTE, QRBEventSourceName=None, alternateName=None, Version=5, targetIdentifier=-1,
                  QRBRouteRewriteAddress=None, QRBRouteTokens=a.array([]), triggerMode=0, memo=None)
    a.save(path, {"root": a.array([volume, cue, plain])})


def check(path):
    archives.check_root_array(path, "QRBRouteEventSource", KEYS)


if __name__ == "__main__":
    archives.run({"write": write, "check": check})
