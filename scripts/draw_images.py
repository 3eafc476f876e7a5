#!/usr/bin/env python3
"""Draws the application's images as SVG files into resources/images/ (one flat style: rounded
shapes, a small palette, 2-unit strokes on a 24-unit grid). The screens ask for "name.png"; the
image loader serves it from "name.svg". Run again after changing a drawing."""

import os
import sys

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "images")

BLUE = "#1E88E5"
BLUE_DARK = "#1565C0"
INK = "#263238"
SLATE = "#37474F"
MIST = "#ECEFF1"
GREY = "#90A4AE"
WHITE = "#FFFFFF"
GREEN = "#43A047"
RED = "#E53935"
ORANGE = "#FB8C00"
TEAL = "#00897B"

IMAGES = {}


def svg(w, h, body, defs=""):
    d = "<defs>%s</defs>" % defs if defs else ""
    return ('<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" width="%d" height="%d" '
            'viewBox="0 0 %d %d">%s%s</svg>\n' % (w, h, w, h, d, body))


def grad(gid, top, bottom, x2="0", y2="1"):
    return ('<linearGradient id="%s" x1="0" y1="0" x2="%s" y2="%s">'
            '<stop offset="0" stop-color="%s"/><stop offset="1" stop-color="%s"/></linearGradient>'
            % (gid, x2, y2, top, bottom))


def glyph(paths, color, x, y, size, width=2.0):
    """Stroked 24-unit glyph paths placed at (x, y) scaled to `size`."""
    s = size / 24.0
    return ('<g transform="translate(%g %g) scale(%g)" fill="none" stroke="%s" stroke-width="%g" '
            'stroke-linecap="round" stroke-linejoin="round">%s</g>' % (x, y, s, color, width, paths))


def filled(paths, color, x, y, size):
    s = size / 24.0
    return '<g transform="translate(%g %g) scale(%g)" fill="%s" stroke="none">%s</g>' % (x, y, s, color, paths)


# -- 24-unit glyphs -------------------------------------------------------------------------------

G_CCTV = ('<path d="M4.5 5.5 H15 A2 2 0 0 1 17 7.5 V11 A2 2 0 0 1 15 13 H4.5 A2 2 0 0 1 2.5 11 V7.5 A2 2 0 0 1 4.5 5.5 Z"/>'
          '<path d="M17 8 L21.5 6.5 V12 L17 10.5"/><path d="M9.5 13 V17.5 H5"/><path d="M5 15 V20"/>'
          '<circle cx="6" cy="9.2" r="0.8"/>')
G_LIST = ('<rect x="3" y="4" width="5" height="4" rx="1"/><path d="M11 6 L21 6"/>'
          '<rect x="3" y="10" width="5" height="4" rx="1"/><path d="M11 12 L21 12"/>'
          '<rect x="3" y="16" width="5" height="4" rx="1"/><path d="M11 18 L18 18"/>')
G_MESSAGE = '<path d="M4 5 H20 A1.5 1.5 0 0 1 21.5 6.5 V15 A1.5 1.5 0 0 1 20 16.5 H10 L6 20 V16.5 H4 A1.5 1.5 0 0 1 2.5 15 V6.5 A1.5 1.5 0 0 1 4 5 Z"/><path d="M7 9.5 H17"/><path d="M7 12.5 H13"/>'
G_FOLDER = '<path d="M3 7 V18 A1.5 1.5 0 0 0 4.5 19.5 H19.5 A1.5 1.5 0 0 0 21 18 V9 A1.5 1.5 0 0 0 19.5 7.5 H11.5 L9.5 5 H4.5 A1.5 1.5 0 0 0 3 6.5 Z"/><path d="M3 10.5 H21"/>'
G_FILM = ('<path d="M6 3 H14 L19 8 V20 A1 1 0 0 1 18 21 H6 A1 1 0 0 1 5 20 V4 A1 1 0 0 1 6 3 Z"/><path d="M14 3 V8 H19"/>'
          '<path d="M10 12 L15 15 L10 18 Z"/>')
