#!/usr/bin/env python3
"""Resource compiler: turns a resource script into the platform's binary
resource forms (a three-level resource directory by type, name and language,
dialog templates, bitmaps, icon and cursor groups, string blocks and version
information) and writes them as a C++ source whose one array lands in the
module's ".rsrc" section, where FindResourceA finds it through the section
headers.

The section holds one blob per script linked into the module, each opened by
a 16-byte header: "QXRS", the blob's length, the directory's offset (16) and
0. Offsets inside a blob are counted from the blob's start.

Input policy: every value is range-checked for the field it fills (16-bit
dialog coordinates and sizes, 16-bit ids of classic templates, 32-bit styles);
anything out of range, unknown or malformed stops the compiler with
"file:line: message" and exit status 1, and no output is written.

Usage: rescomp.py SCRIPT OUTPUT.cpp [-I DIR]...
"""

import os
import re
import struct
import sys


class RcError(Exception):
    pass


# Resource types by their script names.
RT = {
    "CURSOR": 1, "BITMAP": 2, "ICON": 3, "MENU": 4, "DIALOG": 5, "STRING": 6, "RCDATA": 10,
    "GROUP_CURSOR": 12, "GROUP_ICON": 14, "VERSION": 16, "DIALOGEX": 5,
}

# The style and control names scripts use, with their values.
CONSTANTS = {
    # window styles
    "WS_OVERLAPPED": 0x00000000, "WS_POPUP": 0x80000000, "WS_CHILD": 0x40000000,
    "WS_MINIMIZE": 0x20000000, "WS_VISIBLE": 0x10000000, "WS_DISABLED": 0x08000000,
    "WS_CLIPSIBLINGS": 0x04000000, "WS_CLIPCHILDREN": 0x02000000, "WS_MAXIMIZE": 0x01000000,
    "WS_CAPTION": 0x00C00000, "WS_BORDER": 0x00800000, "WS_DLGFRAME": 0x00400000,
    "WS_VSCROLL": 0x00200000, "WS_HSCROLL": 0x00100000, "WS_SYSMENU": 0x00080000,
    "WS_THICKFRAME": 0x00040000, "WS_GROUP": 0x00020000, "WS_TABSTOP": 0x00010000,
    "WS_MINIMIZEBOX": 0x00020000, "WS_MAXIMIZEBOX": 0x00010000,
    "WS_EX_DLGMODALFRAME": 0x1, "WS_EX_NOPARENTNOTIFY": 0x4, "WS_EX_TOPMOST": 0x8,
    "WS_EX_TRANSPARENT": 0x20, "WS_EX_TOOLWINDOW": 0x80, "WS_EX_WINDOWEDGE": 0x100,
    "WS_EX_CLIENTEDGE": 0x200, "WS_EX_STATICEDGE": 0x20000, "WS_EX_CONTROLPARENT": 0x10000,
    "WS_EX_LAYERED": 0x80000, "WS_EX_APPWINDOW": 0x40000,
    # dialog styles
    "DS_ABSALIGN": 0x1, "DS_SYSMODAL": 0x2, "DS_LOCALEDIT": 0x20, "DS_SETFONT": 0x40,
    "DS_MODALFRAME": 0x80, "DS_NOIDLEMSG": 0x100, "DS_SETFOREGROUND": 0x200, "DS_3DLOOK": 0x4,
    "DS_FIXEDSYS": 0x8, "DS_NOFAILCREATE": 0x10, "DS_CONTROL": 0x400, "DS_CENTER": 0x800,
    "DS_CENTERMOUSE": 0x1000, "DS_CONTEXTHELP": 0x2000, "DS_SHELLFONT": 0x48,
    # buttons
    "BS_PUSHBUTTON": 0x0, "BS_DEFPUSHBUTTON": 0x1, "BS_CHECKBOX": 0x2, "BS_AUTOCHECKBOX": 0x3,
    "BS_RADIOBUTTON": 0x4, "BS_3STATE": 0x5, "BS_AUTO3STATE": 0x6, "BS_GROUPBOX": 0x7,
    "BS_USERBUTTON": 0x8, "BS_AUTORADIOBUTTON": 0x9, "BS_OWNERDRAW": 0xB, "BS_LEFTTEXT": 0x20,
    "BS_TEXT": 0x0, "BS_ICON": 0x40, "BS_BITMAP": 0x80, "BS_LEFT": 0x100, "BS_RIGHT": 0x200,
    "BS_CENTER": 0x300, "BS_TOP": 0x400, "BS_BOTTOM": 0x800, "BS_VCENTER": 0xC00,
    "BS_PUSHLIKE": 0x1000, "BS_MULTILINE": 0x2000, "BS_NOTIFY": 0x4000, "BS_FLAT": 0x8000,
    # statics
    "SS_LEFT": 0x0, "SS_CENTER": 0x1, "SS_RIGHT": 0x2, "SS_ICON": 0x3, "SS_BLACKRECT": 0x4,
    "SS_GRAYRECT": 0x5, "SS_WHITERECT": 0x6, "SS_BLACKFRAME": 0x7, "SS_GRAYFRAME": 0x8,
    "SS_WHITEFRAME": 0x9, "SS_SIMPLE": 0xB, "SS_LEFTNOWORDWRAP": 0xC, "SS_OWNERDRAW": 0xD,
    "SS_BITMAP": 0xE, "SS_ETCHEDHORZ": 0x10, "SS_ETCHEDVERT": 0x11, "SS_ETCHEDFRAME": 0x12,
    "SS_REALSIZEIMAGE": 0x800, "SS_NOPREFIX": 0x80, "SS_NOTIFY": 0x100, "SS_CENTERIMAGE": 0x200,
    "SS_SUNKEN": 0x1000, "SS_ENDELLIPSIS": 0x4000, "SS_WORDELLIPSIS": 0xC000,
    # edits
    "ES_LEFT": 0x0, "ES_CENTER": 0x1, "ES_RIGHT": 0x2, "ES_MULTILINE": 0x4, "ES_UPPERCASE": 0x8,
    "ES_LOWERCASE": 0x10, "ES_PASSWORD": 0x20, "ES_AUTOVSCROLL": 0x40, "ES_AUTOHSCROLL": 0x80,
    "ES_NOHIDESEL": 0x100, "ES_READONLY": 0x800, "ES_WANTRETURN": 0x1000, "ES_NUMBER": 0x2000,
    # combo boxes
    "CBS_SIMPLE": 0x1, "CBS_DROPDOWN": 0x2, "CBS_DROPDOWNLIST": 0x3, "CBS_OWNERDRAWFIXED": 0x10,
    "CBS_OWNERDRAWVARIABLE": 0x20, "CBS_AUTOHSCROLL": 0x40, "CBS_SORT": 0x100,
    "CBS_HASSTRINGS": 0x200, "CBS_NOINTEGRALHEIGHT": 0x400, "CBS_DISABLENOSCROLL": 0x800,
    # scroll bars
    "SBS_HORZ": 0x0, "SBS_VERT": 0x1,
    # list boxes
    "LBS_NOTIFY": 0x1, "LBS_SORT": 0x2, "LBS_NOINTEGRALHEIGHT": 0x100,
    # version information
    "VS_FF_DEBUG": 0x1, "VS_FF_PRERELEASE": 0x2, "VS_FFI_FILEFLAGSMASK": 0x3F,
    "VOS_NT_WINDOWS32": 0x40004, "VOS__WINDOWS32": 0x4, "VFT_APP": 0x1, "VFT_DLL": 0x2,
    "VFT_UNKNOWN": 0x0, "VFT2_UNKNOWN": 0x0,
    # the common ids
    "IDOK": 1, "IDCANCEL": 2, "IDABORT": 3, "IDRETRY": 4, "IDIGNORE": 5, "IDYES": 6, "IDNO": 7,
    "IDC_STATIC": -1,
    "LANG_NEUTRAL": 0, "LANG_ENGLISH": 0x09, "LANG_GERMAN": 0x07, "LANG_FRENCH": 0x0C,
    "LANG_JAPANESE": 0x11, "SUBLANG_NEUTRAL": 0, "SUBLANG_DEFAULT": 1, "SUBLANG_ENGLISH_US": 1,
}

