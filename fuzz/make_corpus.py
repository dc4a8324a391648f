#!/usr/bin/env python3
"""Writes the seed corpora (fuzz/corpus/TARGET/) from the shipped files in site/ and from
requests, templates and catalogues the tests use. Run it again after those change."""
import hashlib
import os
import pathlib

here = pathlib.Path(__file__).resolve().parent
site = here.parent / "site"
corpus = here / "corpus"


def put(target, data):
    if isinstance(data, str):
        data = data.encode()
    folder = corpus / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / hashlib.sha1(data).hexdigest()[:16]).write_bytes(data)


def size_byte(n):
    return bytes([n])


# HTTP requests: the first byte is the piece size the reader is fed in (0: all at once).
requests = [
    "GET /webmall?CMD=storelist HTTP/1.0\r\n\r\n",
    "GET /webmall?CMD=prodinfo&SID=KETTLE&DID=GREEN&PID=SENCHA HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    "User-Agent: test\r\nAuthorization: Basic bWVtYmVyOm1lbWJlcjE=\r\n\r\n",
    "POST /webmall HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
    "Content-Length: 38\r\n\r\nCMD=order&SID=ACME&DID=SHIRTS&PID=VEST",
    "POST /webmall HTTP/1.1\r\nContent-Length: 11\r\nExpect: 100-continue\r\n\r\nCMD=submit&",
    "GET http://shop.example/webmall?CMD=debug HTTP/1.1\r\nHost: shop.example\r\n\r\n",
    "GET /shopvera.css\r\n\r\n",
    "GET /webmall?CMD=storelist HTTP/1.1\r\nX-Forwarded-For: 10.0.0.7\r\n \tcontinued\r\n\r\n",
    "GET /../../etc/passwd HTTP/1.0\r\n\r\n",
    "POST /webmall HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
    "POST /webmall HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
]
for i, r in enumerate(requests):
    put("http_request", size_byte(0) + r.encode())
    put("http_request", size_byte(1 + i * 7 % 40) + r.encode())

# Parameters: METHOD, URL, BODY, AUTHORIZATION line, NAME.
params = [
    "GET\n/webmall?CMD=storelist&sid=ACME\n\nAuthorization: Basic YWxpY2U6c2VjcmV0\nSID",
    "POST\n/webmall?CMD=x\nCMD=submit&EMAIL=a%40b.example&OrderQuant=-32768\nAuthorization: Basic YWxpY2U6\nEMAIL",
    "GET\n/webmall?K=%2541&PID=RED+SHIRT&V=%00%zz%4\n\nAuthorization: Basic ====\nK",
    "POST\n/webmall\nSHIPOPT=Ground~0~0~YES&popt=99999999999\nAuthorization: Digest x\npopt",
    "GET\n/webmall?A=x%26B%3Dy\n\nAuthorization:Basic YWxpY2U6c2VjcmV0IA==\nB",
]
for p in params:
    put("params", p)

# Templates: the shipped ones, with a few table entries in front.
tables = "STOREID=KETTLE\nSTORENAME=<b>Kettle</b>\nroothtm=/webmall\nSHOP=cart\nPID=_PID_\n"
for f in sorted((site / "kvzsvw").glob("*")) + sorted((site / "demo" / "kvzsvw").rglob("*.htm")):
    put("cparse", tables.encode() + b"\0" + f.read_bytes())
put("cparse", b"A=1\nB=2\n\0_A_ starts\nmiddle _A_ and _B_\n###\nrow _A_\n###\n__ tail _B_")
put("cparse", b"X=" + b"y" * 300 + b"\n\0" + b"_X__X__X__X__X__X__X__X__X_" * 20)

# Option, definition and settings files.
for name in ("kvzsvw.mcv", "kvzsvw.mdf", "mall.cfg"):
    put("config", (site / name).read_bytes())
put("config", "2: YES\n7: 0\n18:\n19: a \\\nlong \\\nline\n12: 99999999999\n")
put("config", "name: Shopvera # comment\nlibrary: kvzsvw\nbad_card: 4111 1111 1111 1111\n")

# Shipping file, tax file, the SHIPOPT a shopper sends.
demo = site / "demo" / "KVZSV"
stores = sorted(p.name for p in demo.iterdir())
for sid in stores:
    ship = (demo / sid / "KVZSVSHP.CFG").read_bytes()
    tax = (demo / sid / "KVZSVTAX.CFG").read_bytes()
    first = ship.splitlines()[0] if ship.splitlines() else b""
    put("store_config", ship + b"\0" + tax + b"\0" + first)
put("store_config", b"Ground~1e38~-5~YES\n\n~~~\n\0CA~7.25\nCA~\n~99999\0Ground~1e38~-5~YES")

# Catalogues: the demo's, and a small one as the tests write them.
put("catalogue_json", (site / "demo" / "catalogue.json").read_bytes())
put("catalogue_json", '{"stores": [{"id": "ACME", "name": "Acme", "departments": [{"id": "SHIRTS", '
    '"name": "Shirts"}], "products": [{"id": "VEST", "department": "SHIRTS", "name": "Vest", '
    '"price": 4.0, "stock": 3}]}]}')