G_REPLAY = ('<rect x="3" y="5" width="18" height="14" rx="2.5"/><path d="M10.5 9.5 L14.5 12 L10.5 14.5 Z"/>'
            '<path d="M3 16 H21"/>')
G_GEAR = ('<circle cx="12" cy="12" r="3"/>'
          '<path d="M12 2.8 L13.6 5.2 L16.4 4.4 L17 7.2 L19.8 7.9 L19 10.6 L21.2 12 L19 13.4 L19.8 16.1 L17 16.8 '
          'L16.4 19.6 L13.6 18.8 L12 21.2 L10.4 18.8 L7.6 19.6 L7 16.8 L4.2 16.1 L5 13.4 L2.8 12 L5 10.6 L4.2 7.9 '
          'L7 7.2 L7.6 4.4 L10.4 5.2 Z"/>')
G_HELP = ('<circle cx="12" cy="12" r="9"/><path d="M9.2 9.3 A2.9 2.9 0 1 1 13.3 11.9 C12.4 12.4 12 13 12 14"/>'
          '<path d="M12 17.2 L12 17.3"/>')
G_LOGOUT = ('<path d="M13 4 H6 A1.5 1.5 0 0 0 4.5 5.5 V18.5 A1.5 1.5 0 0 0 6 20 H13"/><path d="M10 12 H20.5"/>'
            '<path d="M17 8.5 L20.5 12 L17 15.5"/>')
G_CHEVRON_LEFT = '<path d="M14.5 5.5 L8 12 L14.5 18.5"/>'
G_CHECK = '<path d="M5 12.5 L10 17.5 L19 7"/>'
G_MENU = '<path d="M4 7 H20"/><path d="M4 12 H20"/><path d="M4 17 H20"/>'
G_MIC = ('<rect x="9" y="3" width="6" height="11" rx="3"/><path d="M5.5 11 A6.5 6.5 0 0 0 18.5 11"/>'
         '<path d="M12 17.5 V21"/><path d="M8.5 21 H15.5"/>')
G_SPEAKER = ('<path d="M4 9.5 H7.5 L12 5.5 V18.5 L7.5 14.5 H4 Z"/><path d="M15.5 9 A4 4 0 0 1 15.5 15"/>'
             '<path d="M18 6.5 A7.5 7.5 0 0 1 18 17.5"/>')
G_PHOTO = ('<path d="M4 8 H7.5 L9 5.5 H15 L16.5 8 H20 A1.5 1.5 0 0 1 21.5 9.5 V18 A1.5 1.5 0 0 1 20 19.5 H4 '
           'A1.5 1.5 0 0 1 2.5 18 V9.5 A1.5 1.5 0 0 1 4 8 Z"/><circle cx="12" cy="13.5" r="3.5"/>')
G_RECORD = '<circle cx="12" cy="12" r="8.5"/>'
G_RECORD_DOT = '<circle cx="12" cy="12" r="4.5"/>'
G_MAGNIFIER = '<circle cx="10.5" cy="10.5" r="6.5"/><path d="M15.3 15.3 L20.5 20.5"/>'
G_PLUS_SMALL = '<path d="M10.5 7.8 V13.2"/><path d="M7.8 10.5 H13.2"/>'
G_MINUS_SMALL = '<path d="M7.8 10.5 H13.2"/>'
G_FOCUS = ('<path d="M3.5 8 V5 A1.5 1.5 0 0 1 5 3.5 H8"/><path d="M16 3.5 H19 A1.5 1.5 0 0 1 20.5 5 V8"/>'
           '<path d="M20.5 16 V19 A1.5 1.5 0 0 1 19 20.5 H16"/><path d="M8 20.5 H5 A1.5 1.5 0 0 1 3.5 19 V16"/>')