# Control classes by their atoms in templates.
CLASS_ATOMS = {"BUTTON": 0x80, "EDIT": 0x81, "STATIC": 0x82, "LISTBOX": 0x83, "SCROLLBAR": 0x84,
               "COMBOBOX": 0x85}

WS_CHILD_VISIBLE = 0x50000000
WS_TABSTOP = 0x00010000
WS_GROUP = 0x00020000
WS_BORDER = 0x00800000
WS_CAPTION = 0x00C00000
DS_SETFONT = 0x40

# The short control statements: class, the style they always give and the
# style a script may change, and whether the statement carries a text.
CONTROL_FORMS = {
    "PUSHBUTTON": ("BUTTON", 0x0 | WS_TABSTOP, True),
    "DEFPUSHBUTTON": ("BUTTON", 0x1 | WS_TABSTOP, True),
    "CHECKBOX": ("BUTTON", 0x2 | WS_TABSTOP, True),
    "AUTOCHECKBOX": ("BUTTON", 0x3 | WS_TABSTOP, True),
    "RADIOBUTTON": ("BUTTON", 0x4, True),
    "AUTORADIOBUTTON": ("BUTTON", 0x9, True),
    "STATE3": ("BUTTON", 0x5 | WS_TABSTOP, True),
    "AUTO3STATE": ("BUTTON", 0x6 | WS_TABSTOP, True),
    "GROUPBOX": ("BUTTON", 0x7, True),
    "LTEXT": ("STATIC", 0x0 | WS_GROUP, True),
    "CTEXT": ("STATIC", 0x1 | WS_GROUP, True),
    "RTEXT": ("STATIC", 0x2 | WS_GROUP, True),
    "ICON": ("STATIC", 0x3, True),
    "EDITTEXT": ("EDIT", 0x0 | WS_BORDER | WS_TABSTOP, False),
    "COMBOBOX": ("COMBOBOX", 0x1 | WS_TABSTOP, False),
    "LISTBOX": ("LISTBOX", 0x1 | WS_BORDER, False),
    "SCROLLBAR": ("SCROLLBAR", 0x0, False),
}


