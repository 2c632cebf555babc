#!/usr/bin/env python3
"""Reads `quellary-archive export` back with Python's own parsers.

An archive is made with the tool, filled through Python's sqlite3 with hostile
texts and a thread shape with broken threads and a deep chain, exported as
mbox, Maildir and JSON Lines, and read with mailbox, email and json: every
message is there once, every field equals the archive's, and the threads by
In-Reply-To are those of the program's thread tree (a reply hangs under its
parent when the archive holds the parent with a smaller number; otherwise it
starts a broken thread).

Usage: readback.py PATH-TO-quellary-archive
"""

import email
import email.policy
import email.utils
import json
import mailbox
import os
import re
import sqlite3
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]
failures = []
checks = 0


def check(ok, what):
    global checks
    checks += 1
    if not ok:
        failures.append(what)


# Texts that must come back exactly and never become markup or headers.
HOSTILE = [
    "<script>alert(1)</script>",
    '"><img src=x onerror=alert(1)>',
    "a]]>b<![CDATA[c]]>",
    "</SUBJECT></MESSAGE></MESSAGES>",
    "From me\r\n>From you\r\nFrom",
    "bare\rCR and CR LF\r\nend",
    "lf1\nlf2",
    "nul\x00inside",
    "outside 1251: \U0001F600 中文 ẞ Ω̈ \u2028",
    "=?UTF-8?B?Zm9v?= looks encoded",
    "inject\r\nBcc: evil@example.com",
    "  spaces at both ends  ",
    "x" * 2000,
    "",
]
EMAILS = ["user@example.com", "not an address", "<a@b.c>", "вася@почта.рф", "", None]
AUTHORS = ['Вася "Пупкин"', 'a"b\\c', "plain", "", None, "\U0001F600 emoji"]


def rows():
    """(number, replyTo, subject, date, author, email, text, picture)."""
    out = []
    n = 100
    for i, h in enumerate(HOSTILE):
        out.append((n, 0, h, "2004-03-%02d 12:%02d:05" % (i + 1, i), AUTHORS[i % len(AUTHORS)],
                    EMAILS[i % len(EMAILS)], HOSTILE[(i + 3) % len(HOSTILE)], h if i % 2 else None))
        n += 1
    # A thread: 200 <- 201 <- 203, 200 <- 202; 204 answers a missing 150;
    # 205 answers the later 206; a chain of 30 from 300 on.
    out += [
        (200, 0, "top", "2005-01-01 00:00:00", "a", "a@x.org", "t", None),
        (201, 200, "r1", "2005-01-02 00:00:00", "b", "", "t", None),
        (202, 200, "r2", "2005-01-03 00:00:00", "c", None, "t", None),
        (203, 201, "r3", "2005-01-04 00:00:00", "d", None, "t", None),
        (204, 150, "broken", "1899-12-30 00:00:00", "e", None, "t", None),
        (205, 206, "to a later one", None, "f", None, None, None),
        (206, 0, "later", "2005-07-01 03:30:00", "g", None, "t", "pic.gif"),
    ]
    for k in range(30):
        out.append((300 + k, 0 if k == 0 else 299 + k, "chain %d" % k,
                    "2006-02-%02d 10:00:00" % (k % 28 + 1), "h", None, "line\r\nline", None))
    return out


def tree_parent(numbers, number, reply):
    return reply if reply and reply < number and reply in numbers else None


def unquote_mboxrd(body):
    return re.sub(r"^>(>*From )", r"\1", body, flags=re.M)


def mail_text(msg, mboxrd):
    """The message's text as the archive held it, and whether it came as lines."""
    cte = msg["Content-Transfer-Encoding"]
    raw = msg.get_payload(decode=True)
    if cte == "base64":
        return raw.decode("utf-8"), False
    body = raw.decode("utf-8")
    if mboxrd:
        body = unquote_mboxrd(body)
    check(body.endswith("\n"), "8bit body ends in a line end")
    return body[:-1].replace("\n", "\r\n"), True