G_IRIS = ('<circle cx="12" cy="12" r="8.5"/><path d="M12 3.5 L15 11"/><path d="M20.1 9.4 L13.6 14"/>'
          '<path d="M17 19 L10.3 15.2"/><path d="M7 19 L9.3 11.4"/><path d="M3.9 9.4 L11.5 9"/>')
G_LAYERS = '<path d="M12 4 L21 8.5 L12 13 L3 8.5 Z"/><path d="M3 12.5 L12 17 L21 12.5"/><path d="M3 16.5 L12 21 L21 16.5"/>'
G_QR = ('<rect x="3.5" y="3.5" width="6" height="6" rx="1"/><rect x="14.5" y="3.5" width="6" height="6" rx="1"/>'
        '<rect x="3.5" y="14.5" width="6" height="6" rx="1"/><path d="M14.5 14.5 H17 V17"/><path d="M20.5 14.5 V15"/>'
        '<path d="M14.5 20.5 H15"/><path d="M18 20.5 H20.5 V18"/>')
G_WIFI = ('<path d="M2.5 9 A13.5 13.5 0 0 1 21.5 9"/><path d="M5.8 12.5 A9 9 0 0 1 18.2 12.5"/>'
          '<path d="M9 16 A4.5 4.5 0 0 1 15 16"/><path d="M12 19.5 L12 19.6"/>')
G_CHAT = ('<path d="M12 4.5 C17 4.5 20.5 7.6 20.5 11.3 C20.5 15 17 18 12 18 C11 18 10 17.9 9.1 17.6 L5 19.5 '
          'L6.1 15.9 C4.4 14.7 3.5 13.1 3.5 11.3 C3.5 7.6 7 4.5 12 4.5 Z"/>')
G_TIMELINE = ('<rect x="4" y="3.5" width="16" height="17" rx="2.5"/><circle cx="9" cy="9" r="2"/>'
              '<path d="M4 17 L9.5 12.5 L13 15.5 L15.5 13.5 L20 17"/>')


def save(name, text):
    IMAGES[name] = text


# -- app icon, bars, backgrounds ------------------------------------------------------------------

def app_icon(size):
    body = ('<rect x="0" y="0" width="%d" height="%d" rx="%g" fill="url(#g)"/>' % (size, size, size * 0.22) +
            '<circle cx="%g" cy="%g" r="%g" fill="%s"/>' % (size * 0.5, size * 0.52, size * 0.30, WHITE) +
            '<circle cx="%g" cy="%g" r="%g" fill="%s"/>' % (size * 0.5, size * 0.52, size * 0.20, INK) +
            '<circle cx="%g" cy="%g" r="%g" fill="%s"/>' % (size * 0.5, size * 0.52, size * 0.11, BLUE) +
            '<circle cx="%g" cy="%g" r="%g" fill="%s" opacity="0.85"/>' % (size * 0.45, size * 0.46, size * 0.04, WHITE) +
            '<circle cx="%g" cy="%g" r="%g" fill="%s"/>' % (size * 0.80, size * 0.20, size * 0.06, RED))
    return svg(size, size, body, grad("g", "#42A5F5", BLUE_DARK))