# ---------------------------------------------------------------- tokens

TOKEN_RE = re.compile(r"""
    (?P<ws>[ \t\r]+) |
    (?P<nl>\n) |
    (?P<comment>//[^\n]*|/\*.*?\*/) |
    (?P<string>L?"(?:[^"\\\n]|\\.|"")*") |
    (?P<number>0[xX][0-9A-Fa-f]+[lLuU]*|[0-9]+[lLuU]*) |
    (?P<name>[A-Za-z_][A-Za-z0-9_]*) |
    (?P<punct>[,|()+\-{}~&]) |
    (?P<other>.)
""", re.X | re.S)


class Token:
    def __init__(self, kind, text, value, line, file):
        self.kind, self.text, self.value, self.line, self.file = kind, text, value, line, file


def unescape(body, where):
    out, i = [], 0
    while i < len(body):
        c = body[i]
        if c == '"' and body[i + 1:i + 2] == '"':
            out.append('"')
            i += 2
            continue
        if c == "\\" and i + 1 < len(body):
            n = body[i + 1]
            simple = {"n": "\n", "t": "\t", "r": "\r", "a": "\x08", "\\": "\\", '"': '"', "0": "\0"}
            if n in simple:
                out.append(simple[n])
                i += 2
                continue
            if n == "x":
                m = re.match(r"[0-9A-Fa-f]{1,4}", body[i + 2:])
                if not m:
                    raise RcError(f"{where}: bad \\x escape")
                out.append(chr(int(m.group(0), 16)))
                i += 2 + len(m.group(0))
                continue
            raise RcError(f"{where}: unknown escape \\{n}")
        out.append(c)
        i += 1
    return "".join(out)


def tokenize(text, file):
    tokens, line, pos = [], 1, 0
    while pos < len(text):
        m = TOKEN_RE.match(text, pos)
        kind = m.lastgroup
        tok = m.group(0)
        pos = m.end()
        where = f"{file}:{line}"
        if kind == "nl":
            tokens.append(Token("nl", "\n", None, line, file))
            line += 1
        elif kind == "comment":
            line += tok.count("\n")
        elif kind == "string":
            body = tok[2:-1] if tok.startswith("L") else tok[1:-1]
            tokens.append(Token("string", tok, unescape(body, where), line, file))
        elif kind == "number":
            tokens.append(Token("number", tok, int(tok.rstrip("lLuU"), 0), line, file))
        elif kind == "name":
            tokens.append(Token("name", tok, tok, line, file))
        elif kind == "punct":
            tokens.append(Token("punct", tok, tok, line, file))
        elif kind == "other":
            if tok == "#":
                tokens.append(Token("hash", tok, tok, line, file))
            else:
                raise RcError(f"{where}: unexpected character {tok!r}")
    tokens.append(Token("nl", "\n", None, line, file))
    return tokens


# ---------------------------------------------------------------- parser

