#!/usr/bin/python3
"""Alerts delivered to real services on 127.0.0.1, started here: an SMTP
sink (aiosmtpd) and an HTTP receiver (http.server) that records what it got
and answers as its path says (/503, /400, /hang, ...). delivery_driver
(argv[1]) sends each alert and prints its outcome; what arrived is checked
here.

    delivery_test.py build/ci/bin/delivery_driver
"""
import email
import email.policy
import json
import os
import socket
import subprocess
import sys
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

DRIVER = sys.argv.pop(1) if len(sys.argv) > 1 else "delivery_driver"
PASSWORD = "s3cret-pw"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Sink:
    def __init__(self):
        self.mails, self.logins = [], []

    async def handle_RCPT(self, server, session, envelope, address, options):
        if address.startswith("nobody@"):
            return "550 no such mailbox"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.mails.append((envelope.mail_from, list(envelope.rcpt_tos), envelope.content))
        return "250 OK"

    def authenticate(self, server, session, envelope, mechanism, auth_data):
        self.logins.append(auth_data.login)
        return AuthResult(success=auth_data.password == PASSWORD.encode(), handled=False)


class Receiver(BaseHTTPRequestHandler):
    posts = []
    release = threading.Event()

    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        Receiver.posts.append((self.path, dict(self.headers), body))
        if self.path == "/hang":
            Receiver.release.wait(10)
            return
        status = 200 if self.path in ("/ok", "/big") else int(self.path[1:])
        self.send_response(status)
        if status == 301:
            self.send_header("Location", "/ok")
        answer = b"x" * 1_000_000 if self.path == "/big" else b"{}"
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass


def setUpModule():
    global SINK, SMTP, HTTP, smtp_url, http_url
    for proxy in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
        os.environ.pop(proxy, None)
    SINK = Sink()
    SMTP = Controller(SINK, hostname="127.0.0.1", port=free_port(), authenticator=SINK.authenticate,
                      auth_require_tls=False)
    SMTP.start()
    HTTP = ThreadingHTTPServer(("127.0.0.1", 0), Receiver)
    HTTP.daemon_threads = True
    threading.Thread(target=HTTP.serve_forever, daemon=True).start()
    smtp_url = f"smtp://127.0.0.1:{SMTP.port}"
    http_url = f"http://127.0.0.1:{HTTP.server_address[1]}"


def tearDownModule():
    Receiver.release.set()
    HTTP.shutdown()
    HTTP.server_close()
    SMTP.stop()


def driver(*args, env=None):
    out = subprocess.run([DRIVER, *map(str, args)], capture_output=True, text=True, timeout=30,
                         env=dict(os.environ, **(env or {})), check=True).stdout
    return json.loads(out)


def mail(subject, text, *to, url=None, env=None, msg_id="alert-12-firing-3"):
    return driver("mail", url or smtp_url, "watch@plant.example", msg_id, subject, text, 5000, *to, env=env)


class Mail(unittest.TestCase):
    def setUp(self):
        SINK.mails.clear()

    def test_arrives_with_headers_and_body_intact(self):
        subject = "Urea reactor: a2 geändert — 5 °C " + "long " * 30
        text = ("a2 moved.\n.a line that starts with a dot\n.\nUTF-8: ü → ∆ ✓\r\n"
                "trailing space \nequals = sign\n" + "w" * 200 + "\n")
        self.assertEqual(mail(subject, text, "ops@plant.example", "lead@plant.example"),
                         {"delivered": True, "permanent": False, "error": ""})
        [(sender, rcpts, raw)] = SINK.mails
        self.assertEqual((sender, rcpts), ("watch@plant.example", ["ops@plant.example", "lead@plant.example"]))
        lines = raw.split(b"\r\n")
        self.assertTrue(all(len(line) <= 78 and line.isascii() for line in lines), raw)
        m = email.message_from_bytes(raw, policy=email.policy.default)
        self.assertEqual(m["Subject"], subject)
        self.assertEqual(m["Message-ID"], "<alert-12-firing-3@urea-reactor>")
        self.assertEqual(m["From"], "watch@plant.example")
        self.assertEqual([a.addr_spec for a in m["To"].addresses], rcpts)
        self.assertLess(abs(m["Date"].datetime.timestamp() - time.time()), 120)
        self.assertEqual(m.get_content_type(), "text/plain")
        self.assertEqual(m.get_content_charset(), "utf-8")
        self.assertEqual(m.get_content().replace("\r\n", "\n"), text.replace("\r\n", "\n"))

    def test_a_line_break_in_the_subject_injects_no_header(self):
        subject = "disk full\r\nBcc: victim@example.com\nX-Injected: yes"
        self.assertTrue(mail(subject, "body", "ops@plant.example", msg_id="a<1>@b")["delivered"])
        [(_, rcpts, raw)] = SINK.mails
        m = email.message_from_bytes(raw, policy=email.policy.default)
        self.assertEqual(rcpts, ["ops@plant.example"])
        self.assertIsNone(m["Bcc"])
        self.assertIsNone(m["X-Injected"])
        self.assertIn("Bcc: victim@example.com", m["Subject"])
        self.assertRegex(m["Message-ID"], r"^<[\w!#$%&'*+/=?^`{|}~-]+@urea-reactor>$")

    def test_a_refused_recipient_is_permanent(self):
        out = mail("s", "t", "ops@plant.example", "nobody@plant.example")
        self.assertEqual((out["delivered"], out["permanent"]), (False, True))
        self.assertIn("SMTP 550", out["error"])
        self.assertEqual(SINK.mails, [])

    def test_login_with_the_password_from_the_environment_and_none_shown(self):
        user_url = f"smtp://alerts@127.0.0.1:{SMTP.port}"
        self.assertTrue(mail("s", "t", "ops@plant.example", url=user_url,
                             env={"UREA_SMTP_PASSWORD": PASSWORD})["delivered"])
        self.assertEqual(SINK.logins[-1], b"alerts")
        wrong = f"smtp://alerts:wrong-pw-77@127.0.0.1:{SMTP.port}"
        out = mail("s", "t", "ops@plant.example", url=wrong)
        self.assertEqual((out["delivered"], out["permanent"]), (False, True))
        self.assertNotIn("wrong-pw-77", out["error"])
        self.assertEqual(len(SINK.mails), 1)