def draw_all():
    save("Icon", app_icon(114))
    save("icon", app_icon(120))

    bar = ('<rect width="320" height="44" fill="url(#g)"/><rect y="43" width="320" height="1" fill="%s"/>' % GREY)
    save("Navigation_Bar", svg(320, 44, bar, grad("g", "#FAFBFC", "#E3E8EC")))
    save("titleBackGround", svg(320, 44, bar, grad("g", WHITE, "#E8EDF1")))
    save("tab_bar", svg(80, 44, '<rect width="80" height="44" fill="url(#g)"/><rect width="80" height="1" fill="#4F626B"/>',
                        grad("g", "#34444C", "#222D33")))
    save("toastbkg", svg(200, 60, '<rect x="0.5" y="0.5" width="199" height="59" rx="4" fill="%s" fill-opacity="0.82" '
                                  'stroke="#000000" stroke-opacity="0.25"/>' % INK))
    save("line2", svg(5, 40, '<rect x="2" y="8" width="1" height="24" fill="%s"/>' % GREY))
    for name, stroke, width in (("box", "#B0BEC5", 1), ("box_enter", BLUE, 2)):
        save(name, svg(260, 44, '<rect x="%g" y="%g" width="%g" height="%g" rx="8" fill="%s" stroke="%s" stroke-width="%g"/>'
                       % (width / 2.0, width / 2.0, 260 - width, 44 - width, WHITE, stroke, width)))
    save("click9", svg(79, 166, '<path d="M6 10 H30 L37 2 L44 10 H73 A6 6 0 0 1 79 16 V160 A6 6 0 0 1 73 166 H6 '
                                 'A6 6 0 0 1 0 160 V16 A6 6 0 0 1 6 10 Z" fill="%s" fill-opacity="0.92"/>' % INK))
    save("redbutton", svg(120, 44, '<rect width="120" height="44" rx="8" fill="url(#g)"/>', grad("g", "#EF5350", "#C62828")))
    save("btn_cancel", svg(280, 40, '<rect x="0.5" y="0.5" width="279" height="39" rx="8" fill="url(#g)" stroke="#B0BEC5"/>',
                           grad("g", WHITE, "#E6EAED")))
    # Switch: on is blue with the knob right, off is grey with the knob left.
    save("switch_bg", svg(51, 31, '<rect x="0.5" y="0.5" width="50" height="30" rx="15" fill="%s"/>'
                                  '<circle cx="35.5" cy="15.5" r="12.5" fill="%s"/>' % (BLUE, WHITE)))
    save("switch_bg_click", svg(51, 31, '<rect x="0.5" y="0.5" width="50" height="30" rx="15" fill="#CFD8DC" stroke="#B0BEC5"/>'
                                        '<circle cx="15.5" cy="15.5" r="12.5" fill="%s" stroke="#B0BEC5"/>' % WHITE))
    # Grid backgrounds: a dark tile with a faint lattice (portrait) or faint stripes (landscape).
    save("maotouying", svg(48, 48, '<rect width="48" height="48" fill="#1C262B"/>'
                                   '<circle cx="12" cy="12" r="1.6" fill="#2F3E46"/><circle cx="36" cy="36" r="1.6" fill="#2F3E46"/>'
                                   '<path d="M0 24 H48 M24 0 V48" stroke="#222F35" stroke-width="1"/>'))
    save("heng", svg(48, 48, '<rect width="48" height="48" fill="#1C262B"/>'
                             '<path d="M-12 48 L36 0 M12 48 L60 0" stroke="#26343B" stroke-width="6"/>'))

    # Tile picture of a device without a thumbnail.
    save("dev", svg(160, 120, '<rect width="160" height="120" rx="6" fill="url(#g)"/>'
                    + glyph(G_CCTV, "#ECEFF1", 44, 24, 72, 1.8), grad("g", "#546E7A", "#263238")))
    save("device_im", svg(40, 40, '<rect width="40" height="40" rx="9" fill="%s"/>' % BLUE + glyph(G_CCTV, WHITE, 7, 7, 26)))

    # Online state dots.
    save("icon_state", svg(16, 16, '<circle cx="8" cy="8" r="6" fill="%s" stroke="%s" stroke-width="1.5"/>' % (MIST, GREY)))
    save("icon_state2", svg(16, 16, '<circle cx="8" cy="8" r="6.5" fill="%s"/><circle cx="6.5" cy="6.5" r="2" fill="%s" '
                                    'fill-opacity="0.45"/>' % (GREEN, WHITE)))
    save("icon_state3", svg(16, 16, '<circle cx="8" cy="8" r="6.5" fill="%s"/><circle cx="6.5" cy="6.5" r="2" fill="%s" '
                                    'fill-opacity="0.35"/>' % (GREY, WHITE)))

    # More menu rows: a coloured rounded square with a white glyph.
    for name, g, colour in (("device_list", G_LIST, BLUE), ("message", G_MESSAGE, ORANGE), ("file", G_FOLDER, TEAL),
                            ("icon_ReplayTheater", G_REPLAY, "#5E35B1"), ("icon_sitting", G_GEAR, SLATE),
                            ("help", G_HELP, "#039BE5"), ("logout", G_LOGOUT, RED)):
        save(name, svg(40, 40, '<rect width="40" height="40" rx="9" fill="%s"/>' % colour + glyph(g, WHITE, 8, 8, 24)))
    save("file_icon", svg(40, 40, '<rect width="40" height="40" rx="9" fill="%s"/>' % "#546E7A" + glyph(G_FILM, WHITE, 8, 8, 24)))

    # Friends' choice marks and checks.
    save("select", svg(24, 24, '<circle cx="12" cy="12" r="10" fill="%s"/>' % BLUE + glyph(G_CHECK, WHITE, 4, 4, 16, 3)))
    save("noselect", svg(24, 24, '<circle cx="12" cy="12" r="9.25" fill="%s" stroke="%s" stroke-width="1.5"/>' % (WHITE, GREY)))
    save("check", svg(24, 24, glyph(G_CHECK, BLUE, 0, 0, 24, 2.6)))

    # Bar buttons.
    save("btn_back", svg(40, 40, '<circle cx="20" cy="20" r="15" fill="%s"/>' % MIST + glyph(G_CHEVRON_LEFT, INK, 8, 8, 24, 2.4)))
    save("back", svg(40, 40, glyph(G_CHEVRON_LEFT, INK, 8, 8, 24, 2.6)))
    save("btn_menu", svg(50, 30, '<rect x="0.5" y="0.5" width="49" height="29" rx="7" fill="%s" stroke="#CFD8DC"/>' % WHITE
                         + glyph(G_MENU, INK, 15, 5, 20, 2.4)))
    save("twocode", svg(32, 32, '<rect width="32" height="32" rx="7" fill="%s"/>' % SLATE + glyph(G_QR, WHITE, 5, 5, 22, 2)))
    save("wlanlogo", svg(32, 32, '<rect width="32" height="32" rx="7" fill="%s"/>' % BLUE + glyph(G_WIFI, WHITE, 5, 5, 22, 2.2)))

    # Control bar: "<name>1" is the normal look (light glyph on the dark bar), "<name>" the
    # selected or pressed look (accent disc behind the glyph).
    controls = (("talk", G_MIC, ORANGE, ""), ("voice", G_SPEAKER, BLUE, ""), ("camera", G_PHOTO, TEAL, ""),
                ("zoom_inc", G_MAGNIFIER, BLUE, G_PLUS_SMALL), ("zoom_dec", G_MAGNIFIER, BLUE, G_MINUS_SMALL),
                ("focus_inc", G_FOCUS, BLUE, '<path d="M12 8.5 V15.5"/><path d="M8.5 12 H15.5"/>'),
                ("focus_dec", G_FOCUS, BLUE, '<path d="M8.5 12 H15.5"/>'),
                ("iris_inc", G_IRIS, BLUE, ""), ("iris_dec", G_IRIS, BLUE, ""))
    for name, g, accent, extra in controls:
        paths = g + extra
        sign = ""
        if name.startswith("iris"):
            # Plus or minus beside the aperture.
            sign = ('<circle cx="57" cy="12" r="6" fill="%s"/>' % WHITE +
                    glyph('<path d="M7 12 H17"/>' + ('<path d="M12 7 V17"/>' if name.endswith("inc") else ""),
                          INK, 51, 6, 12, 3.5))
        save(name + "1", svg(80, 44, glyph(paths, "#E0E6E9", 28, 10, 24, 2) + sign))
        save(name, svg(80, 44, '<circle cx="40" cy="22" r="19" fill="%s"/>' % accent + glyph(paths, WHITE, 28, 10, 24, 2) + sign))
    save("record1", svg(80, 44, glyph(G_RECORD, "#E0E6E9", 28, 10, 24, 2) + filled(G_RECORD_DOT, "#E0E6E9", 28, 10, 24)))
    save("record", svg(80, 44, '<circle cx="40" cy="22" r="19" fill="%s"/>' % WHITE + glyph(G_RECORD, RED, 28, 10, 24, 2)
                       + filled(G_RECORD_DOT, RED, 28, 10, 24)))
    save("btn_tab_nor", svg(80, 44, glyph(G_LAYERS, "#E0E6E9", 28, 10, 24, 2)))
    save("btn_tab_select", svg(80, 44, '<circle cx="40" cy="22" r="19" fill="%s"/>' % BLUE + glyph(G_LAYERS, WHITE, 28, 10, 24, 2)))
    save("voicestatus", svg(22, 22, '<rect width="22" height="22" rx="5" fill="%s"/>' % BLUE + glyph(G_SPEAKER, WHITE, 3, 3, 16, 2.4)))
    save("talkstatus", svg(22, 22, '<rect width="22" height="22" rx="5" fill="%s"/>' % ORANGE + glyph(G_MIC, WHITE, 3, 3, 16, 2.4)))

    # Share sheet: a chat and the moments timeline, drawn for this app.
    save("weixicon", svg(80, 80, '<rect width="80" height="80" rx="18" fill="url(#g)"/>' + filled(G_CHAT, WHITE, 14, 13, 52)
                         + '<circle cx="32" cy="38" r="3.2" fill="%s"/><circle cx="48" cy="38" r="3.2" fill="%s"/>' % (GREEN, GREEN),
                         grad("g", "#66BB6A", "#2E7D32")))
    save("weixf_logo", svg(80, 80, '<rect width="80" height="80" rx="18" fill="url(#g)"/>' + glyph(G_TIMELINE, WHITE, 14, 14, 52, 2),
                           grad("g", "#FFB74D", "#EF6C00")))

    # Help pages: how to open live video, steer it, and reach the menu.
    for i, page in enumerate((help_tiles(), help_controls(), help_menu()), start=1):
        save("help%d" % i, page)