class Parser:
    def __init__(self, path, include_dirs):
        self.include_dirs = include_dirs
        self.defines = dict(CONSTANTS)
        self.language = 0x0409
        self.resources = []  # (type, name, language, bytes)
        self.files_read = []
        self.tokens = self.preprocess(path)
        self.pos = 0

    # The preprocessor knows #define, #include, #undef and #pragma; it keeps
    # newlines out of the statement stream. An included ".rc" script adds
    # its statements where it is included.
    def preprocess(self, path):
        try:
            with open(path, encoding="latin-1") as f:
                text = f.read()
        except OSError as e:
            raise RcError(f"{path}: cannot read: {e.strerror}")
        self.files_read.append(path)
        raw = tokenize(text, path)
        out, i, at_line_start = [], 0, True
        while i < len(raw):
            t = raw[i]
            if t.kind == "nl":
                at_line_start = True
                i += 1
                continue
            if t.kind == "hash" and at_line_start:
                j = i + 1
                line = []
                while raw[j].kind != "nl":
                    line.append(raw[j])
                    j += 1
                out.extend(self.directive(line, t, path) or [])
                i = j
                continue
            at_line_start = False
            out.append(t)
            i += 1
        return out

    def directive(self, line, at, path):
        where = f"{at.file}:{at.line}"
        if not line:
            raise RcError(f"{where}: empty directive")
        word = line[0].text
        if word == "define":
            if len(line) < 2 or line[1].kind != "name":
                raise RcError(f"{where}: #define needs a name")
            body = line[2:]
            self.defines[line[1].text] = self.evaluate_list(body, where) if body else 1
        elif word == "undef":
            self.defines.pop(line[1].text, None)
        elif word == "include":
            if len(line) != 2 or line[1].kind != "string":
                raise RcError(f"{where}: #include needs a quoted file name")
            name = line[1].value
            for d in [os.path.dirname(path)] + self.include_dirs:
                candidate = os.path.join(d, name)
                if os.path.exists(candidate):
                    # A header gives its #defines only; a script its statements too.
                    tokens = self.preprocess(candidate)
                    return tokens if name.lower().endswith(".rc") else None
            raise RcError(f"{where}: cannot find {name}")
        elif word == "pragma":
            return
        else:
            raise RcError(f"{where}: unsupported directive #{word}")

    def evaluate_list(self, tokens, where):
        p = Parser.__new__(Parser)
        p.defines, p.tokens, p.pos = self.defines, tokens + [Token("end", "", None, 0, "")], 0
        value = p.expression()
        if p.peek().kind != "end":
            raise RcError(f"{where}: unexpected {p.peek().text!r} in #define")
        return value

    # -- token access
    def peek(self, k=0):
        if self.pos + k < len(self.tokens):
            return self.tokens[self.pos + k]
        return Token("end", "", None, self.tokens[-1].line if self.tokens else 0,
                     self.tokens[-1].file if self.tokens else "")

    def take(self):
        t = self.peek()
        self.pos += 1
        return t

    def where(self, t=None):
        t = t or self.peek()
        return f"{t.file}:{t.line}"

    def expect_word(self, *words):
        t = self.take()
        if t.kind == "name" and t.text.upper() in words:
            return t.text.upper()
        if t.kind == "punct" and t.text in words:
            return t.text
        raise RcError(f"{self.where(t)}: expected {' or '.join(words)}, found {t.text!r}")

    def is_word(self, *words):
        t = self.peek()
        return (t.kind == "name" and t.text.upper() in words) or (t.kind == "punct" and t.text in words)

    def optional_comma(self):
        if self.peek().kind == "punct" and self.peek().text == ",":
            self.take()

    def comma(self):
        t = self.take()
        if not (t.kind == "punct" and t.text == ","):
            raise RcError(f"{self.where(t)}: expected ',', found {t.text!r}")

    def begin(self):
        self.expect_word("BEGIN", "{")

    def at_end(self):
        return self.is_word("END", "}")

    # -- expressions: terms joined by |, +, -, & with unary -, ~ and NOT
    def primary(self):
        t = self.take()
        if t.kind == "number":
            return t.value
        if t.kind == "punct" and t.text == "(":
            v = self.expression()
            self.expect_word(")")
            return v
        if t.kind == "punct" and t.text == "-":
            return -self.primary()
        if t.kind == "punct" and t.text == "~":
            return ~self.primary()
        if t.kind == "name" and t.text in self.defines:
            return self.defines[t.text]
        raise RcError(f"{self.where(t)}: expected a number, found {t.text!r}")

    def expression(self):
        value = self.primary()
        while self.peek().kind == "punct" and self.peek().text in "|+-&":
            op = self.take().text
            rhs = self.primary()
            value = {"|": value | rhs, "+": value + rhs, "-": value - rhs, "&": value & rhs}[op]
        return value

    # A style: "a | b | NOT c" (NOT clears bits from what stands before it).
    def style(self, start=0):
        value = start
        first = True
        while True:
            if self.is_word("NOT"):
                self.take()
                value &= ~self.primary()
            else:
                term = self.primary()
                value = term if (first and start == 0) else value | term
            first = False
            if self.peek().kind == "punct" and self.peek().text == "|":
                self.take()
                continue
            return value

    def number(self, lo, hi, what):
        t = self.peek()
        v = self.expression()
        if not lo <= v <= hi:
            raise RcError(f"{self.where(t)}: {what} {v} is out of range {lo}..{hi}")
        return v

    def text(self):
        t = self.take()
        if t.kind != "string":
            raise RcError(f"{self.where(t)}: expected a quoted text, found {t.text!r}")
        return t.value

    # A resource name or type: a number (1..65535) or a name, kept in capitals.
    def name_or_id(self, t, what):
        if t.kind == "number" or (t.kind == "name" and t.text in self.defines):
            v = t.value if t.kind == "number" else self.defines[t.text]
            if not 1 <= v <= 0xFFFF:
                raise RcError(f"{self.where(t)}: {what} {v} is out of range 1..65535")
            return v
        if t.kind in ("name", "string"):
            name = t.value.upper()
            if not name or len(name) > 255:
                raise RcError(f"{self.where(t)}: bad {what} {t.text!r}")
            return name
        raise RcError(f"{self.where(t)}: expected a {what}, found {t.text!r}")

    # -- statements
    def parse(self):
        while self.peek().kind != "end":
            t = self.peek()
            if t.kind == "name" and t.text.upper() == "STRINGTABLE":
                self.take()
                self.stringtable()
            elif t.kind == "name" and t.text.upper() == "LANGUAGE":
                self.take()
                primary = self.number(0, 0x3FF, "language")
                self.comma()
                sub = self.number(0, 0x3F, "sub-language")
                self.language = primary | (sub << 10)
            else:
                self.resource()
        return self.resources

    def add(self, rtype, name, data, t):
        for r in self.resources:
            if r[0] == rtype and r[1] == name and r[2] == self.language:
                raise RcError(f"{self.where(t)}: resource {name} of type {rtype} given twice")
        self.resources.append((rtype, name, self.language, bytes(data)))

    def resource(self):
        t = self.take()
        name = self.name_or_id(t, "resource name")
        kind_tok = self.take()
        kind = kind_tok.text.upper() if kind_tok.kind == "name" else None
        if kind in ("DIALOG", "DIALOGEX"):
            self.add(5, name, self.dialog(kind == "DIALOGEX"), t)
        elif kind in ("BITMAP", "ICON", "CURSOR"):
            path = self.file_name()
            data = self.read_file(path, kind_tok)
            if kind == "BITMAP":
                self.add(2, name, bitmap_resource(data, self.where(kind_tok)), t)
            else:
                self.icon_group(name, data, kind == "CURSOR", t)
        elif kind == "VERSIONINFO":
            self.add(16, name, self.versioninfo(), t)
        else:
            rtype = self.name_or_id(kind_tok, "resource type")
            if isinstance(rtype, str) and rtype in RT:
                raise RcError(f"{self.where(kind_tok)}: {rtype} resources are not supported")
            path = self.file_name()
            self.add(rtype, name, self.read_file(path, kind_tok), t)

    def file_name(self):
        t = self.take()
        if t.kind not in ("string", "name"):
            raise RcError(f"{self.where(t)}: expected a file name")
        return t.value

    def read_file(self, name, t):
        base = os.path.dirname(t.file)
        for d in [base] + self.include_dirs:
            candidate = os.path.join(d, name)
            if os.path.exists(candidate):
                self.files_read.append(candidate)
                with open(candidate, "rb") as f:
                    return f.read()
        raise RcError(f"{self.where(t)}: cannot find {name}")

    def stringtable(self):
        while not self.is_word("BEGIN", "{"):
            self.take()  # options such as LANGUAGE are not kept per table
        self.begin()
        strings = {}
        while not self.at_end():
            t = self.peek()
            sid = self.number(0, 0xFFFF, "string id")
            self.optional_comma()
            value = self.text()
            if sid in strings:
                raise RcError(f"{self.where(t)}: string {sid} given twice")
            if len(value.encode("utf-16-le")) // 2 > 0xFFFF:
                raise RcError(f"{self.where(t)}: string {sid} is too long")
            strings[sid] = value
        end = self.take()
        blocks = {}
        for sid, value in strings.items():
            blocks.setdefault((sid >> 4) + 1, [None] * 16)[sid & 15] = value
        for block, values in sorted(blocks.items()):
            data = bytearray()
            for v in values:
                units = (v or "").encode("utf-16-le")
                data += struct.pack("<H", len(units) // 2) + units
            existing = [r for r in self.resources if r[0] == 6 and r[1] == block and r[2] == self.language]
            if existing:
                raise RcError(f"{self.where(end)}: string block {block} given in two tables")
            self.resources.append((6, block, self.language, bytes(data)))

    # -- dialogs
    def dialog(self, extended):
        x, y, cx, cy = self.rectangle()
        help_id = 0
        if extended and self.peek().kind == "punct" and self.peek().text == ",":
            self.take()
            help_id = self.number(0, 0xFFFFFFFF, "help id")
        style, exstyle, caption, font, menu, klass = None, 0, None, None, 0, 0
        while not self.is_word("BEGIN", "{"):
            word = self.expect_word("STYLE", "EXSTYLE", "CAPTION", "FONT", "MENU", "CLASS",
                                    "LANGUAGE", "CHARACTERISTICS", "VERSION")
            if word == "STYLE":
                style = self.style() & 0xFFFFFFFF
            elif word == "EXSTYLE":
                exstyle = self.style() & 0xFFFFFFFF
            elif word == "CAPTION":
                caption = self.text()
            elif word == "FONT":
                size = self.number(1, 0xFFFF, "point size")
                self.comma()
                face = self.text()
                weight, italic, charset = 0, 0, 1
                if extended and self.peek().kind == "punct" and self.peek().text == ",":
                    self.take()
                    weight = self.number(0, 1000, "weight")
                    self.comma()
                    italic = self.number(0, 1, "italic")
                    if self.peek().kind == "punct" and self.peek().text == ",":
                        self.take()
                        charset = self.number(0, 255, "character set")
                font = (size, weight, italic, charset, face)
            elif word == "MENU":
                menu = self.name_or_id(self.take(), "menu")
            elif word == "CLASS":
                t = self.take()
                klass = t.value if t.kind == "string" else self.name_or_id(t, "class")
            elif word == "LANGUAGE":
                self.expression()
                self.comma()
                self.expression()
            else:
                self.expression()
        if style is None:
            style = 0x80880000  # WS_POPUP | WS_BORDER | WS_SYSMENU
        if caption is not None:
            style |= WS_CAPTION
        if font is not None:
            style |= DS_SETFONT
        self.begin()
        items = []
        while not self.at_end():
            items.append(self.control(extended))
        self.take()
        if len(items) > 0xFFFF:
            raise RcError(f"{self.where()}: too many controls")
        out = bytearray()
        if extended:
            out += struct.pack("<HHIIIHhhhh", 1, 0xFFFF, help_id, exstyle, style, len(items), x, y, cx, cy)
        else:
            out += struct.pack("<IIHhhhh", style, exstyle, len(items), x, y, cx, cy)
        out += sz_or_ord(menu) + sz_or_ord(klass) + wide_text(caption or "")
        if font is not None:
            size, weight, italic, charset, face = font
            out += struct.pack("<H", size)
            if extended:
                out += struct.pack("<HBB", weight, italic, charset)
            out += wide_text(face)
        for item in items:
            while len(out) % 4:
                out += b"\0"
            out += item
        return out

    def control(self, extended):
        t = self.take()
        word = t.text.upper() if t.kind == "name" else ""
        id_hi = 0xFFFFFFFF if extended else 0xFFFF
        if word == "CONTROL":
            text = self.control_text()
            self.comma()
            cid = self.control_id(id_hi)
            self.comma()
            ct = self.take()
            if ct.kind not in ("string", "name"):
                raise RcError(f"{self.where(ct)}: expected a class name")
            klass = ct.value
            self.comma()
            style = WS_CHILD_VISIBLE | self.style(0)
            self.comma()
            x, y, cx, cy = self.rectangle()
            exstyle = 0
            if self.peek().kind == "punct" and self.peek().text == ",":
                self.take()
                exstyle = self.style()
        elif word in CONTROL_FORMS:
            klass, base, has_text = CONTROL_FORMS[word]
            text = ""
            if has_text:
                text = self.control_text()
                self.comma()
            cid = self.control_id(id_hi)
            self.comma()
            if word == "ICON":
                x = self.number(-32768, 32767, "x")
                self.comma()
                y = self.number(-32768, 32767, "y")
                cx = cy = 0
                if self.peek().kind == "punct" and self.peek().text == ",":
                    self.take()
                    cx = self.number(0, 32767, "width")
                    self.comma()
                    cy = self.number(0, 32767, "height")
            else:
                x, y, cx, cy = self.rectangle()
            style = WS_CHILD_VISIBLE | base
            exstyle = 0
            if self.peek().kind == "punct" and self.peek().text == ",":
                self.take()
                style = self.style(style)
                if self.peek().kind == "punct" and self.peek().text == ",":
                    self.take()
                    exstyle = self.style()
        else:
            raise RcError(f"{self.where(t)}: unknown control statement {t.text!r}")
        style &= 0xFFFFFFFF
        exstyle &= 0xFFFFFFFF
        atom = CLASS_ATOMS.get(klass.upper())
        klass_field = struct.pack("<HH", 0xFFFF, atom) if atom else wide_text(klass)
        if extended:
            out = struct.pack("<IIIhhhhI", 0, exstyle, style, x, y, cx, cy, cid & 0xFFFFFFFF)
        else:
            out = struct.pack("<IIhhhhH", style, exstyle, x, y, cx, cy, cid & 0xFFFF)
        return out + klass_field + text_or_ord(text) + struct.pack("<H", 0)

    def control_text(self):
        t = self.take()
        if t.kind == "string":
            return t.value
        if t.kind == "number" or (t.kind == "name" and t.text in self.defines):
            return t.value if t.kind == "number" else self.defines[t.text]  # a resource number
        if t.kind == "name":
            return t.text.upper()  # an icon or bitmap name
        raise RcError(f"{self.where(t)}: expected a control text")

    def control_id(self, hi):
        t = self.peek()
        v = self.expression()
        if v == -1:
            return hi  # IDC_STATIC
        if not 0 <= v <= hi:
            raise RcError(f"{self.where(t)}: control id {v} is out of range 0..{hi}")
        return v

    def rectangle(self):
        x = self.number(-32768, 32767, "x")
        self.comma()
        y = self.number(-32768, 32767, "y")
        self.comma()
        cx = self.number(0, 32767, "width")
        self.comma()
        cy = self.number(0, 32767, "height")
        return x, y, cx, cy

    def icon_group(self, name, data, cursor, t):
        where = self.where(t)
        if len(data) < 6:
            raise RcError(f"{where}: the icon file is too short")
        reserved, kind, count = struct.unpack_from("<HHH", data, 0)
        if reserved != 0 or kind != (2 if cursor else 1) or count == 0 or len(data) < 6 + 16 * count:
            raise RcError(f"{where}: not an {'cursor' if cursor else 'icon'} file")
        image_type = 1 if cursor else 3
        next_id = 1 + max([r[1] for r in self.resources if r[0] == image_type and isinstance(r[1], int)],
                          default=0)
        group = bytearray(struct.pack("<HHH", 0, kind, count))
        for i in range(count):
            w, h, colours, _, planes, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
            if offset + size > len(data) or size < 40:
                raise RcError(f"{where}: image {i} lies outside the file")
            image = data[offset:offset + size]
            if cursor:
                # A cursor image starts with its hot spot, which the file keeps
                # in the planes and bit-count words; the group gives the
                # image's own planes, bits and (doubled) height.
                image = struct.pack("<HH", planes, bits) + image
                height, img_planes, img_bits = struct.unpack_from("<iHH", data, offset + 8)
                group += struct.pack("<HHHHIH", w or 256, abs(height), img_planes, img_bits, len(image),
                                     next_id + i)
            else:
                group += struct.pack("<BBBBHHIH", w, h, colours, 0, planes, bits, size, next_id + i)
            self.resources.append((image_type, next_id + i, self.language, bytes(image)))
        self.add(12 if cursor else 14, name, group, t)

    # -- version information
    def versioninfo(self):
        fixed = {"FILEVERSION": (0, 0), "PRODUCTVERSION": (0, 0), "FILEFLAGSMASK": 0, "FILEFLAGS": 0,
                 "FILEOS": 0x40004, "FILETYPE": 1, "FILESUBTYPE": 0}
        while not self.is_word("BEGIN", "{"):
            word = self.expect_word(*fixed.keys())
            if word in ("FILEVERSION", "PRODUCTVERSION"):
                parts = [self.number(0, 0xFFFF, "version part")]
                while self.peek().kind == "punct" and self.peek().text == ",":
                    self.take()
                    parts.append(self.number(0, 0xFFFF, "version part"))
                if len(parts) > 4:
                    raise RcError(f"{self.where()}: a version has at most four parts")
                parts += [0] * (4 - len(parts))
                fixed[word] = (parts[0] << 16 | parts[1], parts[2] << 16 | parts[3])
            else:
                fixed[word] = self.number(0, 0xFFFFFFFF, word.lower())
        value = struct.pack("<13I", 0xFEEF04BD, 0x00010000, *fixed["FILEVERSION"], *fixed["PRODUCTVERSION"],
                            fixed["FILEFLAGSMASK"], fixed["FILEFLAGS"], fixed["FILEOS"], fixed["FILETYPE"],
                            fixed["FILESUBTYPE"], 0, 0)
        self.begin()
        children = []
        while not self.at_end():
            children.append(self.version_block())
        self.take()
        return version_node("VS_VERSION_INFO", value, 0, children)

    def version_block(self):
        word = self.expect_word("BLOCK", "VALUE")
        key = self.text()
        if word == "BLOCK":
            self.begin()
            children = []
            while not self.at_end():
                children.append(self.version_block())
            self.take()
            return version_node(key, b"", 1, children)
        # VALUE "key", "text" | number, number...
        self.comma()
        if self.peek().kind == "string":
            text = self.text()
            units = (text + "\0").encode("utf-16-le")
            return version_node(key, units, 1, [], len(units) // 2)
        words = [self.number(0, 0xFFFF, "value")]
        while self.peek().kind == "punct" and self.peek().text == ",":
            self.take()
            words.append(self.number(0, 0xFFFF, "value"))
        data = struct.pack(f"<{len(words)}H", *words)
        return version_node(key, data, 0, [], len(data))


def version_node(key, value, is_text, children, value_length=None):
    head = bytearray(6) + (key + "\0").encode("utf-16-le")
    while len(head) % 4:
        head += b"\0"
    body = bytearray(head) + value
    for child in children:
        while len(body) % 4:
            body += b"\0"
        body += child
    if value_length is None:
        value_length = len(value)
    struct.pack_into("<HHH", body, 0, len(body), value_length, is_text)
    return bytes(body)


def sz_or_ord(v):
    if isinstance(v, int):
        return struct.pack("<H", 0) if v == 0 else struct.pack("<HH", 0xFFFF, v)
    return wide_text(v)


def text_or_ord(v):
    if isinstance(v, int):
        return struct.pack("<HH", 0xFFFF, v & 0xFFFF)
    return wide_text(v)


def wide_text(s):
    return (s + "\0").encode("utf-16-le")


def bitmap_resource(data, where):
    # A bitmap resource is the file without its 14-byte file header.
    if len(data) < 14 + 40 or data[:2] != b"BM":
        raise RcError(f"{where}: not a bitmap file")
    size = struct.unpack_from("<I", data, 14)[0]
    if size < 40 or 14 + size > len(data):
        raise RcError(f"{where}: bad bitmap header")
    return data[14:]


# ---------------------------------------------------------------- directory

def build_blob(resources):
    """The resource directory, then the data entries' data, each aligned to 8."""
    def key_order(k):
        return (0, k.upper()) if isinstance(k, str) else (1, k)

    tree = {}
    for rtype, name, lang, data in resources:
        tree.setdefault(rtype, {}).setdefault(name, {})[lang] = data

    # The three levels (type, name, language) are numbered as they are
    # walked; the third level's children are data entries.
    layout, entries = [], []

    def walk(node, level):
        ordered = sorted(node.items(), key=lambda kv: key_order(kv[0]))
        index = len(layout)
        layout.append([level, []])
        for key, child in ordered:
            if level < 2:
                layout[index][1].append((key, "dir", walk(child, level + 1)))
            else:
                entries.append(child)
                layout[index][1].append((key, "data", len(entries) - 1))
        return index

    walk(tree, 0)
    header = 16
    offset = header
    dir_offsets = []
    for level, children in layout:
        dir_offsets.append(offset)
        offset += 16 + 8 * len(children)
    name_offsets = {}
    for level, children in layout:
        for key, _, _ in children:
            if isinstance(key, str) and key not in name_offsets:
                name_offsets[key] = offset
                offset += 2 + len(key.encode("utf-16-le"))
    while offset % 4:
        offset += 1
    entry_offsets = []
    for _ in entries:
        entry_offsets.append(offset)
        offset += 16
    data_offsets = []
    for data in entries:
        while offset % 8:
            offset += 1
        data_offsets.append(offset)
        offset += len(data)
    total = offset
    out = bytearray(total)
    struct.pack_into("<4sIII", out, 0, b"QXRS", total, header, 0)
    for (level, children), at in zip(layout, dir_offsets):
        named = sum(1 for k, _, _ in children if isinstance(k, str))
        struct.pack_into("<IIHHHH", out, at, 0, 0, 4, 0, named, len(children) - named)
        for i, (key, kind, target) in enumerate(children):
            name_field = (0x80000000 | name_offsets[key]) if isinstance(key, str) else key
            target_field = (0x80000000 | dir_offsets[target]) if kind == "dir" else entry_offsets[target]
            struct.pack_into("<II", out, at + 16 + 8 * i, name_field, target_field)
    for key, at in name_offsets.items():
        units = key.encode("utf-16-le")
        struct.pack_into("<H", out, at, len(units) // 2)
        out[at + 2:at + 2 + len(units)] = units
    for data, at, data_at in zip(entries, entry_offsets, data_offsets):
        struct.pack_into("<IIII", out, at, data_at, len(data), 0, 0)
        out[data_at:data_at + len(data)] = data
    return bytes(out)


def write_source(blob, script, output):
    symbol = "qx_resources_" + re.sub(r"[^A-Za-z0-9_]", "_", os.path.splitext(os.path.basename(script))[0])
    lines = [f"// Generated by rescomp from {os.path.basename(script)}: do not edit.",
             "namespace",
             "{",
             f"__attribute__((section(\".rsrc\"), used, aligned(8))) const unsigned char {symbol}[{len(blob)}] = {{"]
    for i in range(0, len(blob), 16):
        lines.append("    " + ", ".join(f"0x{b:02x}" for b in blob[i:i + 16]) + ",")
    lines.append("};")
    lines.append("} // namespace")
    text = "\n".join(lines) + "\n"
    tmp = output + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, output)


def main(argv):
    args, include_dirs, depfile = [], [], None
    i = 1
    while i < len(argv):
        if argv[i] == "-I" and i + 1 < len(argv):
            include_dirs.append(argv[i + 1])
            i += 2
        elif argv[i] == "--depfile" and i + 1 < len(argv):
            depfile = argv[i + 1]
            i += 2
        else:
            args.append(argv[i])
            i += 1
    if len(args) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    script, output = args
    try:
        parser = Parser(script, include_dirs)
        resources = parser.parse()
        blob = build_blob(resources)
    except RcError as e:
        print(f"rescomp: {e}", file=sys.stderr)
        return 1
    write_source(blob, script, output)
    if depfile:
        with open(depfile, "w") as f:
            f.write(output + ": " + " ".join(p.replace(" ", "\\ ") for p in parser.files_read) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