def check_mails(kind, messages, expected, key, mboxrd):
    numbers = set(expected)
    seen = {}
    id_re = re.compile(r"^<(\d+)\.%s@quellary\.invalid>$" % re.escape(key))
    for raw in messages:
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        m = id_re.match(str(msg["Message-ID"]))
        check(m is not None, "%s: Message-ID %r" % (kind, msg["Message-ID"]))
        if not m:
            continue
        n = int(m.group(1))
        check(n not in seen, "%s: %d twice" % (kind, n))
        seen[n] = msg
        number, reply, subject, date, author, mail, text, _ = expected.get(n, (None,) * 8)
        if number is None:
            check(False, "%s: %d not in the archive" % (kind, n))
            continue
        check(str(msg["Subject"]) == (subject or ""), "%s %d: subject %r" % (kind, n, msg["Subject"]))
        addresses = msg["From"].addresses
        check(len(addresses) == 1, "%s %d: one From" % (kind, n))
        got_author = addresses[0].display_name
        got_mail = addresses[0].addr_spec
        if msg["X-Author-Mail"] is not None:
            got_mail = str(msg["X-Author-Mail"])
        elif got_mail == "unknown@%s.invalid" % key:
            got_mail = ""
        check(got_author == (author or ""), "%s %d: author %r" % (kind, n, got_author))
        check(got_mail == (mail or ""), "%s %d: e-mail %r" % (kind, n, got_mail))
        if date is None:
            check(msg["Date"] is None, "%s %d: no Date" % (kind, n))
        else:
            when = email.utils.parsedate_to_datetime(str(msg["Date"]))
            check(when.strftime("%Y-%m-%d %H:%M:%S") == date, "%s %d: date %s" % (kind, n, when))
        body, lines = mail_text(msg, mboxrd)
        check(body == (text or ""), "%s %d: text %r" % (kind, n, body[:60]))
        if lines:
            check("\n" not in (text or "").replace("\r\n", ""), "%s %d: 8bit for a bare LF" % (kind, n))
        # Threading by In-Reply-To, as the thread tree has it.
        irt = msg["In-Reply-To"]
        parent = None
        if irt is not None:
            pm = id_re.match(str(irt))
            check(pm is not None, "%s %d: In-Reply-To %r" % (kind, n, irt))
            parent = int(pm.group(1)) if pm else None
            refs = str(msg["References"]).split()
            check(refs and refs[-1] == str(irt), "%s %d: References end in the parent" % (kind, n))
            check(len(refs) <= 20, "%s %d: at most 20 references" % (kind, n))
            # Each reference is the parent of the next one.
            ref_numbers = [int(id_re.match(r).group(1)) for r in refs]
            for a, b in zip(ref_numbers, ref_numbers[1:]):
                check(expected.get(b, (0, None))[1] == a, "%s %d: references chain" % (kind, n))
        shown_under = parent if parent in numbers else None
        check(shown_under == tree_parent(numbers, n, reply),
              "%s %d: threaded under %s" % (kind, n, shown_under))
    check(set(seen) == numbers, "%s: messages %s missing" % (kind, sorted(numbers - set(seen))))


def main():
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, QUELLARY_HOME=home)
        path = os.path.join(home, "vtr", "vtr-readback.mdb")
        subprocess.run([TOOL, "create", path], env=env, check=True)
        data = rows()
        db = sqlite3.connect(path)
        db.executemany('INSERT INTO "База" ("Код", "Вответ", "Тема", "Дата", "Автор", "АвторMail",'
                       ' "Текст", "Картинка") VALUES (?, ?, ?, ?, ?, ?, ?, ?)', data)
        db.commit()
        db.close()
        expected = {r[0]: r for r in data}

        def export(fmt, *extra):
            out = os.path.join(home, "out-" + fmt + "-" + "-".join(extra).replace(" ", "_"))
            r = subprocess.run([TOOL, "export", path, "--format", fmt, "-o", out, "--quiet"]
                               + list(extra), env=env, capture_output=True)
            check(r.returncode == 0, "%s: exit %d %s" % (fmt, r.returncode, r.stderr))
            check(r.stdout == b"", "%s: --quiet prints nothing" % fmt)
            return out

        out = export("jsonl")
        with open(out, encoding="utf-8") as f:
            lines = f.read().split("\n")
        check(lines[-1] == "", "jsonl ends in a line end")
        objects = [json.loads(line) for line in lines[:-1]]
        check([o["number"] for o in objects] == sorted(expected), "jsonl: every message in order")
        names = ["number", "replyTo", "subject", "date", "author", "email", "text", "picture"]
        for o in objects:
            check(list(o) == names, "jsonl: fields %s" % list(o))
            r = expected[o["number"]]
            want = dict(zip(names, r))
            if want["date"] is not None:
                want["date"] = want["date"].replace(" ", "T")
            check(o == want, "jsonl %d: %r" % (o["number"], {k: o[k] for k in o if o[k] != want[k]}))

        out = export("mbox")
        box = mailbox.mbox(out, create=False)
        check_mails("mbox", [box.get_bytes(k) for k in box.keys()], expected, "vtr", True)
        with open(out, "rb") as f:
            raw = f.read()
        check(raw.startswith(b"From "), "mbox starts with a From line")
        check(b"\nFrom me" not in raw, "mbox: a text's From line is quoted")

        out = export("maildir")
        md = mailbox.Maildir(out, create=False)
        check(sorted(os.listdir(os.path.join(out, "tmp"))) == [], "maildir: tmp/ is empty")
        check_mails("maildir", [md.get_bytes(k) for k in md.keys()], expected, "vtr", False)
        check(all(m.get_subdir() == "new" for m in md), "maildir: every mail in new/")

        # A thread and a span of days.
        out = export("jsonl", "--thread", "203")
        with open(out, encoding="utf-8") as f:
            got = [json.loads(line)["number"] for line in f]
        check(got == [200, 201, 202, 203], "--thread 203: %s" % got)
        out = export("jsonl", "--since", "2005-01-02", "--until", "2005-01-04")
        with open(out, encoding="utf-8") as f:
            got = [json.loads(line)["number"] for line in f]
        check(got == [201, 202, 203], "--since/--until: %s" % got)

    for f in failures:
        print("FAILED:", f)
    print("%d checks, %d failures" % (checks, len(failures)))
    return 1 if failures else 0


sys.exit(main())