def phone(content):
    return svg(320, 480, '<rect width="320" height="480" fill="url(#bg)"/>'
               '<rect x="60" y="40" width="200" height="360" rx="22" fill="%s"/>' % INK +
               '<rect x="70" y="60" width="180" height="320" rx="6" fill="%s"/>' % MIST + content +
               '<circle cx="110" cy="440" r="6" fill="%s"/><circle cx="160" cy="440" r="6" fill="%s"/>'
               '<circle cx="210" cy="440" r="6" fill="%s"/>', grad("bg", "#E3F2FD", "#BBDEFB"))


def dots(current):
    return [(BLUE if i == current else "#90CAF9") for i in range(3)]


def hand(x, y):
    """A tap: an orange ring around the place touched."""
    return ('<circle cx="%g" cy="%g" r="17" fill="%s" fill-opacity="0.18" stroke="%s" stroke-width="3"/>'
            % (x, y, ORANGE, ORANGE))


def help_tiles():
    tiles = ""
    for r in range(2):
        for c in range(2):
            x, y = 80 + c * 84, 220 + r * 72
            tiles += ('<rect x="%d" y="%d" width="76" height="62" rx="6" fill="%s"/>' % (x, y, SLATE) +
                      glyph(G_CCTV, "#CFD8DC", x + 24, y + 12, 28, 2) +
                      '<circle cx="%d" cy="%d" r="4" fill="%s"/>' % (x + 68, y + 8, GREEN if (r + c) % 2 == 0 else GREY))
    live = '<rect x="70" y="60" width="180" height="140" fill="#1C262B"/>' + glyph(G_CCTV, "#607D8B", 130, 100, 60, 1.6)
    arrow = '<path d="M190 300 C230 280 236 190 200 150" fill="none" stroke="%s" stroke-width="4" stroke-linecap="round"/>' % ORANGE
    arrow += '<path d="M196 138 L206 158 L188 154 Z" fill="%s"/>' % ORANGE
    return with_dots(phone(live + tiles + arrow + hand(120, 250)), 0)


