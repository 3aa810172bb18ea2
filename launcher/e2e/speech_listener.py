#!/usr/bin/env python3
# What a screen reader hears of live regions: listens on the accessibility bus
# as one does and writes a JSON line for each element added to a live region
# (its text, the region's politeness), and "ready" once listening. Like a
# screen reader it also reads the pages' trees as they change: WebKit tells of
# changes only to the parts of a page an assistive program has seen.
#   speech_listener.py OUT_FILE
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def text_of(accessible):
    try:
        if "Text" in accessible.get_interfaces():
            return Atspi.Text.get_text(accessible, 0, Atspi.Text.get_character_count(accessible))
    except GLib.Error:
        pass
    try:
        return accessible.get_name() or ""
    except GLib.Error:
        return ""


def attributes_of(accessible):
    try:
        return accessible.get_attributes() or {}
    except GLib.Error:
        return {}


WALK_MS = 200
MOST_DEPTH = 40


def walk(accessible, depth=0):
    if depth > MOST_DEPTH:
        return
    try:
        count = accessible.get_child_count()
    except GLib.Error:
        return
    for i in range(count):
        try:
            child = accessible.get_child_at_index(i)
        except GLib.Error:
            continue
        if child is not None:
            walk(child, depth + 1)


def walk_desktop():
    walk(Atspi.get_desktop(0))
    return True


def main():
    out = open(sys.argv[1], "a", buffering=1, encoding="utf-8")

    def heard(event):
        if not event.type.startswith("object:children-changed:add"):
            return
        region = attributes_of(event.source)
        live = region.get("container-live") or region.get("live")
        if not live or live == "off":
            walk(event.source)
            return
        child = event.any_data
        text = text_of(child) if isinstance(child, Atspi.Accessible) else ""
        out.write(json.dumps({"type": event.type, "live": live, "text": text.replace("\ufffc", "").strip()}) + "\n")

    listener = Atspi.EventListener.new(heard)
    listener.register("object:children-changed")
    walk_desktop()
    GLib.timeout_add(WALK_MS, walk_desktop)
    out.write("ready\n")
    Atspi.event_main()


if __name__ == "__main__":
    main()
