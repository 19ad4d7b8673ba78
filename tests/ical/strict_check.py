#!/usr/bin/python3
"""Checks an iCalendar file strictly with the python3-icalendar parser and the
RFC 5545 rules it does not enforce itself: CRLF line ends, lines of at most 75
octets that are each whole UTF-8, UID and DTSTAMP on every item, DTEND after
DTSTART, and every TZID defined by a VTIMEZONE. Prints the items it read as
"KIND DTSTART SUMMARY" lines; exits 1 with the first fault."""
import sys

from icalendar import Calendar


def fail(why):
    print("strict_check: " + why)
    sys.exit(1)


data = open(sys.argv[1], "rb").read()
if not data.endswith(b"\r\n"):
    fail("the file does not end with CRLF")
for n, line in enumerate(data[:-2].split(b"\r\n"), 1):
    if b"\n" in line or b"\r" in line:
        fail("line %d: a line end other than CRLF" % n)
    if len(line) > 75:
        fail("line %d: %d octets" % (n, len(line)))
    try:
        line.decode("utf-8")
    except UnicodeDecodeError:
        fail("line %d: not whole UTF-8 characters" % n)

cal = Calendar.from_ical(data)
if str(cal.get("VERSION")) != "2.0" or not cal.get("PRODID"):
    fail("VERSION:2.0 or PRODID missing")
zones = {str(z["TZID"]) for z in cal.walk("VTIMEZONE")}
for comp in cal.walk():
    if getattr(comp, "errors", None):
        fail("%s: %s" % (comp.name, comp.errors))
    if comp.name not in ("VEVENT", "VTODO"):
        continue
    for prop in ("UID", "DTSTAMP", "SUMMARY"):
        if prop not in comp:
            fail("%s without %s" % (comp.name, prop))
    for prop in ("DTSTART", "DTEND", "DUE", "RECURRENCE-ID"):
        if prop in comp:
            tzid = comp[prop].params.get("TZID")
            if tzid and str(tzid) not in zones:
                fail("%s names TZID %s without a VTIMEZONE" % (prop, tzid))
            comp.decoded(prop)
    if comp.name == "VEVENT":
        start = comp.decoded("DTSTART")
        if "DTEND" in comp and not comp.decoded("DTEND") > start:
            fail("DTEND not after DTSTART in %s" % comp["UID"])
        print("VEVENT %s %s" % (start.isoformat(), comp.decoded("SUMMARY").decode()))
    else:
        if str(comp.get("STATUS")) not in ("NEEDS-ACTION", "COMPLETED"):
            fail("STATUS %s" % comp.get("STATUS"))
        print("VTODO %s %s" % (comp.decoded("DUE").isoformat(), comp.decoded("SUMMARY").decode()))