def with_dots(text, current):
    colours = dots(current)
    return text.replace('r="6" fill="%s"/>', "\0", 3).replace("\0", 'r="6" fill="%s"/>' % colours[0], 1).replace(
        "\0", 'r="6" fill="%s"/>' % colours[1], 1).replace("\0", 'r="6" fill="%s"/>' % colours[2], 1)


def help_controls():
    live = ('<rect x="70" y="60" width="180" height="200" fill="url(#sky)"/>'
            '<rect x="70" y="200" width="180" height="60" fill="#558B2F"/>'
            '<circle cx="205" cy="100" r="16" fill="#FFF59D"/>'
            '<path d="M90 200 L130 150 L160 180 L185 160 L230 200 Z" fill="#33691E"/>')
    bar = '<rect x="70" y="260" width="180" height="44" fill="#263238"/>'
    xs = (88, 124, 160, 196, 232)
    for x, g in zip(xs, (G_MIC, G_SPEAKER, G_PHOTO, G_MAGNIFIER, G_LAYERS)):
        bar += glyph(g, "#E0E6E9", x - 10, 272, 20, 2)
    bar += '<circle cx="160" cy="282" r="15" fill="%s" fill-opacity="0.5"/>' % TEAL
    swipe = ('<path d="M110 130 H190" fill="none" stroke="%s" stroke-width="4" stroke-linecap="round"/>'
             '<path d="M196 130 L184 122 L184 138 Z" fill="%s"/><path d="M104 130 L116 122 L116 138 Z" fill="%s"/>'
             % (WHITE, WHITE, WHITE))
    tiles = ""
    for c in range(2):
        x = 80 + c * 84
        tiles += ('<rect x="%d" y="314" width="76" height="56" rx="6" fill="%s"/>' % (x, SLATE) +
                  glyph(G_CCTV, "#CFD8DC", x + 26, 328, 24, 2))
    text = phone(live + bar + tiles + swipe + hand(160, 282)).replace("</defs>", grad("sky", "#81D4FA", "#E1F5FE") + "</defs>")
    return with_dots(text, 1)