class Webhook(unittest.TestCase):
    def setUp(self):
        Receiver.posts.clear()

    def post(self, path, timeout_ms=5000, body='{"id": "alert-7-resolved-2", "tag": "TI-101 °C"}'):
        return driver("webhook", http_url + path, "alert-7-resolved-2", body, timeout_ms)

    def test_arrives_with_its_json_and_key(self):
        body = '{"id": "alert-7-resolved-2", "tag": "TI-101 °C"}'
        self.assertEqual(self.post("/ok", body=body), {"delivered": True, "permanent": False, "error": ""})
        [(path, headers, got)] = Receiver.posts
        self.assertEqual(got, body.encode())
        self.assertEqual(headers["Content-Type"], "application/json")
        self.assertEqual(headers["Idempotency-Key"], "alert-7-resolved-2")
        self.assertTrue(headers["User-Agent"].startswith("urea-reactor/"), headers["User-Agent"])

    def test_answers_told_apart(self):
        for path, permanent in (("/503", False), ("/429", False), ("/400", True), ("/301", True)):
            out = self.post(path)
            self.assertEqual((out["delivered"], out["permanent"]), (False, permanent), path)
            self.assertIn("HTTP " + path[1:], out["error"])
        self.assertEqual([p for p, _, _ in Receiver.posts], ["/503", "/429", "/400", "/301"])  # no redirect followed
        self.assertTrue(self.post("/big")["delivered"])  # a long answer, read in part

    def test_a_receiver_that_hangs_is_transient_after_the_timeout(self):
        start = time.monotonic()
        out = self.post("/hang", timeout_ms=400)
        self.assertLess(time.monotonic() - start, 3)
        self.assertEqual((out["delivered"], out["permanent"]), (False, False))
        self.assertIn("no answer", out["error"])


class NothingListening(unittest.TestCase):
    def test_is_transient_naming_the_address(self):
        port = free_port()
        for out in (driver("webhook", f"http://127.0.0.1:{port}/", "a-1", "{}", 2000),
                    mail("s", "t", "ops@plant.example", url=f"smtp://127.0.0.1:{port}")):
            self.assertEqual((out["delivered"], out["permanent"]), (False, False))
            self.assertIn(f"127.0.0.1:{port}", out["error"])
            self.assertIn("refused", out["error"])


class Checks(unittest.TestCase):
    def refused(self, *args):
        return driver(*args).get("input_error", "")

    def test_targets(self):
        self.assertEqual(driver("check-mail", "smtps://mail.example:465", "a@b.example", "c@d.example"), {})
        self.assertEqual(driver("check-webhook", "https://hooks.example/x"), {})
        self.assertRegex(self.refused("check-webhook", "ftp://hooks.example/x"), "^webhook: .*ftp")
        self.assertRegex(self.refused("check-webhook", "hooks.example/x"), "^webhook: not a URL")
        message = self.refused("check-mail", "http://user:hunter2@mail.example", "a@b.example", "c@d.example")
        self.assertRegex(message, "^smtp: .*http")
        self.assertNotIn("hunter2", message)
        self.assertRegex(self.refused("check-mail", smtp_url, "a b@c.example", "c@d.example"), "^mail_from")
        self.assertRegex(self.refused("check-mail", smtp_url, "a@b.example", "c@d.example\r\nBcc: e@f.example"),
                         "^mail_to")
        self.assertRegex(self.refused("check-mail", smtp_url, "a@b.example"), "^mail_to: give")
        # Sent unchecked, a bad target is a permanent failure and nothing goes out.
        out = mail("s", "t", "c@d.example>\r\nRCPT TO:<e@f.example")
        self.assertEqual((out["delivered"], out["permanent"]), (False, True))


if __name__ == "__main__":
    unittest.main(verbosity=2)
