"""Code signing for the tests, as a vendor signs a package: a self-signed
test certificate made with openssl, Authenticode signatures made and
verified with osslsigncode (both Debian packages, installed by
scripts/setup), where a signed file's certificate table lies, and pointing a
file's security entry at other bytes, as a crafted package does."""

import os
import struct
import subprocess


def _run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    if result.returncode != 0:
        raise RuntimeError("%s failed:\n%s" % (command[0], result.stdout.decode(errors="replace")))
    return result.stdout.decode(errors="replace")


class TestCertificate:
    """A key and a self-signed certificate in ``directory``, valid for a day."""

    def __init__(self, directory):
        self.key = os.path.join(directory, "key.pem")
        self.cert = os.path.join(directory, "cert.pem")
        _run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self.key, "-out", self.cert,
              "-subj", "/CN=ZeRud test signer", "-days", "1"])

    def sign(self, unsigned, signed):
        """Signs ``unsigned`` into ``signed`` (SHA-256 Authenticode)."""
        _run(["osslsigncode", "sign", "-certs", self.cert, "-key", self.key, "-h", "sha256",
              "-n", "ZeRud test package", "-in", unsigned, "-out", signed])

    def verify(self, signed):
        """osslsigncode's verdict on ``signed`` against this certificate:
        (passed, its output)."""
        result = subprocess.run(["osslsigncode", "verify", "-CAfile", self.cert, "-in", signed],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        return result.returncode == 0, result.stdout.decode(errors="replace")


def _security_entry(data):
    """Where data directory 4 (security) lies in a PE file's first bytes."""
    headers = struct.unpack_from("<I", data, 0x3C)[0]
    optional = headers + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    return optional + (96 if magic == 0x10B else 112) + 4 * 8


def certificate_table(path):
    """(offset, size) of data directory 4 (security) of a PE file."""
    with open(path, "rb") as f:
        data = f.read(4096)
    return struct.unpack_from("<II", data, _security_entry(data))


def point_certificate_table(path, offset, size):
    """Points data directory 4 of a PE file at ``size`` bytes from
    ``offset``, as a signer does, whatever lies there."""
    with open(path, "r+b") as f:
        at = _security_entry(f.read(4096))
        f.seek(at)
        f.write(struct.pack("<II", offset, size))