def help_menu():
    screen = '<rect x="70" y="60" width="180" height="320" fill="#CFD8DC"/>'
    panel = '<rect x="130" y="60" width="120" height="320" fill="%s"/>' % WHITE
    rows = ""
    for i, (g, colour) in enumerate(((G_LIST, BLUE), (G_MESSAGE, ORANGE), (G_FOLDER, TEAL), (G_REPLAY, "#5E35B1"),
                                     (G_GEAR, SLATE), (G_HELP, "#039BE5"), (G_LOGOUT, RED))):
        y = 80 + i * 40
        rows += ('<rect x="140" y="%d" width="28" height="28" rx="6" fill="%s"/>' % (y, colour) +
                 glyph(g, WHITE, 144, y + 4, 20, 2.2) +
                 '<rect x="176" y="%d" width="62" height="8" rx="4" fill="#CFD8DC"/>' % (y + 10))
    arrow = ('<path d="M100 220 H126" fill="none" stroke="%s" stroke-width="4" stroke-linecap="round"/>'
             '<path d="M86 220 L100 211 L100 229 Z" fill="%s"/>' % (ORANGE, ORANGE))
    menu = ('<rect x="84" y="70" width="36" height="22" rx="5" fill="%s" stroke="#B0BEC5"/>' % WHITE +
            glyph(G_MENU, INK, 92, 71, 20, 2.6))
    return with_dots(phone(screen + panel + rows + menu + arrow + hand(102, 81)), 2)


def main():
    draw_all()
    os.makedirs(OUT, exist_ok=True)
    for name, text in sorted(IMAGES.items()):
        with open(os.path.join(OUT, name + ".svg"), "w", encoding="utf-8") as f:
            f.write(text)
    print("%d images in %s" % (len(IMAGES), os.path.normpath(OUT)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
